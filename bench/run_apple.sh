#!/usr/bin/env bash
# Apple sign-in figures: the hashcash search rate beside `openssl speed -evp sha1` (64-byte blocks),
# and the local computation of one sign-in (PBKDF2 at 20,000 iterations and SRP). Needs
# QUILLBANK_BUILD (set by scripts/bench) pointing at a build with the benchmarks.
set -euo pipefail
build=${QUILLBANK_BUILD:?set QUILLBANK_BUILD to the build directory}
"$build/bench/apple_bench" "${1:-all}"
