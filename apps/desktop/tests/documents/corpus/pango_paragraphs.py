#!/usr/bin/env python3
"""Paragraphs of a text file laid out by Pango on a cairo PDF surface the way
a report script does it: one layout a paragraph, its direction from its
first letter, right alignment (which Pango mirrors for a right-to-left
paragraph), a block of WIDTH points at the page's right margin.

  pango_paragraphs.py FONT SIZE WIDTH TEXT.txt OUT.pdf

Needs python3-gi, gir1.2-pango-1.0 and python3-cairo (Debian).
"""
import sys

import cairo
import gi

gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Pango, PangoCairo  # noqa: E402


def main():
    font, size, width, source, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    with open(source, encoding="utf-8") as f:
        paragraphs = [line.rstrip("\n") for line in f if line.strip()]
    surface = cairo.PDFSurface(out, 595, 842)
    cr = cairo.Context(surface)
    y = 40
    for text in paragraphs:
        layout = PangoCairo.create_layout(cr)
        layout.set_font_description(Pango.FontDescription(f"{font} {size}"))
        layout.set_width(width * Pango.SCALE)
        layout.set_auto_dir(True)
        layout.set_alignment(Pango.Alignment.RIGHT)
        layout.set_text(text, -1)
        cr.move_to(595 - width - 40, y)
        PangoCairo.show_layout(cr, layout)
        y += layout.get_pixel_size()[1] + size
    surface.finish()


if __name__ == "__main__":
    main()
