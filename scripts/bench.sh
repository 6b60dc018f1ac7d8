#!/usr/bin/env bash
# Builds and runs every benchmark in full; each prints its figures and ratios
# and exits non-zero when it misses a target. Every benchmark runs whatever
# the others gave; a summary at the end has one line per benchmark (met or
# missed), and the script exits non-zero after that when any missed.
#
# The recognition benchmark compares with an npm peer, installed here from
# its lock file (bench/peers/ocr) without running any package scripts.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
[ "${ORVEK_SKIP_DEPS:-0}" = 1 ] || bash scripts/deps.sh || exit 1

# Per-benchmark setup: tools a benchmark compares against, not project
# dependencies (bench/<name>/setup.sh).
for setup in bench/*/setup.sh; do
  if [ -f "$setup" ]; then bash "$setup" || exit 1; fi
done

cmake --preset default >/dev/null || exit 1

summary=()
missed=0
note() {  # name, status: one summary line
  if [ "$2" = 0 ]; then
    summary+=("$(printf '%-22s met' "$1")")
  else
    summary+=("$(printf '%-22s missed (exit status %s)' "$1" "$2")")
    missed=1
  fi
}

# A target that fails to build does not keep the others from building and
# running (a benchmark left unbuilt does not run; one left from an earlier
# build does, and the build line below tells that the build failed).
echo "== build"
cmake --build --preset default -j"$(nproc)" -- -k 0
note "build" $?

echo "== bench_ocr peer (npm ci --ignore-scripts in bench/peers/ocr)"
(cd bench/peers/ocr && npm ci --ignore-scripts --no-audit --no-fund)
note "bench_ocr peer install" $?

# Every benchmark program, whichever way round its name is written
# (bench_text, regex_bench, ...); bench_text_dump is a tool for comparing
# two builds' results, not a benchmark.
for b in build/default/bench/*/bench_* build/default/bench/*/*_bench; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  case "$name" in *_dump) continue ;; esac
  echo "== $name"
  "$b"
  note "$name" $?
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit "$missed"
