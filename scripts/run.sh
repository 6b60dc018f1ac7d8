#!/usr/bin/env bash
# Sets everything up, builds, and starts the application.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
if [ -x build/default/apps/desktop/ORVEK ]; then
  exec build/default/apps/desktop/ORVEK "$@"
fi
# Until the desktop window exists, start the inference service on this terminal.
export ORVEK_CONFIG_DIR="$ROOT/config" ORVEK_MODELS__DIRECTORY="$ROOT/data/models"
exec build/default/zorvin/zorvin
