#!/usr/bin/env bash
# Evidence fetch figures (`quillbank migrate evidence`), each beside a yardstick measured in the same
# run, the two measured alternately (A B A B ...):
#
#   fetch:  20,000 Apple lineages from quillbank-sandbox's App Store stand-in answering after 50 ms
#           (--delay 50), with --parallel 32 --rate 1000. The yardstick is the stand-in's own answer
#           time, measured before each fetch with curl (median of 9 requests on one connection); a
#           pair's figure is the fetch's rate (lineages over the command's wall time) divided by
#           min(rate, parallel / answer time). Target at least 0.90. (The sandbox waits out its
#           delay in the worker thread of each request, and has 40 of them, so 32 requests in
#           flight wait together rather than in turn.)
#   export: a generated RevenueCat transactions export, 1 GiB once inflated and under 100 MB as gzip,
#           with 2,000,000 rows and 500,000 lineages (three of four Apple, renewals spread through
#           the file), read with --dry-run: peak memory (ru_maxrss, from /usr/bin/time) at most
#           256 MiB, and the speed of reading and grouping at least half that of
#           `zcat FILE | wc -l` on the same file (a pair's figure: zcat's time over the dry run's).
#
# Prints each pair's medians with their spread, the load average and the processor model. Needs
# QUILLBANK_BUILD (set by scripts/bench) pointing at a build with quillbank and quillbank-sandbox.
# QUILLBANK_BENCH_FETCH_PAIRS (default 9, about 35 s a pair) and QUILLBANK_BENCH_EXPORT_PAIRS
# (default 9, about 7 s a pair) set the numbers of pairs; the argument chooses fetch, export or all.
set -euo pipefail
umask 077

build=${QUILLBANK_BUILD:?set QUILLBANK_BUILD to the build directory}
quillbank=$build/quillbank
sandbox=$build/quillbank-sandbox
for binary in "$quillbank" "$sandbox"; do
  [[ -x "$binary" ]] || { echo "evidence: $binary is missing; build it first" >&2; exit 1; }
done
for tool in curl gzip zcat /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "evidence: $tool is needed" >&2; exit 1; }
done
part=${1:-all}
[[ $part == all || $part == fetch || $part == export ]] || { echo "usage: run_evidence.sh [fetch|export|all]" >&2; exit 2; }
fetch_pairs=${QUILLBANK_BENCH_FETCH_PAIRS:-9}
export_pairs=${QUILLBANK_BENCH_EXPORT_PAIRS:-9}

work=$(mktemp -d "${TMPDIR:-/tmp}/qb-evidence-bench.XXXXXX")
sandbox_pid=''
cleanup() {
  if [[ -n "$sandbox_pid" ]]; then
    kill -TERM "$sandbox_pid" 2>/dev/null || true
    wait "$sandbox_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# No sign-in: the bundle ID is given, and a dry run needs none.
export QUILLBANK_CONFIG_DIR=$work/config

# "median M  [min A, max B]" of the numbers on standard input, each printed with the given format.
spread() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median " f "  [min " f ", max " f "]", m, v[1], v[NR]
  }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
largest() { sort -g | tail -n 1; }
verdict() { awk -v v="$1" -v t="$2" -v o="$3" 'BEGIN { met = o == ">=" ? v >= t : v <= t; print met ? "target met" : "target missed" }'; }
loadavg() { cut -d ' ' -f 1-3 /proc/loadavg; }
now_ns() { date +%s%N; }
seconds_since() { awk -v a="$1" -v b="$(now_ns)" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'; }
# A report's text without spaces or line breaks, for checking its counts.
compact() { tr -d ' \n' <"$1"; }

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
printf 'evidence: %s, %d processors; load average %s\n' "${cpu:-unknown processor}" "$(nproc)" "$(loadavg)"

fetch_bench() {
  local lineages=20000 parallel=32 rate=1000 delay=50 bundle=com.example.bench
  local key=$work/SubscriptionKey_BENCH12345.p8 issuer
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$key" 2>/dev/null
  issuer=$(cat /proc/sys/kernel/random/uuid)
  # The stand-in knows every lineage's transaction; the export has one production row for each.
  awk -v n="$lineages" 'BEGIN {
    print "{\"transactions\": ["
    for (i = 0; i < n; i++) {
      printf "{\"platform\":\"apple\",\"transaction_id\":\"%.0f\",\"app_user_id\":\"user-%d\",", 400000000000000 + i, i
      printf "\"product_id\":\"pro.monthly\",\"product_type\":\"subscription\",\"environment\":\"production\"}%s\n", \
        i + 1 < n ? "," : ""
    }
    print "]}"
  }' >"$work/fixture.json"
  awk -v n="$lineages" 'BEGIN {
    print "rc_original_app_user_id;store;store_transaction_id;original_store_transaction_id;product_identifier;" \
      "is_sandbox;is_auto_renewable;start_time"
    for (i = 0; i < n; i++) {
      printf "user-%d;app_store;%.0f;%.0f;pro.monthly;false;true;2026-03-01 09:00:00\n", i, 400000000000000 + i, \
        400000000000000 + i
    }
  }' >"$work/fetch.csv"

  "$sandbox" --listen 127.0.0.1:0 --db "$work/sandbox.db" --delay "$delay" --store-fixture "$work/fixture.json" \
    --apple-key "$key" --apple-issuer-id "$issuer" --apple-bundle-id "$bundle" \
    >"$work/sandbox.out" 2>"$work/sandbox.log" &
  sandbox_pid=$!
  for ((i = 0; i < 600; i++)); do
    [[ -s "$work/sandbox.out" ]] && break
    kill -0 "$sandbox_pid" 2>/dev/null || { cat "$work/sandbox.log" >&2; exit 1; }
    sleep 0.1
  done
  local origin
  origin=$(head -n 1 "$work/sandbox.out")
  [[ $origin == http://127.0.0.1:* ]] || { echo "evidence: the sandbox did not start" >&2; exit 1; }
  export QUILLBANK_APPLE_STOREKIT_URL=$origin/apple-storekit/production
  export QUILLBANK_APPLE_STOREKIT_SANDBOX_URL=$origin/apple-storekit/sandbox

  # The yardstick's requests: the transactions route without a bearer token, which the stand-in
  # answers (401) after the same delay as every other, without checking a JWT or signing an answer.
  local probe=() answers=() bounds=() rates=() ratios=()
  for ((i = 0; i < 9; i++)); do probe+=(-o /dev/null "$QUILLBANK_APPLE_STOREKIT_URL/inApps/v1/transactions/400000000000000"); done
  local load_before
  load_before=$(loadavg)
  for ((p = 1; p <= fetch_pairs; p++)); do
    local answer started seconds
    answer=$(curl -s -w '%{time_total}\n' "${probe[@]}" | median)
    answers+=("$(awk -v a="$answer" 'BEGIN { printf "%.2f", a * 1000 }')")
    bounds+=("$(awk -v a="$answer" -v p="$parallel" -v r="$rate" 'BEGIN { b = p / a; printf "%.1f", b < r ? b : r }')")

    rm -f "$work"/out*.csv
    started=$(now_ns)
    "$quillbank" migrate evidence "$work/fetch.csv" --output "$work/out.csv" --bundle-id "$bundle" --key-file "$key" \
      --issuer-id "$issuer" --parallel "$parallel" --rate "$rate" >"$work/fetch.out" 2>"$work/fetch.err" || {
      echo "evidence: fetch $p failed" >&2
      cat "$work/fetch.out" "$work/fetch.err" >&2
      exit 1
    }
    seconds=$(seconds_since "$started")
    compact "$work/fetch.out" | grep -q "\"apple\":{\"fetched\":$lineages," || {
      echo "evidence: fetch $p did not fetch every lineage" >&2
      cat "$work/fetch.out" >&2
      exit 1
    }
    rates+=("$(awk -v n="$lineages" -v s="$seconds" 'BEGIN { printf "%.1f", n / s }')")
    ratios+=("$(awk -v r="${rates[-1]}" -v b="${bounds[-1]}" 'BEGIN { printf "%.3f", r / b }')")
  done
  rm -f "$work"/out*.csv
  kill -TERM "$sandbox_pid"
  wait "$sandbox_pid" || true
  sandbox_pid=''

  local ratio
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  printf '  fetch: %d Apple lineages, --parallel %d --rate %d, stand-in --delay %d; %d alternating pair(s)\n' \
    "$lineages" "$parallel" "$rate" "$delay" "$fetch_pairs"
  printf '    load average %s before, %s after\n' "$load_before" "$(loadavg)"
  printf '    yardstick: stand-in answer time          %s ms\n' "$(printf '%s\n' "${answers[@]}" | spread %.2f)"
  printf '    bound min(rate, parallel / answer time)  %s lineages/s\n' "$(printf '%s\n' "${bounds[@]}" | spread %.1f)"
  printf '    achieved (lineages / wall time)          %s lineages/s\n' "$(printf '%s\n' "${rates[@]}" | spread %.1f)"
  printf '    achieved / bound  %s  target >= 0.90: %s\n' "$(printf '%s\n' "${ratios[@]}" | spread %.3f)" \
    "$(verdict "$ratio" 0.90 '>=')"
}

export_bench() {
  local rows=2000000 lineages=500000 size=1073741824 file=$work/export.csv.gz
  local started
  started=$(now_ns)
  # RevenueCat's columns, with renewals of a lineage a quarter of the file apart; the custom
  # attributes are padded so that the file grows evenly to the size.
  awk -v rows="$rows" -v lineages="$lineages" -v target="$size" 'BEGIN {
    header = "rc_original_app_user_id;rc_last_seen_app_user_id_alias;country;product_identifier;start_time;" \
      "end_time;store;is_auto_renewable;is_trial_period;is_in_intro_offer_period;is_sandbox;price_in_usd;" \
      "takehome_percentage;store_transaction_id;original_store_transaction_id;refunded_at;" \
      "unsubscribe_detected_at;billing_issues_detected_at;purchased_currency;price_in_purchased_currency;" \
      "entitlement_identifiers;renewal_number;is_trial_conversion;presented_offering;" \
      "reserved_subscriber_attributes;custom_subscriber_attributes;platform;ownership_type;tax_percentage;" \
      "commission_percentage"
    print header
    first = written = length(header) + 1
    split("US GB DE FR JP BR CA AU IN ES IT NL SE MX KR", countries, " ")
    for (i = 0; i < 64; i++) filler = filler sprintf("%08x", (i * 2654435761) % 4294967296)
    empty = length("\"{\"\"campaign\"\":{\"\"value\"\":\"\"\"\"}}\"")
    for (k = 0; k < rows; k++) {
      l = k % lineages
      r = int(k / lineages)
      if (l % 4 == 3) {
        original = sprintf("GPA.%04d-%04d-%04d-%05d", 3300 + l % 100, int(l / 100) % 10000, l % 9973, l % 100000)
        id = r == 0 ? original : original ".." (r - 1)
        store = "play_store"; platform = "android"; product = l % 2 ? "pro_monthly" : "pro_annual"
      } else {
        original = sprintf("%.0f", 200000000000000 + l)
        id = r == 0 ? original : sprintf("%.0f", 300000000000000 + r * 1000000 + l)
        store = "app_store"; platform = "iOS"; product = l % 2 ? "pro.monthly" : "pro.annual"
      }
      day = 1 + l % 28; hh = l % 24; mm = int(l / 24) % 60; ss = int(l / 1440) % 60
      user = sprintf("$RCAnonymousID:%08x%024d", (l * 2654435761) % 4294967296, l)
      price = l % 2 ? 9.99 : 79.99
      line = sprintf("%s;%s;%s;%s;2026-%02d-%02d %02d:%02d:%02d;2026-%02d-%02d %02d:%02d:%02d;%s;true;%s;false;" \
        "false;%.2f;0.85;%s;%s;;;;USD;%.2f;pro;%d;%s;default;\"{\"\"$email\"\":{\"\"value\"\":" \
        "\"\"user%d@example.com\"\",\"\"updated_at_ms\"\":%.0f}}\";", user, user, countries[1 + l % 15], product,
        1 + r, day, hh, mm, ss, 2 + r, day, hh, mm, ss, store, r == 0 ? "true" : "false", price, id, original, price,
        r, r == 1 ? "true" : "false", l, 1767225600000 + l)
      tail = ";" platform ";PURCHASED;0.0;0.15"
      pad = first + int((k + 1) * (target - first) / rows) - written - length(line) - empty - length(tail) - 1
      if (pad < 0) pad = 0
      out = line "\"{\"\"campaign\"\":{\"\"value\"\":\"\"" substr(filler, 1 + l % 64, pad) "\"\"}}\"" tail
      print out
      written += length(out) + 1
    }
  }' | gzip >"$file"
  local generated inflated compressed
  generated=$(seconds_since "$started")
  inflated=$(zcat "$file" | wc -c)
  compressed=$(stat -c %s "$file")

  local load_before zcat_times=() dry_times=() peaks=() ratios=()
  load_before=$(loadavg)
  for ((p = 1; p <= export_pairs; p++)); do
    local seconds lines
    started=$(now_ns)
    lines=$(zcat "$file" | wc -l)
    seconds=$(seconds_since "$started")
    [[ $lines -eq $((rows + 1)) ]] || { echo "evidence: zcat counted $lines lines" >&2; exit 1; }
    zcat_times+=("$seconds")

    started=$(now_ns)
    /usr/bin/time -f '%M' -o "$work/peak" "$quillbank" migrate evidence "$file" --dry-run \
      >"$work/dry.out" 2>"$work/dry.err" || {
      echo "evidence: dry run $p failed" >&2
      cat "$work/dry.out" "$work/dry.err" >&2
      exit 1
    }
    seconds=$(seconds_since "$started")
    # Sorted keys: Apple's counts, then Google's, then the row errors.
    if ! compact "$work/dry.out" |
      grep -q "\"lineages\":$((lineages * 3 / 4)),.*\"lineages\":$((lineages / 4)),.*\"row_errors\":0,"; then
      echo "evidence: dry run $p did not find the export's lineages" >&2
      cat "$work/dry.out" >&2
      exit 1
    fi
    dry_times+=("$seconds")
    peaks+=("$(awk '{ printf "%.1f", $1 / 1024 }' "$work/peak")")
    ratios+=("$(awk -v z="${zcat_times[-1]}" -v d="$seconds" 'BEGIN { printf "%.3f", z / d }')")
  done

  local ratio peak
  ratio=$(printf '%s\n' "${ratios[@]}" | median)
  peak=$(printf '%s\n' "${peaks[@]}" | largest)
  printf '  export: %d rows, %d lineages; %d bytes inflated, %d bytes gzip (generated in %.1f s); %d alternating pair(s)\n' \
    "$rows" "$lineages" "$inflated" "$compressed" "$generated" "$export_pairs"
  printf '    load average %s before, %s after\n' "$load_before" "$(loadavg)"
  printf '    yardstick: zcat FILE | wc -l  %s s\n' "$(printf '%s\n' "${zcat_times[@]}" | spread %.3f)"
  printf '    migrate evidence --dry-run    %s s\n' "$(printf '%s\n' "${dry_times[@]}" | spread %.3f)"
  printf '    speed, dry run / zcat  %s  target >= 0.5: %s\n' "$(printf '%s\n' "${ratios[@]}" | spread %.3f)" \
    "$(verdict "$ratio" 0.5 '>=')"
  printf '    peak memory  %s MiB  target <= 256 MiB (largest run): %s\n' \
    "$(printf '%s\n' "${peaks[@]}" | spread %.1f)" "$(verdict "$peak" 256 '<=')"
}

[[ $part == export ]] || fetch_bench
[[ $part == fetch ]] || export_bench
