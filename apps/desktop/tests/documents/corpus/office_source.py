#!/usr/bin/env python3
"""A corpus text as a word-processor document, for an office suite to print.

  office_source.py docx|odt TEXT.txt OUT LATIN_FONT ARABIC_FONT [WIDTH_CM,...]

Each line of TEXT.txt becomes one paragraph whose direction is that of its
first strong letter (right to left aligned right, left to right aligned
left), at 12 pt with 8 pt of space after it (word processors' usual
default), with LATIN_FONT for Latin text and ARABIC_FONT for Arabic text. With widths (in cm, one per paragraph, the last one for the rest)
each paragraph is indented from the page's far side so that it is that wide,
and lines wrap. Written with zipfile alone.
"""
import sys
import unicodedata
import zipfile
from xml.sax.saxutils import escape, quoteattr


def right_to_left(line):
    for c in line:
        d = unicodedata.bidirectional(c)
        if d == "L":
            return False
        if d in ("R", "AL"):
            return True
    return False


W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

DOCX_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
</Types>"""

DOCX_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
</Relationships>"""

# A4, 2 cm margins, in twentieths of a point.
PAGE_TWIPS = 11906
MARGIN_TWIPS = 1134


def docx(lines, latin, arabic, widths):
    fonts = '<w:rFonts w:ascii=%s w:hAnsi=%s w:cs=%s/>' % (quoteattr(latin), quoteattr(latin), quoteattr(arabic))
    body = []
    for i, line in enumerate(lines):
        rtl = right_to_left(line)
        ppr = "<w:bidi/>" if rtl else ""
        if widths:
            far = PAGE_TWIPS - 2 * MARGIN_TWIPS - int(widths[min(i, len(widths) - 1)] * 567)
            # With w:bidi the paragraph's start is its right side.
            ppr += '<w:ind w:end="%d"/>' % far
        ppr += '<w:spacing w:after="160"/><w:jc w:val="start"/>'
        rpr = fonts + '<w:sz w:val="24"/><w:szCs w:val="24"/>'
        body.append(
            '<w:p><w:pPr>%s<w:rPr>%s</w:rPr></w:pPr><w:r><w:rPr>%s</w:rPr><w:t xml:space="preserve">%s</w:t></w:r></w:p>'
            % (ppr, rpr, rpr, escape(line))
        )
    sect = (
        '<w:sectPr><w:pgSz w:w="%d" w:h="16838"/><w:pgMar w:top="%d" w:right="%d" w:bottom="%d" w:left="%d" '
        'w:header="0" w:footer="0" w:gutter="0"/></w:sectPr>' % ((PAGE_TWIPS,) + (MARGIN_TWIPS,) * 4)
    )
    document = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="%s"><w:body>%s%s</w:body></w:document>' % (
        W,
        "".join(body),
        sect,
    )
    return [
        ("[Content_Types].xml", DOCX_TYPES),
        ("_rels/.rels", DOCX_RELS),
        ("word/document.xml", document),
    ]


ODF_NS = (
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
    'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
    'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
    'office:version="1.3"'
)

ODF_MANIFEST = """<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">
<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>
<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>
</manifest:manifest>"""


def odt(lines, latin, arabic, widths):
    faces = "".join(
        '<style:font-face style:name=%s svg:font-family=%s/>' % (quoteattr(f), quoteattr("'%s'" % f)) for f in (latin, arabic)
    )
    text_props = (
        '<style:text-properties style:font-name=%s fo:font-size="12pt" style:font-name-complex=%s '
        'style:font-size-complex="12pt"/>' % (quoteattr(latin), quoteattr(arabic))
    )
    styles = []
    paragraphs = []
    for i, line in enumerate(lines):
        rtl = right_to_left(line)
        margin = ""
        if widths:
            far = 21.0 - 4.0 - widths[min(i, len(widths) - 1)]
            # The office suite mirrors a right-to-left paragraph's margins
            # and alignment: its right margin and "end" are on the left.
            margin = ' fo:margin-right="%.2fcm"' % far
        styles.append(
            '<style:style style:name="P%d" style:family="paragraph"><style:paragraph-properties '
            'style:writing-mode="%s" fo:text-align="%s" fo:margin-bottom="0.28cm"%s/>%s</style:style>'
            % (i, "rl-tb" if rtl else "lr-tb", "end" if rtl else "start", margin, text_props)
        )
        paragraphs.append('<text:p text:style-name="P%d">%s</text:p>' % (i, escape(line)))
    paragraphs = "".join(paragraphs)
    content = (
        '<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content %s><office:font-face-decls>%s'
        "</office:font-face-decls><office:automatic-styles>%s</office:automatic-styles><office:body><office:text>%s"
        "</office:text></office:body></office:document-content>" % (ODF_NS, faces, "".join(styles), paragraphs)
    )
    page = (
        '<?xml version="1.0" encoding="UTF-8"?>\n<office:document-styles %s><office:font-face-decls>%s</office:font-face-decls>'
        '<office:automatic-styles><style:page-layout style:name="P"><style:page-layout-properties fo:page-width="21cm" '
        'fo:page-height="29.7cm" fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm"/>'
        '</style:page-layout></office:automatic-styles><office:master-styles><style:master-page style:name="Standard" '
        'style:page-layout-name="P"/></office:master-styles></office:document-styles>' % (ODF_NS, faces)
    )
    return [
        ("mimetype", "application/vnd.oasis.opendocument.text"),
        ("META-INF/manifest.xml", ODF_MANIFEST),
        ("content.xml", content),
        ("styles.xml", page),
    ]


def main():
    kind, source, out, latin, arabic = sys.argv[1:6]
    widths = [float(w) for w in sys.argv[6].split(",")] if len(sys.argv) > 6 and sys.argv[6] else []
    with open(source, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    entries = (docx if kind == "docx" else odt)(lines, latin, arabic, widths)
    with zipfile.ZipFile(out, "w") as z:
        for name, data in entries:
            # The ODF mimetype entry comes first and stored.
            compress = zipfile.ZIP_STORED if name == "mimetype" else zipfile.ZIP_DEFLATED
            z.writestr(name, data.encode("utf-8"), compress_type=compress)


if __name__ == "__main__":
    main()
