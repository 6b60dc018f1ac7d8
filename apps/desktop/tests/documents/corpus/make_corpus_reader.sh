#!/usr/bin/env bash
# Writes reader-columns-table-chromium.pdf from reader-columns-table.html: a
# ruled right-to-left table whose IBAN and e-mail cells wrap, over two CSS
# columns of justified Arabic paragraphs whose lines do not share baselines
# (headless Chromium, Noto Naskh Arabic 12 pt). Run by hand; the tests read
# the committed PDF. Needs chromium and fonts-noto-core.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer \
  --print-to-pdf=reader-columns-table-chromium.pdf reader-columns-table.html
