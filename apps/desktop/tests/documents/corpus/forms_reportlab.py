#!/usr/bin/env python3
"""A corpus text as older report generators write Arabic: each line
reshaped into presentation forms and put into visual order by the script
itself, then drawn left to right by ReportLab in DejaVu Sans, right-aligned.

  forms_reportlab.py bidi|reversed TEXT.txt OUT.pdf

"bidi" orders each line with python-bidi (the bidirectional algorithm);
"reversed" the way many scripts do it by hand: the words in reverse order,
the letters of each word holding Arabic reversed, every other word (numbers,
Latin) as written. Needs python3-reportlab, python3-arabic-reshaper and
python3-bidi (Debian).
"""
import sys
import unicodedata

import arabic_reshaper
from bidi.algorithm import get_display
from reportlab.lib.pagesizes import A4
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas


def reversed_by_hand(line):
    def arabic(word):
        return any(unicodedata.bidirectional(c) in ("R", "AL") for c in word)

    return " ".join(w[::-1] if arabic(w) else w for w in reversed(line.split(" ")))


mode, source, out = sys.argv[1], sys.argv[2], sys.argv[3]
order = get_display if mode == "bidi" else reversed_by_hand
pdfmetrics.registerFont(TTFont("DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
page = canvas.Canvas(out, pagesize=A4, invariant=1)
page.setFont("DejaVuSans", 12)
y = A4[1] - 72
with open(source, encoding="utf-8") as f:
    for line in f.read().splitlines():
        page.drawRightString(A4[0] - 72, y, order(arabic_reshaper.reshape(line)))
        y -= 20
page.showPage()
page.save()
