#!/usr/bin/env bash
# Writes the committed corpus PDFs of page layouts (layout_source.py: a
# right-to-left table of customers whose IBAN and e-mail cells wrap, a table
# of bilingual keys, a two-column section, a transfer notice wrapped at
# three widths, lines led by a Latin key or ending with an e-mail, a
# footnote mark after a number) through the producers users' documents come
# from, and their truth, layout-truth.json:
# - LibreOffice Writer from a flat ODT (Amiri, cells flush right), from the
#   DOCX it saves of it (Noto Naskh Arabic, cells centred), and tagged
#   PDF/A-2b (DejaVu Sans, cells flush left);
# - XeLaTeX with polyglossia (Amiri, p{} columns, multicol, minipages);
# - jsPDF (lines placed by hand, Noto Naskh Arabic embedded; jspdf_layout.js);
# - WeasyPrint (cells centred) and headless Chromium (cells flush left) from HTML;
# - cairo/Pango (pango-view, the prose only: Amiri 14 and Noto Naskh Arabic 11);
# - recognised pages: Chromium's pages rendered by pdftoppm, upright or turned
#   by 1.3 degrees (ImageMagick), read by tesseract (text-only PDF) and by
#   ocrmypdf at 200 and 300 dpi, skewed, deskewed and with its hOCR renderer.
#   The page images are replaced by one white pixel so that the files stay
#   small; the layer and its placement are what the producer wrote;
# - the four shared cases of other producers (case-*.pdf: a Writer table whose
#   cells wrap, a Writer two-column section, Chromium's wrapped IBANs and a
#   skewed tesseract layer), copied from the folder CASES names.
# Run by hand when layout_source.py changes; the tests read the committed
# files, so CI needs none of these tools. The committed files were made on
# Debian 12 by LibreOffice 7.4.7.2, XeTeX 3.141592653-2.6-0.999994 (TeX Live
# 2022), jsPDF 2.5.2 on Node 20, WeasyPrint 57.2, Chromium 156, Pango 1.50.12,
# tesseract 5.3.0 and ocrmypdf 14.0.1 (apt-get install libreoffice-writer
# texlive-xetex texlive-lang-arabic weasyprint chromium pango1.0-tools
# tesseract-ocr tesseract-ocr-ara ocrmypdf fonts-hosny-amiri fonts-noto-core;
# npm install jspdf@2.5.2, NODE_PATH pointing at its node_modules).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
src() { python3 layout_source.py "$@"; }
truth=()

# LibreOffice: FODT -> PDF, FODT -> DOCX -> PDF, FODT -> tagged PDF/A.
soffice_to() {
  soffice --headless "-env:UserInstallation=file://$scratch/profile" --convert-to "$1" --outdir "$scratch/out" "$2" \
    >/dev/null 2>&1
}
pdfa='pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"},"SelectPdfVersion":{"type":"long","value":"2"}}'
for kind in cells prose; do
  rm -rf "$scratch/out"
  src fodt $kind right "Amiri" "$scratch/$kind-odt.fodt"
  soffice_to pdf "$scratch/$kind-odt.fodt"
  mv "$scratch/out/$kind-odt.pdf" "layout-$kind-libreoffice-odt.pdf"
  src fodt $kind center "Noto Naskh Arabic" "$scratch/$kind-docx.fodt"
  soffice_to 'docx:MS Word 2007 XML' "$scratch/$kind-docx.fodt"
  soffice_to pdf "$scratch/out/$kind-docx.docx"
  mv "$scratch/out/$kind-docx.pdf" "layout-$kind-libreoffice-docx.pdf"
  src fodt $kind left "DejaVu Sans" "$scratch/$kind-pdfa.fodt"
  soffice_to "$pdfa" "$scratch/$kind-pdfa.fodt"
  mv "$scratch/out/$kind-pdfa.pdf" "layout-$kind-libreoffice-pdfa.pdf"
  truth+=("layout-$kind-libreoffice-odt=$kind" "layout-$kind-libreoffice-docx=$kind" "layout-$kind-libreoffice-pdfa=$kind")
done

# XeLaTeX.
for kind in cells prose; do
  src tex $kind right "Amiri" "$scratch/layout-$kind-xelatex.tex"
  (cd "$scratch" && xelatex -interaction=batchmode "layout-$kind-xelatex.tex" >/dev/null)
  mv "$scratch/layout-$kind-xelatex.pdf" .
  truth+=("layout-$kind-xelatex=$kind")
done

# jsPDF.
for kind in cells prose; do
  src jspdf $kind "$scratch/$kind.json"
  node jspdf_layout.js "$scratch/$kind.json" /usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf \
    "layout-$kind-jspdf.pdf"
  truth+=("layout-$kind-jspdf=${kind/prose/prose1}")
done

# WeasyPrint and Chromium from HTML.
for kind in cells prose; do
  src html $kind center "Noto Naskh Arabic" "$scratch/$kind-weasy.html"
  weasyprint "$scratch/$kind-weasy.html" "layout-$kind-weasyprint.pdf" 2>/dev/null
  src html $kind left "Noto Naskh Arabic" "$scratch/$kind-chromium.html"
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --no-pdf-header-footer --user-data-dir="$scratch/chrome" \
    --print-to-pdf="$PWD/layout-$kind-chromium.pdf" "file://$scratch/$kind-chromium.html" 2>/dev/null
  truth+=("layout-$kind-weasyprint=$kind" "layout-$kind-chromium=$kind")
done

# cairo/Pango: the prose, right aligned, in two faces.
src pango prose "$scratch/prose.txt"
pango-view --no-display --backend=cairo --output=layout-prose-pango-amiri.pdf --font="Amiri 14" --rtl \
  --align=right --width=480 --margin=40 "$scratch/prose.txt"
pango-view --no-display --backend=cairo --output=layout-prose-pango-naskh.pdf --font="Noto Naskh Arabic 11" \
  --rtl --align=right --width=300 --margin=40 "$scratch/prose.txt"
truth+=("layout-prose-pango-amiri=prose1" "layout-prose-pango-naskh=prose1")

# Recognised pages. blank_images PDF: every image of PDF becomes one white pixel.
blank_images() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1], allow_overwriting_input=True)
for page in pdf.pages:
    for name, image in list(page.images.items()):
        image.write(b"\xff")
        for key in ("/Filter", "/DecodeParms", "/SMask", "/Mask", "/JBIG2Globals"):
            if key in image:
                del image[key]
        image.Width, image.Height, image.BitsPerComponent = 1, 1, 8
        image.ColorSpace = pikepdf.Name.DeviceGray
pdf.save(sys.argv[1], compress_streams=True)
PY
}
# image KIND DPI ANGLE OUT.png: Chromium's page of KIND, turned by ANGLE degrees.
image() {
  pdftoppm -r "$2" -gray -singlefile -png "layout-$1-chromium.pdf" "$scratch/page"
  convert "$scratch/page.png" -background white -rotate "$3" -flatten "$4"
}
for kind in cells prose; do
  for variant in upright-300:300:0 skewed-300:300:1.3; do
    name=${variant%%:*}
    rest=${variant#*:}
    image $kind "${rest%%:*}" "${rest#*:}" "$scratch/$kind-$name.png"
    tesseract "$scratch/$kind-$name.png" "$scratch/$kind-$name" -l ara+eng --dpi "${rest%%:*}" \
      -c textonly_pdf=1 pdf txt >/dev/null 2>&1
    mv "$scratch/$kind-$name.pdf" "layout-$kind-tesseract-$name.pdf"
    cp "$scratch/$kind-$name.txt" "layout-$kind-tesseract-$name.layer.txt"
    truth+=("layout-$kind-tesseract-$name=$kind:layout-$kind-tesseract-$name.layer.txt")
  done
  for variant in upright-200:200:0::sandwich skewed-300:300:1.3::sandwich deskewed-300:300:1.3:--deskew:sandwich \
    hocr-300:300:0::hocr; do
    IFS=: read -r name dpi angle option renderer <<<"$variant"
    image $kind "$dpi" "$angle" "$scratch/$kind-$name.png"
    out="layout-$kind-ocrmypdf-$name.pdf"
    ocrmypdf -q -l ara+eng --image-dpi "$dpi" $option --pdf-renderer "$renderer" --output-type pdf \
      --sidecar "$scratch/$kind-$name.txt" "$scratch/$kind-$name.png" "$out"
    blank_images "$out"
    cp "$scratch/$kind-$name.txt" "layout-$kind-ocrmypdf-$name.layer.txt"
    truth+=("layout-$kind-ocrmypdf-$name=$kind:layout-$kind-ocrmypdf-$name.layer.txt")
  done
done

# The shared cases of other producers, copied as they came (CASES=folder).
if [[ -n ${CASES:-} ]]; then
  for name in rtl-table-cells-that-wrap two-columns wrapped-iban-in-arabic-paragraphs recognised-layer-skewed; do
    cp "$CASES/$name.pdf" "case-$name.pdf"
  done
  cp "$CASES/recognised-layer-skewed.layer.txt" case-recognised-layer-skewed.layer.txt
fi
truth+=(case-rtl-table-cells-that-wrap=case case-two-columns=case case-wrapped-iban-in-arabic-paragraphs=case
  case-recognised-layer-skewed=case:case-recognised-layer-skewed.layer.txt)

src truth layout-truth.json "${truth[@]}"
