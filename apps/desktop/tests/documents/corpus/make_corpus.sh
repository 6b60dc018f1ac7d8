#!/usr/bin/env bash
# Writes the committed corpus PDFs from source.txt: the same lines through
# cairo/Pango in two fonts (Amiri, DejaVu Sans) and through headless
# Chromium's print to PDF; harakat.txt through cairo/Pango in Amiri;
# bilingual.txt as two columns through Chromium; numbers.txt, wrapped.txt and
# vowelled.txt through Chromium. Run by hand when a source text changes; the
# tests read the committed files, so CI needs no browser (pdf_corpus.h lists
# the PDFs the tests make at run time). make_corpus_office.sh writes the
# LibreOffice and Ghostscript ones.
# Needs pango1.0-tools, fonts-hosny-amiri, fonts-dejavu-core, fonts-noto-core and chromium.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

for face in "Amiri:pango-amiri" "DejaVu Sans:pango-dejavu"; do
  font=${face%%:*}
  out=${face##*:}.pdf
  pango-view --no-display --backend=cairo --output="$out" --font="$font 12" --dpi=72 --margin=40 \
    --width=500 --wrap=word source.txt
done

# Vocalised Arabic: marks drawn as glyphs of their own after their letters.
pango-view --no-display --backend=cairo --output=harakat-amiri.pdf --font="Amiri 14" --dpi=72 harakat.txt

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
{
  printf '<!doctype html><html lang="ar" dir="rtl"><head><meta charset="utf-8"><style>'
  printf 'body{font-family:"DejaVu Sans",sans-serif;font-size:12pt} p{margin:0 0 6pt 0;unicode-bidi:plaintext}'
  printf '</style></head><body>\n'
  sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's|.*|<p>&</p>|' source.txt
  printf '</body></html>\n'
} >"$scratch/source.html"
chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer --user-data-dir="$scratch/profile" \
  --print-to-pdf="$PWD/chromium.pdf" "file://$scratch/source.html" 2>/dev/null

# bilingual.txt side by side, English left and Arabic right, as a two-column
# contract sets it.
{
  printf '<!doctype html><html><head><meta charset="utf-8"></head>'
  printf '<body style="font-family:\x27DejaVu Sans\x27,sans-serif;font-size:11pt"><table style="width:100%%"><tr>'
  printf '<td style="width:50%%;vertical-align:top">%s</td>' "$(sed -n 1p bilingual.txt)"
  printf '<td dir="rtl" style="width:50%%;vertical-align:top">%s</td>' "$(sed -n 2p bilingual.txt)"
  printf '</tr></table></body></html>\n'
} >"$scratch/bilingual.html"
chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer --user-data-dir="$scratch/profile" \
  --print-to-pdf="$PWD/bilingual-chromium.pdf" "file://$scratch/bilingual.html" 2>/dev/null

# numbers.txt, one paragraph per line, each in the direction of its first
# letter, in both Noto Arabic faces: numbers at the start, middle and end of
# right-to-left lines, and Arabic words followed by numbers in left-to-right
# ones.
for face in "Noto Naskh Arabic:numbers-chromium-naskh" "Noto Sans Arabic:numbers-chromium-sans"; do
  font=${face%%:*}
  out=${face##*:}.pdf
  {
    printf '<!doctype html><html lang="ar"><head><meta charset="utf-8"><style>'
    printf 'body{font-family:"%s",sans-serif;font-size:12pt} p{margin:0 0 6pt 0;unicode-bidi:plaintext}' "$font"
    printf '</style></head><body>\n'
    sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's|.*|<p dir="auto">&</p>|' numbers.txt
    printf '</body></html>\n'
  } >"$scratch/numbers.html"
  chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer --user-data-dir="$scratch/profile" \
    --print-to-pdf="$PWD/$out" "file://$scratch/numbers.html" 2>/dev/null
done

# vowelled.txt through Chromium in Noto Naskh Arabic (the tests also write it
# glyph by glyph at run time, fixtures.h).
{
  printf '<!doctype html><html lang="ar" dir="rtl"><head><meta charset="utf-8"><style>'
  printf 'body{font-family:"Noto Naskh Arabic";font-size:14pt} p{margin:0 0 6pt 0}'
  printf '</style></head><body>\n'
  sed -e 's|.*|<p>&</p>|' vowelled.txt
  printf '</body></html>\n'
} >"$scratch/vowelled.html"
chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer --user-data-dir="$scratch/profile" \
  --print-to-pdf="$PWD/vowelled-chromium.pdf" "file://$scratch/vowelled.html" 2>/dev/null

# wrapped.txt as right-to-left paragraphs in narrow columns, so that lines
# wrap before and around their numbers (a number is kept whole on a line).
{
  printf '<!doctype html><html lang="ar"><head><meta charset="utf-8"><style>'
  printf 'body{font-family:"Noto Naskh Arabic";font-size:12pt} p{margin:0 0 12pt 0} .n{white-space:nowrap}'
  printf 'p:nth-of-type(1){width:9.5em} p:nth-of-type(2){width:7em}'
  printf '</style></head><body>\n'
  sed -E -e 's|([0-9][0-9-]*[0-9])|<span class="n">\1</span>|g' -e 's|.*|<p dir="rtl">&</p>|' wrapped.txt
  printf '</body></html>\n'
} >"$scratch/wrapped.html"
chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer --user-data-dir="$scratch/profile" \
  --print-to-pdf="$PWD/wrapped-chromium.pdf" "file://$scratch/wrapped.html" 2>/dev/null
