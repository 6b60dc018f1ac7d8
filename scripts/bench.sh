#!/usr/bin/env bash
# Builds and runs every benchmark in full; each prints its ratios.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
[ "${ORVEK_SKIP_DEPS:-0}" = 1 ] || bash scripts/deps.sh

# Per-benchmark setup: tools a benchmark compares against, not project
# dependencies (bench/<name>/setup.sh).
for setup in bench/*/setup.sh; do
  if [ -f "$setup" ]; then bash "$setup"; fi
done

cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
# Every benchmark program, whichever way round its name is written
# (bench_text, regex_bench, ...).
for b in build/default/bench/*/bench_* build/default/bench/*/*_bench; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
