#!/usr/bin/env bash
# Writes the committed corpus PDFs of values that carry on from one line to
# the next, and of a scanned page whose lines lead with a key:
# - continued.txt (a Latin key and its grouped value inside right-to-left
#   paragraphs, wrapped so that the value's groups, or the groups after it,
#   open the next line) through Chromium at three paragraph widths, one
#   page each, and through Pango on a cairo surface as a program laying out
#   its own right-aligned paragraphs does (pango_paragraphs.py: Pango
#   mirrors the alignment of a right-to-left paragraph, so it sits flush
#   left) in DejaVu Sans 13 pt and Noto Sans Arabic 7 pt;
# - scan-keys.txt rendered to an image and read back by tesseract (Arabic
#   and English), which writes a text layer of its own lines (a line whose
#   first word is Latin runs left to right); only the layer is kept.
# Run by hand when a source text changes; the tests read the committed files.
# Made by Chromium 156, Pango 1.50.12 with cairo 1.16.0 and tesseract 5.3.0
# on Debian 12 with fonts-noto-core and fonts-dejavu-core (apt-get install
# chromium pango1.0-tools python3-gi python3-cairo gir1.2-pango-1.0
# tesseract-ocr tesseract-ocr-ara).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' "$@"; }

# One page a width: a page's other paragraphs tell the reader its direction.
for width in 300 330 360; do
  {
    printf '<!doctype html><html lang="ar" dir="rtl"><head><meta charset="utf-8"><style>'
    printf 'body{font-family:"Noto Naskh Arabic";font-size:15px;width:%spx}</style></head><body>\n' "$width"
    escape -e 's|.*|<p>&</p>|' continued.txt
    printf '</body></html>\n'
  } >"$scratch/continued.html"
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --no-pdf-header-footer --user-data-dir="$scratch/profile" \
    --print-to-pdf="$PWD/continued-chromium-$width.pdf" "file://$scratch/continued.html" 2>/dev/null
done

# A wrapped line there ends short of the text's edge by more than the
# font's size, and by less than the next line's first word.
python3 pango_paragraphs.py continued.txt "DejaVu Sans 13" 330 continued-pango-dejavu-13.pdf
python3 pango_paragraphs.py continued.txt "Noto Sans Arabic 7" 260 continued-pango-notosansarabic-7.pdf

pango-view --no-display --backend=cairo --output="$scratch/scan.png" --font="Noto Naskh Arabic 34" --dpi=300 \
  --margin=150 --width=2180 --align=right scan-keys.txt
tesseract "$scratch/scan.png" "$scratch/scan" -l ara+eng --dpi 300 -c textonly_pdf=1 pdf 2>/dev/null
cp "$scratch/scan.pdf" scan-keys-tesseract.pdf
