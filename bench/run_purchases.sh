#!/usr/bin/env bash
# Purchase import figures: preflight time and memory of a 64 MiB Apple CSV, and submission of
# 20,000 rows (connections, time per row beyond its fsync). Needs QUILLBANK_BUILD (set by
# scripts/bench) pointing at a build with the benchmarks.
set -euo pipefail
build=${QUILLBANK_BUILD:?set QUILLBANK_BUILD to the build directory}
"$build/bench/purchases_bench" "$build/quillbank" "${1:-all}"
