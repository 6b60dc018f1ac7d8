#!/usr/bin/env bash
# Writes the committed corpus PDFs of structured values as Saudi documents
# hold them:
# - grouped.txt (IBAN, VAT, phone and card numbers in groups, after Latin and
#   after Arabic keys, inside right-to-left paragraphs) through Chromium at
#   eight paragraph widths on one page and through cairo/Pango at four, so
#   that the values wrap at every place;
# - table.txt as right-to-left tables (a key cell and a value cell per row)
#   through Chromium;
# - sizes.txt through cairo/Pango at 7 to 14 pt in Noto Naskh Arabic and in
#   DejaVu Sans;
# - scan.txt rendered to an image and read back by tesseract (Arabic and
#   English), which writes its text layer (only the layer is kept, so the
#   file stays small);
# - forms.txt in presentation forms in visual order through ReportLab, once
#   ordered by the bidirectional algorithm and once reversed by hand
#   (forms_reportlab.py).
# Run by hand when a source text changes; the tests read the committed files,
# so CI needs none of these tools. The committed files were made by
# Chromium 156, Pango 1.50.12 with cairo 1.16.0, tesseract 5.3.0 and
# ReportLab 3.6.12 on Debian 12 with fonts-noto-core and fonts-dejavu-core
# (apt-get install chromium pango1.0-tools tesseract-ocr tesseract-ocr-ara
# python3-reportlab python3-arabic-reshaper python3-bidi).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chrome() {
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --no-pdf-header-footer --user-data-dir="$scratch/profile" \
    --print-to-pdf="$PWD/$2" "file://$1" 2>/dev/null
}
escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' "$@"; }

# grouped.txt at eight widths, one block of paragraphs each.
{
  printf '<!doctype html><html lang="ar" dir="rtl"><head><meta charset="utf-8"><style>'
  printf 'body{font-family:"Noto Naskh Arabic","DejaVu Sans";font-size:12pt} p{margin:0 0 10pt 0}'
  printf '</style></head><body>\n'
  for width in 9 11 13 15 17 19 21 24; do
    printf '<div style="width:%sem">\n' "$width"
    escape -e 's|.*|<p dir="rtl">&</p>|' grouped.txt
    printf '</div>\n'
  done
  printf '</body></html>\n'
} >"$scratch/grouped.html"
chrome "$scratch/grouped.html" grouped-chromium.pdf
for width in 150 200 260 330; do
  pango-view --no-display --backend=cairo --output="grouped-pango-$width.pdf" --font="Noto Naskh Arabic 12" \
    --dpi=72 --margin=40 --width="$width" --wrap=word --rtl --no-auto-dir grouped.txt
done

# table.txt: the value is the row's last space-separated part, or its IBAN
# (groups and all); the key is the text before it. A row per line; a table
# of two rows, then one of the rest.
rows() {
  escape | sed -E -e 's|^(.*) (SA[0-9 ]+)$|<tr><td>\1</td><td>\2</td></tr>|' -e t \
    -e 's|^(.*) ([^ ]+)$|<tr><td>\1</td><td>\2</td></tr>|'
}
{
  printf '<!doctype html><html lang="ar" dir="rtl"><head><meta charset="utf-8"><style>'
  printf 'body{font-family:"Noto Naskh Arabic","DejaVu Sans";font-size:12pt} td{padding:2pt 14pt 2pt 0}'
  printf 'table{margin-bottom:18pt}</style></head><body>\n<table>'
  head -n 2 table.txt | rows
  printf '</table>\n<table>'
  tail -n +3 table.txt | rows
  printf '</table></body></html>\n'
} >"$scratch/table.html"
chrome "$scratch/table.html" table-chromium.pdf
# The IBAN's groups stay one cell: only the last space before the value
# becomes a tab (the value is the row's last field when it has no space).
