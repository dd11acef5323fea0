#!/usr/bin/env bash
# Catalog normalization: Normalize of an 8,000-entry catalog against its 10 ms target, beside the
# yardstick of decoding the same catalog's JSON in the same run.
set -euo pipefail
build=${QUILLBANK_BUILD:?set QUILLBANK_BUILD to the build directory}
bench="$build/bench/catalog_bench"
[[ -x "$bench" ]] || { echo "catalog: $bench is missing; build the benchmarks first" >&2; exit 1; }

# Ten repetitions; the best one is the run least disturbed by other work on a shared machine.
csv=$("$bench" --benchmark_format=csv --benchmark_min_time=0.2 --benchmark_repetitions=10 2>/dev/null)
# CSV columns: name,iterations,real_time,cpu_time,time_unit,...; repetitions are named like the
# benchmark, aggregates get a suffix (_mean, _median, ...).
ms() { awk -F, -v name="\"$1\"" '$1 == name { if (best == "" || $3 < best) best = $3 } END { print best }' <<<"$csv"; }
normalize=$(ms BM_Normalize8000)
decode=$(ms BM_DecodeJSON8000)
[[ -n "$normalize" && -n "$decode" ]] || { echo "catalog: benchmark output not understood" >&2; exit 1; }

awk -v n="$normalize" -v d="$decode" 'BEGIN {
  printf "catalog: normalize 8,000 entries: %.2f ms (best of 10) (target < 10 ms: %s)\n", n, (n < 10 ? "met" : "MISSED")
  printf "catalog: yardstick, JSON decode of the same catalog: %.2f ms (best of 10); normalize/decode = %.2f\n", d, n / d
}'
