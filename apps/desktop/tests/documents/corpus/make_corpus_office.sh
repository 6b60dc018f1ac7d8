#!/usr/bin/env bash
# Writes the committed corpus PDFs of the office suite and of Ghostscript:
# source.txt (the contract), numbers.txt, vowelled.txt and wrapped.txt as
# DOCX (Noto Naskh Arabic) and ODT (Noto Sans Arabic) documents written by
# office_source.py, printed to PDF by LibreOffice; and Ghostscript's pdfwrite
# rewrites of Chromium's PDFs (make_corpus.sh) and of LibreOffice's. Run by
# hand when a source text changes, after make_corpus.sh; CI reads the
# committed files and needs neither tool.
# The committed files were made by LibreOffice 7.4.7.2 and Ghostscript
# 10.00.0 with fonts-noto-core (apt-get install --no-install-recommends
# libreoffice-writer ghostscript fonts-noto-core).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# office KIND TEXT OUT LATIN ARABIC [WIDTH_CM]: TEXT as a KIND document
# through LibreOffice's PDF export into OUT.
office() {
  local kind=$1 text=$2 out=$3
  local base=${out%.pdf}
  python3 office_source.py "$kind" "$text" "$scratch/$base.$kind" "$4" "$5" "${6:-}"
  soffice --headless "-env:UserInstallation=file://$scratch/profile" --convert-to pdf --outdir "$scratch" \
    "$scratch/$base.$kind" >/dev/null 2>&1
  mv "$scratch/$base.pdf" "$out"
}

for text in source:contract numbers:numbers vowelled:vowelled; do
  file=${text%%:*}.txt
  name=${text##*:}
  office docx "$file" "$name-libreoffice-docx.pdf" "Noto Sans" "Noto Naskh Arabic"
  office odt "$file" "$name-libreoffice-odt.pdf" "Noto Sans" "Noto Sans Arabic"
done
# Narrow paragraphs, so that lines wrap before their numbers (wide enough
# that no number is broken at a hyphen).
office docx wrapped.txt wrapped-libreoffice-docx.pdf "Noto Sans" "Noto Naskh Arabic" 4.5,3.5
office odt wrapped.txt wrapped-libreoffice-odt.pdf "Noto Sans" "Noto Sans Arabic" 4.5,3.5

# gs IN OUT [OPTION]: IN rewritten by Ghostscript's pdfwrite (fonts
# re-embedded as its own subsets, content streams rewritten).
gs_rewrite() {
  gs -q -dNOPAUSE -dBATCH -dSAFER ${3:-} -sDEVICE=pdfwrite -o "$2" "$1" 2>/dev/null
}
# Ghostscript 10.00.0's default interpreter writes the character maps of
# Chromium's Arabic fonts wrong (every reader, pdftotext and mutool too,
# reads byte-order marks and Latin letters for the Arabic words); its
# earlier interpreter keeps them, so Chromium's PDFs go through that one.
gs_rewrite chromium.pdf contract-chromium-gs.pdf -dNEWPDF=false
gs_rewrite numbers-chromium-naskh.pdf numbers-chromium-gs.pdf -dNEWPDF=false
gs_rewrite vowelled-chromium.pdf vowelled-chromium-gs.pdf -dNEWPDF=false
gs_rewrite contract-libreoffice-docx.pdf contract-libreoffice-gs.pdf
gs_rewrite numbers-libreoffice-odt.pdf numbers-libreoffice-gs.pdf
gs_rewrite vowelled-libreoffice-docx.pdf vowelled-libreoffice-gs.pdf
