#!/usr/bin/env bash
# Setup of the document benchmark alone: the mupdf command-line tools, the
# second peer its PDF corpus measure compares against. Not a dependency of
# the project or its tests.
set -euo pipefail
command -v mutool >/dev/null 2>&1 && exit 0
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
$SUDO apt-get install -y --no-install-recommends mupdf-tools >/dev/null
