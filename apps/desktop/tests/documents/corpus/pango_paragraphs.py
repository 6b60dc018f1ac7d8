#!/usr/bin/env python3
"""A corpus text as a program laying out its own paragraphs with Pango on a
cairo PDF surface writes it: each line a paragraph of its own, its
direction found from its text, right-aligned, a blank of the font's size
between paragraphs, on A4 pages.

  pango_paragraphs.py TEXT.txt "FONT SIZE" WIDTH OUT.pdf

Pango mirrors the alignment of a paragraph whose text starts right to left,
so the Arabic paragraphs sit flush left and end ragged on the right. Needs
python3-gi, python3-cairo and gir1.2-pango-1.0 (Debian).
"""
import sys

import cairo
import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402


def main():
    source, font, width, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    size = int(font.rsplit(" ", 1)[1])
    surface = cairo.PDFSurface(out, 595, 842)
    cr = cairo.Context(surface)
    y = 40
    with open(source, encoding="utf-8") as f:
        paragraphs = [line.rstrip("\n") for line in f if line.strip()]
    for text in paragraphs:
        layout = PangoCairo.create_layout(cr)
        layout.set_font_description(Pango.FontDescription(font))
        layout.set_width(width * Pango.SCALE)
        layout.set_auto_dir(True)
        layout.set_alignment(Pango.Alignment.RIGHT)
        layout.set_text(text, -1)
        cr.move_to(595 - width - 40, y)
        PangoCairo.show_layout(cr, layout)
        y += layout.get_pixel_size()[1] + size
        if y > 780:
            cr.show_page()
            y = 40
    surface.finish()


if __name__ == "__main__":
    main()
