#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and runs every test:
# the unit and process tests, the page's tests, the real-window runs, a
# sanitizer pass, a short fuzzing run, and the benchmarks' smoke runs.
# Prints the wall time of each stage at the end, also when a stage fails.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc)

# The compiler cache, when the machine has one; nothing depends on it.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

TIMES=()
CURRENT=""
STARTED=0
# line NAME SECONDS [NOTE]: one row of the closing table.
line() { printf '%-34s %3d:%02d%s' "$1" $(($2 / 60)) $(($2 % 60)) "${3:-}"; }
report() {
  local rc=$?
  [ -z "$CURRENT" ] || TIMES+=("$(line "$CURRENT" $((SECONDS - STARTED)) "  (failed)")")
  echo
  echo "stage times (wall, min:s):"
  printf '  %s\n' "${TIMES[@]}" "$(line total $SECONDS)"
  return $rc
}
trap report EXIT
# stage NAME COMMAND...: runs one stage and records its wall time.
stage() {
  CURRENT=$1
  STARTED=$SECONDS
  shift
  "$@"
  TIMES+=("$(line "$CURRENT" $((SECONDS - STARTED)))")
  CURRENT=""
}

# ORVEK_SKIP_DEPS=1 skips the dependency script in an inner loop.
[ "${ORVEK_SKIP_DEPS:-0}" = 1 ] || stage "dependencies" bash scripts/deps.sh

# Every C and C++ file as clang-format writes it (scripts/format.sh fixes them).
stage "format check" bash scripts/format.sh --check

build_default() {
  cmake --preset default >/dev/null
  cmake --build --preset default -j"$JOBS"
}
stage "build" build_default
stage "ctest" ctest --preset default -j"$JOBS" --timeout 900

# The page as the build made it, so it is installed and built once.
export ORVEK_PAGE_BUILT="$ROOT/build/default/apps/desktop/src/shell/page"
stage "page build and unit tests" bash apps/desktop/ui/scripts/test.sh unit
stage "browser tests" bash apps/desktop/ui/scripts/test.sh browser
stage "real-window runs" bash apps/desktop/ui/scripts/test.sh window

# The line protocol, the service core and the desktop's runtime, commands,
# workers and documents once more under ASan + UBSan: the tests labelled sanitize.
SANITIZE_TARGETS=(orvek_protocol_tests orvek_search_tests zorvin_config_tests zorvin_models_tests zorvin_service_tests
  orvek_runtime_tests orvek_commands_tests orvek_worker_tests orvek_python_tests orvek_sidecar_tests
  orvek_documents_tests)
build_sanitize() {
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize -j"$JOBS" --target "${SANITIZE_TARGETS[@]}"
}
stage "sanitizer build" build_sanitize
stage "sanitizer tests" ctest --preset sanitize -j"$JOBS" --timeout 900 -L sanitize

# Fuzz the request-line reader for a fixed time.
build_fuzz() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j"$JOBS" --target request_line_fuzz masking_fuzz
}
# fuzz_one TARGET CORPUS MAX_LEN: the target for ORVEK_FUZZ_SECONDS from a
# copy of its corpus (the kept inputs first, then what it finds).
fuzz_one() {
  local corpus
  corpus=$(mktemp -d)
  cp "$2"/* "$corpus/"
  "./build/fuzz/zorvin/fuzz/$1" -max_total_time="${ORVEK_FUZZ_SECONDS:-30}" -max_len="$3" \
    -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
}
fuzz() {
  fuzz_one request_line_fuzz zorvin/fuzz/corpus 4096
  fuzz_one masking_fuzz zorvin/fuzz/masking_corpus 512
  echo "fuzzing: no crash"
}
stage "fuzz build" build_fuzz
stage "fuzzing" fuzz
