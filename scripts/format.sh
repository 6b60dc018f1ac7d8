#!/usr/bin/env bash
# Formats every tracked C and C++ file with the root .clang-format, or with
# --check lists the files that differ and fails (the test script runs that);
# --check also fails on a "Tested by" pointer to a test file that does not
# exist (scripts/check_tested_by.py).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t FILES < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = --check ]; then
  BAD=$(clang-format --dry-run "${FILES[@]}" 2>&1 | grep -oE '^[^:]+:[0-9]+:[0-9]+: warning' | cut -d: -f1 | sort -u || true)
  if [ -n "$BAD" ]; then
    echo "format: these files differ from clang-format (run bash scripts/format.sh):" >&2
    echo "$BAD" >&2
    exit 1
  fi
  echo "format: ${#FILES[@]} files as clang-format writes them"
  python3 scripts/check_tested_by.py
else
  clang-format -i "${FILES[@]}"
fi
