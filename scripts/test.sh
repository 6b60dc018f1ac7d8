#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and runs every test:
# the unit and process tests, a short fuzzing run, and the benchmarks' smoke runs.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc)

# ORVEK_SKIP_DEPS=1 skips the dependency script in an inner loop.
[ "${ORVEK_SKIP_DEPS:-0}" = 1 ] || bash scripts/deps.sh

# Every C and C++ file as clang-format writes it (scripts/format.sh fixes them).
bash scripts/format.sh --check

cmake --preset default >/dev/null
cmake --build --preset default -j"$JOBS"
ctest --preset default -j"$JOBS" --timeout 900
bash apps/desktop/ui/scripts/test.sh

# The line protocol and the service core once more under ASan + UBSan: the tests labelled sanitize.
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$JOBS" --target orvek_protocol_tests zorvin_config_tests zorvin_models_tests zorvin_service_tests
ctest --preset sanitize -j"$JOBS" --timeout 900 -L sanitize

# Fuzz the request-line reader for a fixed time.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$JOBS" --target request_line_fuzz
FUZZ_CORPUS=$(mktemp -d)
cp zorvin/fuzz/corpus/* "$FUZZ_CORPUS/"
./build/fuzz/zorvin/fuzz/request_line_fuzz -max_total_time="${ORVEK_FUZZ_SECONDS:-30}" -max_len=4096 \
  -print_final_stats=0 "$FUZZ_CORPUS" 2>&1 | tail -n 3
rm -rf "$FUZZ_CORPUS"
echo "fuzzing: no crash"
