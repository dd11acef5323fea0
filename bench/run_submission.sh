#!/usr/bin/env bash
# Purchase submission against the real quillbank-sandbox: imports of 2,000 Google rows, sequential
# and with --parallel 16 alternately (A B A B ...), with the sandbox's --delay at 100 ms and at 0.
# Prints rows/s, the TCP connections each import opened (from the sandbox's stop line), the median
# of the pair ratios with its spread, and the load average. Needs QUILLBANK_BUILD (set by
# scripts/bench) pointing at a build with quillbank and quillbank-sandbox.
#
# At 100 ms a sequential import takes over 200 s, so that case runs 3 pairs rather than the 9 of
# the 0 ms case (QUILLBANK_BENCH_SLOW_PAIRS and QUILLBANK_BENCH_PAIRS change them).
set -euo pipefail
umask 077

build=${QUILLBANK_BUILD:?set QUILLBANK_BUILD to the build directory}
quillbank=$build/quillbank
sandbox=$build/quillbank-sandbox
for binary in "$quillbank" "$sandbox"; do
  [[ -x "$binary" ]] || { echo "submission: $binary is missing; build it first" >&2; exit 1; }
done
rows=2000
parallel=16
fast_pairs=${QUILLBANK_BENCH_PAIRS:-9}
slow_pairs=${QUILLBANK_BENCH_SLOW_PAIRS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/qb-submission-bench.XXXXXX")
sandbox_pid=''
cleanup() {
  if [[ -n "$sandbox_pid" ]]; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the sandbox on a free port with the bench's database; sets origin.
start_sandbox() {
  rm -f "$work/sandbox.out"  # the previous run's origin must not be taken for this one's
  "$sandbox" --listen 127.0.0.1:0 --db "$work/sandbox.db" "$@" >"$work/sandbox.out" 2>"$work/sandbox.log" &
  sandbox_pid=$!
  for ((i = 0; i < 600; i++)); do
    [[ -s "$work/sandbox.out" ]] && break
    kill -0 "$sandbox_pid" 2>/dev/null || { cat "$work/sandbox.log" >&2; exit 1; }
    sleep 0.1
  done
  origin=$(head -n 1 "$work/sandbox.out")
  [[ $origin == http://127.0.0.1:* ]] || { echo "submission: the sandbox did not start" >&2; exit 1; }
}

stop_sandbox() {
  kill -TERM "$sandbox_pid"
  wait "$sandbox_pid" || true
  sandbox_pid=''
}

# An account, a project and an app; the app's secret is read from its keys file, never shown.
password=$(openssl rand -hex 24)
QUILLBANK_SANDBOX_PASSWORD=$password start_sandbox --seed-account bench@example.com
export QUILLBANK_CONFIG_DIR=$work/config
printf '%s\n' "$password" |
  "$quillbank" --api-url "$origin" auth login --email bench@example.com --password-stdin >/dev/null 2>&1
"$quillbank" --json projects create --name "Bench project" >/dev/null 2>&1
"$quillbank" --json apps create --name "Bench app" --package-name com.example.bench --keys-out "$work/keys.json" \
  >/dev/null 2>&1
secret=$(sed -n 's/.*"secretKey":"\([^"]*\)".*/\1/p' "$work/keys.json")
[[ -n "$secret" ]] || { echo "submission: could not create the bench app" >&2; exit 1; }
stop_sandbox

# One import of fresh rows (so that the sandbox records each one rather than finding it again)
# against a sandbox started for it at the given delay; sets rate (rows/s) and connections.
run=0
rate='' connections=''
timed_import() {
  local delay=$1
  shift
  run=$((run + 1))
  local csv=$work/run-$run.csv
  awk -v run="$run" -v rows="$rows" 'BEGIN {
    print "platform,app_user_id,store_payload,product_type"
    for (i = 0; i < rows; i++) printf "google,user-%d,bench-token-%d-%d-aGVsbG8gd29ybGQ,subscription\n", i, run, i
  }' >"$csv"
  start_sandbox --delay "$delay"
  local started ended status=0
  started=$(date +%s%N)
  QUILLBANK_APP_SECRET=$secret QUILLBANK_CONFIG_DIR=$work/config-$run "$quillbank" --json --yes --api-url "$origin" \
    migrate purchases "$csv" --apply --checkpoint "$work/run-$run.jsonl" "$@" >"$work/import.out" 2>"$work/import.err" ||
    status=$?
  ended=$(date +%s%N)
  stop_sandbox
  if [[ $status -ne 0 ]] || ! grep -q "\"accepted\":$rows," "$work/import.out"; then
    echo "submission: import $run failed (status $status)" >&2
    cat "$work/import.out" "$work/import.err" >&2
    exit 1
  fi
  rate=$(awk -v rows="$rows" -v ns=$((ended - started)) 'BEGIN { printf "%.1f", rows / (ns / 1e9) }')
  connections=$(sed -n 's/^quillbank-sandbox: served [0-9]* requests\{0,1\} over \([0-9]*\) connections\{0,1\}$/\1/p' \
    "$work/sandbox.log" | tail -n 1)
  rm -f "$csv" "$work/run-$run.jsonl"
}

# "median M  [min A, max B]" of the numbers on standard input, each printed with the given format.
spread() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median " f "  [min " f ", max " f "]", m, v[1], v[NR]
  }'
}
# The runs' connection counts: one number when they agree, else their range.
connections_opened() { sort -n | uniq | awk '{ v[NR] = $1 } END { print (NR == 1 ? v[1] : v[1] " to " v[NR]) }'; }
loadavg() { cut -d ' ' -f 1 /proc/loadavg; }

# Alternating pairs at one delay, then the figures beside their targets.
pairs() {
  local delay=$1 count=$2 ratio_target=$3 sequential_target=${4:-}
  local load_before sequential=() sequential_connections=() fanned=() fanned_connections=() ratios=()
  load_before=$(loadavg)
  for ((p = 0; p < count; p++)); do
    timed_import "$delay"
    sequential+=("$rate")
    sequential_connections+=("$connections")
    [[ -n "$has_parallel" ]] || continue
    timed_import "$delay" --parallel "$parallel"
    fanned+=("$rate")
    fanned_connections+=("$connections")
    ratios+=("$(awk -v a="${sequential[-1]}" -v b="$rate" 'BEGIN { printf "%.3f", b / a }')")
  done

  local kind="sequential imports only"
  [[ -n "$has_parallel" ]] && kind="alternating pair(s) of sequential and --parallel $parallel imports"
  printf '  --delay %s ms: %d %s; load average %s before, %s after\n' "$delay" "$count" "$kind" "$load_before" \
    "$(loadavg)"
  printf '    sequential       %s rows/s' "$(printf '%s\n' "${sequential[@]}" | spread %.1f)"
  [[ -n "$sequential_target" ]] && printf '  target >= %s' "$sequential_target"
  printf '; connections opened %s\n' "$(printf '%s\n' "${sequential_connections[@]}" | connections_opened)"
  [[ -n "$has_parallel" ]] || return 0
  printf '    --parallel %-5s %s rows/s; connections opened %s\n' "$parallel" \
    "$(printf '%s\n' "${fanned[@]}" | spread %.1f)" "$(printf '%s\n' "${fanned_connections[@]}" | connections_opened)"
  printf '    parallel/sequential  %s  target >= %s\n' "$(printf '%s\n' "${ratios[@]}" | spread %.2f)" "$ratio_target"
}

has_parallel=''
"$quillbank" migrate purchases --help 2>&1 | grep -q -- '--parallel' && has_parallel=yes
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
printf 'purchases submission: %d Google rows per import to quillbank-sandbox; %s, %d processors\n' "$rows" \
  "${cpu:-unknown processor}" "$(nproc)"
# Each sequential row waits for two synced writes: its checkpoint line and the sandbox's commit.
sync_ms=$(LC_ALL=C dd if=/dev/zero of="$work/sync-yardstick" bs=128 count=200 oflag=dsync 2>&1 |
  awk '/copied/ { for (i = 1; i <= NF; i++) if ($i ~ /^s,?$/) printf "%.2f", $(i - 1) * 1000 / 200 }')
rm -f "$work/sync-yardstick"
printf '  yardstick: one synced 128-byte write takes %s ms on this file system\n' "${sync_ms:-?}"
if [[ -z "$has_parallel" ]]; then
  echo "  this quillbank has no --parallel: sequential imports only, and no 100 ms case (its figure is a ratio)"
else
  pairs 100 "$slow_pairs" 12
fi
pairs 0 "$fast_pairs" 2 500
