#!/usr/bin/env python3
"""DOCX carriers of personal values, and an independent check of masked copies.

  docx_carriers.py make OUT_DIR
      writes one DOCX per carrier into OUT_DIR and OUT_DIR/carriers.json:
      [{"file", "mode" ("inplace" or null: either), "review": [texts the
      reviewer adds], "originals": [values that no masked copy may hold],
      "imported": [texts import must read], "reviewed": [values the review
      must show: found by the rules or added by the reviewer],
      "gone": [markup no masked copy may hold], "holds": [[entry, text]
      that the masked copy still holds], "dropped": [entries the export's
      answer names as left out or replaced], "pictured": [values only a
      picture holds that the copy replaces by a blank one]}]
      and OUT_DIR/duplicate-entries.docx, a package with two entries
      named word/document.xml
  docx_carriers.py check LIST.json
      for each {"file": FILE.docx, "originals": [...]} of the list, opens
      every entry with zipfile and prints one JSON line per original found
      in an entry's name or bytes, read in several ways (raw, entities
      resolved, NFC, white space folded or removed, markup removed,
      percent-decoded, characters a reader does not see removed, UTF-16),
      inside every entry that is itself a ZIP archive too; and reports an
      XML or relationships entry that does not parse, a relationship whose
      target is not in the package, and a name given to two entries;
      prints nothing for a clean file.

Each carrier holds the values in its body (where import reads them) and in
another place of the package: headers and comments, no-break spaces, tabs,
breaks, two blanks, decomposed letters, altChunk HTML, TXT and MHT, SVG,
VML, an entry name. Others hold values only where the review would not see
them unless import reads them (a header, a footer, a footnote, an endnote, a
comment), in tracked changes, in field codes and link targets, in an
image's alt text and title, or spelt with characters a reader does not see;
others in what a page shows beside the body: charts, SmartArt, numbering
labels, altChunks (HTML, a nested DOCX, RTF), EMF and WMF pictures; in
the page-1 thumbnail, a chart's workbook, properties under another
prefix, a template path and a mail-merge source; values run together by
a carriage return or an absolute tab; and one is the letter LibreOffice
saved with tracked changes
(libreoffice-tracked-changes.docx, written by tracked_changes_odt.py).
"""
import html
import io
import json
import os
import re
import shutil
import struct
import sys
import unicodedata
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"

NAME = "Faisal Al-Dosari"
ARABIC = "\u0641\u064a\u0635\u0644 \u0627\u0644\u062f\u0648\u0633\u0631\u064a"  # فيصل الدوسري
PHONE = "0559876543"
LATIN = "Jos\u00e9 N\u00fa\u00f1ez"
HAMZA = "\u0623\u062d\u0645\u062f \u0627\u0644\u0639\u0646\u0632\u064a"  # أحمد العنزي
ORIGINALS = [NAME, ARABIC, PHONE, LATIN, HAMZA]
REVIEW = [NAME, ARABIC, LATIN, HAMZA]  # names: only the review finds them

# Values that only the parts around the body, tracked changes, field codes and
# alt text hold.
VAT = "300000000000003"
IBAN = "SA0380000000608010167519"
MOBILE = "0551234567"
EMAIL = "sara.q@gmail.com"
PREPARER = "\u0633\u0627\u0631\u0629 \u0646\u0627\u0635\u0631 \u0627\u0644\u0642\u062d\u0637\u0627\u0646\u064a"  # سارة ناصر القحطاني
AUTHOR = "\u0633\u0627\u0631\u0629 \u0628\u0646\u062a \u0645\u062d\u0645\u062f \u0627\u0644\u0642\u062d\u0637\u0627\u0646\u064a"  # سارة بنت محمد القحطاني
DELETED_NAME = "\u0646\u0627\u064a\u0641 \u0628\u0646 \u0639\u0628\u062f\u0627\u0644\u0644\u0647 \u0627\u0644\u0633\u0628\u064a\u0639\u064a"  # نايف بن عبدالله السبيعي
MANAGER = "\u0641\u064a\u0635\u0644 \u0628\u0646 \u0633\u0639\u0648\u062f \u0627\u0644\u062f\u0648\u0633\u0631\u064a"  # فيصل بن سعود الدوسري
# What a reader does not see, dropped from every view of the check.
INVISIBLE = re.compile("[\u0640\u00ad\u200b-\u200f\u2060\ufeff\u061c\u202a-\u202e\u2066-\u2069]")
HERE = os.path.dirname(os.path.abspath(__file__))

PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000" "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082"
)


def p(*runs):
    return "<w:p>" + "".join(runs) + "</w:p>"


def r(text):
    return '<w:r><w:t xml:space="preserve">' + text + "</w:t></w:r>"


def part(root, inner, extra_ns=""):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<%s xmlns:w="%s" xmlns:r="%s"%s>%s</%s>'
            % (root, W, R, extra_ns, inner, root))


def rels(items):
    body = "".join('<Relationship Id="%s" Type="%s/%s" Target="%s"%s/>'
                   % (i, REL, t, target, ' TargetMode="External"' if ext else "")
                   for i, t, target, ext in items)
    return '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="%s">%s</Relationships>' % (PKG_REL, body)


def content_types(defaults, overrides):
    d = "".join('<Default Extension="%s" ContentType="%s"/>' % kv for kv in
                [("rels", "application/vnd.openxmlformats-package.relationships+xml"), ("xml", "application/xml")] + defaults)
    o = "".join('<Override PartName="%s" ContentType="%s"/>' % kv for kv in
                [("/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml")]
                + overrides)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">%s%s</Types>' % (d, o))


DRAWING_NS = (' xmlns:v="urn:schemas-microsoft-com:vml"'
              ' xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"'
              ' xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
              ' xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"'
              ' xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml"')


def carrier(body, parts=None, doc_rels=None, defaults=None, overrides=None):
    """A package: the body, the parts given, and the package's own parts."""
    rel_items = [("rIdH", "header", "header1.xml", False), ("rIdC", "comments", "comments.xml", False)]
    rel_items += doc_rels or []
    out = {
        "[Content_Types].xml": content_types(defaults or [], overrides or []),
        "_rels/.rels": rels([("rId1", "officeDocument", "word/document.xml", False)]),
        "word/document.xml": part("w:document", "<w:body>" + body + "</w:body>", DRAWING_NS),
        "word/_rels/document.xml.rels": rels(rel_items),
    }
    out.update(parts or {})
    # The header and comments only when the carrier has them.
    known = "".join('<Relationship Id="%s" Type="%s/%s" Target="%s"/>' % (i, REL, t, target)
                    for i, t, target, _ in rel_items[:2] if "word/" + target not in out)
    out["word/_rels/document.xml.rels"] = out["word/_rels/document.xml.rels"].replace(known, "") if known else \
        out["word/_rels/document.xml.rels"]
    return out


def values(sep=" ", name_form=None, latin=LATIN, hamza=HAMZA, phone_sep=None):
    """The body's paragraphs holding every value, the name written as given."""
    phone_sep = sep if phone_sep is None else phone_sep
    name = name_form if name_form is not None else r(NAME.replace(" ", sep))
    return (p(r("Client: "), name) + p(r("\u0627\u0644\u0639\u0645\u064a\u0644: " + ARABIC.replace(" ", sep))) +
            p(r("\u0627\u0644\u062c\u0648\u0627\u0644: " + PHONE[:3] + phone_sep + PHONE[3:6] + phone_sep + PHONE[6:])) +
            p(r("Witness: " + latin)) + p(r("\u0627\u0644\u0634\u0627\u0647\u062f: " + hamza)))


def header_and_comments(inner):
    return {
        "word/header1.xml": part("w:hdr", inner),
        "word/comments.xml": part("w:comments", '<w:comment w:id="0" w:author="x">' + inner + "</w:comment>"),
    }


def field(instruction, shown):
    """A complex field: its code, then the text it shows."""
    return ('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve">%s</w:instrText></w:r>'
            '<w:r><w:fldChar w:fldCharType="separate"/></w:r>%s<w:r><w:fldChar w:fldCharType="end"/></w:r>'
            % (instruction, shown))


def revision(kind, rid, inner):
    return '<w:%s w:id="%d" w:author="%s" w:date="2024-01-15T10:00:00Z">%s</w:%s>' % (kind, rid, AUTHOR, inner, kind)


def deleted(text):
    return '<w:r><w:delText xml:space="preserve">%s</w:delText></w:r>' % text


# The parts around the body, each written as its producer writes it.
def header_part(inner):
    return part("w:hdr", inner)


def footer_part(inner):
    return part("w:ftr", inner)


def notes_part(kind, inner):
    return part("w:%ss" % kind,
                '<w:%s w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:%s>'
                '<w:%s w:id="1">%s</w:%s>' % (kind, kind, kind, inner, kind))


def comments_part(inner, author=AUTHOR, initials="\u0633.\u0642"):
    return part("w:comments", '<w:comment w:id="0" w:author="%s" w:date="2024-01-15T10:00:00Z" w:initials="%s">%s'
                "</w:comment>" % (author, initials, inner))


def outside_the_body():
    """One carrier per part around the body holding values nowhere else."""
    letterhead = (p(r("\u0627\u0644\u0631\u0642\u0645 \u0627\u0644\u0636\u0631\u064a\u0628\u064a " + VAT)) +
                  p(r("\u062c\u0648\u0627\u0644 "), r(MOBILE), r(" - " + EMAIL)) +
                  p(r("\u0627\u0644\u0622\u064a\u0628\u0627\u0646: " + IBAN)) +
                  p(r("\u0623\u0639\u062f \u0627\u0644\u062a\u0642\u0631\u064a\u0631: \u062f. " + PREPARER)))
    body = p(r("\u062a\u0642\u0631\u064a\u0631 \u0627\u0644\u0641\u062d\u0635"))
    reference = {"footnote": "<w:r><w:footnoteReference w:id=\"1\"/></w:r>",
                 "endnote": "<w:r><w:endnoteReference w:id=\"1\"/></w:r>",
                 "comment": "<w:r><w:commentReference w:id=\"0\"/></w:r>"}
    kinds = {
        "header": ({"word/header1.xml": header_part(letterhead)}, []),
        "footer": ({"word/footer1.xml": footer_part(letterhead)}, [("rIdF", "footer", "footer1.xml", False)]),
        "footnote": ({"word/footnotes.xml": notes_part("footnote", letterhead)},
                     [("rIdN", "footnotes", "footnotes.xml", False)]),
        "endnote": ({"word/endnotes.xml": notes_part("endnote", letterhead)},
                    [("rIdE", "endnotes", "endnotes.xml", False)]),
        "comment": ({"word/comments.xml": comments_part(letterhead)}, []),
    }
    values = [VAT, MOBILE, EMAIL, IBAN, PREPARER]
    return [("only-in-" + kind, body[:-len("</w:p>")] + reference.get(kind, "") + "</w:p>", parts, doc_rels, values)
            for kind, (parts, doc_rels) in kinds.items()]


# Pictures and packages for the carriers of what a page shows beside the body.

CHART_NS = "http://schemas.openxmlformats.org/drawingml/2006/chart"
DML_NS = "http://schemas.openxmlformats.org/drawingml/2006/main"
DOCX_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"


def emf(lines):
    """An EMF picture drawing each text with ExtTextOutW, one line each."""
    records = []
    for i, text in enumerate(lines):
        data = text.encode("utf-16-le")
        data += b"\0" * (-len(data) % 4)
        size = 76 + len(data)
        records.append(struct.pack("<II4iIffiiIII4iI", 84, size, 0, 0, 100, 100, 1, 0.0, 0.0, 10, 20 * i + 10,
                                   len(text), 76, 0, 0, 0, 100, 100, 0) + data)
    eof = struct.pack("<IIIII", 14, 20, 0, 16, 20)
    body = b"".join(records) + eof
    header = struct.pack("<II4i4iIIIIHHIIIiiii", 1, 88, 0, 0, 100, 100, 0, 0, 2646, 2646, 0x464D4520, 0x10000,
                         88 + len(body), 2 + len(records), 1, 0, 0, 0, 0, 1024, 768, 320, 240)
    return header + body


def wmf(lines):
    """A WMF picture drawing each (Latin-1) text with TextOut."""
    records = b""
    for i, text in enumerate(lines):
        data = text.encode("latin-1")
        data += b"\0" * (len(data) % 2)
        words = (6 + 2 + len(data) + 4) // 2
        records += struct.pack("<IHH", words, 0x0521, len(text)) + data + struct.pack("<hh", 20 * i + 10, 10)
    records += struct.pack("<IH", 3, 0)
    words = (18 + len(records)) // 2
    return struct.pack("<HHHIHIH", 1, 9, 0x300, words, 0, 64, 0) + records


def zipped(parts):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for entry, data in parts.items():
            z.writestr(entry, data.encode("utf-8") if isinstance(data, str) else data)
    return out.getvalue()


def chart_part(title, series, categories, axis):
    def cache(values):
        return ('<c:strCache><c:ptCount val="%d"/>' % len(values) +
                "".join('<c:pt idx="%d"><c:v>%s</c:v></c:pt>' % kv for kv in enumerate(values)) + "</c:strCache>")

    def rich(text):
        return '<c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>%s</a:t></a:r></a:p></c:rich></c:tx>' % text
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<c:chartSpace xmlns:c="%s" xmlns:a="%s" xmlns:r="%s"><c:chart><c:title>%s</c:title><c:plotArea>'
            "<c:barChart><c:ser><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f>%s</c:strRef></c:tx>"
            "<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$3</c:f>%s</c:strRef></c:cat>"
            '<c:val><c:numRef><c:f>Sheet1!$B$2:$B$3</c:f><c:numCache><c:ptCount val="2"/>'
            '<c:pt idx="0"><c:v>5</c:v></c:pt><c:pt idx="1"><c:v>7</c:v></c:pt></c:numCache></c:numRef></c:val>'
            '</c:ser></c:barChart><c:valAx><c:title>%s</c:title></c:valAx></c:plotArea></c:chart>'
            '<c:externalData r:id="rId1"><c:autoUpdate val="0"/></c:externalData></c:chartSpace>'
            % (CHART_NS, DML_NS, R, rich(title), cache([series]), cache(categories), rich(axis)))


def workbook(values):
    strings = "".join("<si><t>%s</t></si>" % v for v in values)
    return zipped({"[Content_Types].xml": content_types([], []),
                   "xl/sharedStrings.xml": '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                                           + strings + "</sst>"})


def smartart_part(texts):
    pts = "".join('<dgm:pt modelId="{%d}"><dgm:t><a:bodyPr/><a:p><a:r><a:t>%s</a:t></a:r></a:p></dgm:t></dgm:pt>'
                  % (i, t) for i, t in enumerate(texts))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<dgm:dataModel xmlns:dgm='
            '"http://schemas.openxmlformats.org/drawingml/2006/diagram" xmlns:a="%s"><dgm:ptLst>%s</dgm:ptLst>'
            "</dgm:dataModel>" % (DML_NS, pts))


def smartart_drawing(texts):
    shapes = "".join('<dsp:sp><dsp:txBody><a:p><a:r><a:t>%s</a:t></a:r></a:p></dsp:txBody></dsp:sp>' % t for t in texts)
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<dsp:drawing xmlns:dsp='
            '"http://schemas.microsoft.com/office/drawing/2008/diagram" xmlns:a="%s"><dsp:spTree>%s</dsp:spTree>'
            "</dsp:drawing>" % (DML_NS, shapes))


def numbering_part(labels):
    levels = "".join('<w:lvl w:ilvl="%d"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%s"/></w:lvl>'
                     % kv for kv in enumerate(labels))
    return part("w:numbering", '<w:abstractNum w:abstractNumId="0">%s</w:abstractNum>'
                '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>' % levels)


def numbered(text, level=0):
    return ('<w:p><w:pPr><w:numPr><w:ilvl w:val="%d"/><w:numId w:val="1"/></w:numPr></w:pPr>%s</w:p>'
            % (level, r(text)))


def carriers():
    nbsp = values("&#xA0;")
    blanks = values("  ")
    tab_name = r("Faisal") + "<w:r><w:tab/></w:r>" + r("Al-Dosari")
    tab = values(" ", tab_name) + p(r("\u0641\u064a\u0635\u0644") + "<w:r><w:tab/></w:r>" + r("\u0627\u0644\u062f\u0648\u0633\u0631\u064a"))
    brk = values(" ", '<w:r><w:t>Faisal</w:t><w:br/><w:t>Al-Dosari</w:t></w:r>')
    decomposed_latin = "Jose\u0301 Nu\u0301n\u0303ez"
    decomposed_hamza = "\u0627\u0654\u062d\u0645\u062f \u0627\u0644\u0639\u0646\u0632\u064a"
    decomposed = values(" ", None, decomposed_latin, decomposed_hamza)
    plain = values(" ", phone_sep="")  # the phone as the other entries write it
    all_values_html = ("<html><body><p title=\"%s\">%s&nbsp;%s</p><p>%s</p><p>%s</p><p>%s</p>"
                       "<p>Jos&eacute; N&uacute;&ntilde;ez</p></body></html>"
                       % (NAME, PHONE, ARABIC, NAME.replace(" ", "&nbsp;"), decomposed_latin, HAMZA))
    alt = '<w:altChunk r:id="rIdA"/>'
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><title>%s</title>'
           "<desc>%s</desc><text x=\"0\" y=\"5\">%s</text></svg>" % (NAME, ARABIC, PHONE))
    vml_inline = ('<w:p><w:r><w:pict><v:shape id="s1" alt="%s" o:title="%s" xmlns:o="urn:schemas-microsoft-com:office:office">'
                  "<v:textbox><w:txbxContent>%s</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>"
                  % (NAME, PHONE, p(r(ARABIC))))
    vml_part = ('<xml xmlns:v="urn:schemas-microsoft-com:vml"><v:shape alt="%s"><v:textbox><div>%s<br>%s</div>'
                "</v:textbox></v:shape></xml>" % (NAME, PHONE, ARABIC))
    image_name = "word/media/%s %s.png" % (NAME, PHONE)
    image_rel = ("rIdI", "image", urllib.parse.quote(image_name[len("word/"):]), False)
    drawing = p('<w:r><w:drawing><a:blip xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" r:embed="rIdI"/>'
                "</w:drawing></w:r>")
    mht = ("MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n"
           "Content-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
           + all_values_html + "\r\n--b--\r\n")
    txt = "%s\r\n%s\r\n%s\t%s\r\n" % (NAME.replace(" ", "\r\n  "), PHONE, ARABIC, HAMZA)
    chunks = {
        "html": ("afchunk.htm", all_values_html, ("htm", "text/html")),
        "txt": ("chunk1.txt", txt, ("txt", "text/plain")),
        "mht": ("afchunk.mht", mht, ("mht", "message/rfc822")),
    }

    out = []

    def add(name, body, mode, review=REVIEW, originals=ORIGINALS, imported=(), reviewed=(), gone=(), holds=(),
            dropped=(), pictured=(), **kw):
        out.append((name, carrier(body, **kw), {"mode": mode, "review": list(review), "originals": list(originals),
                                                 "imported": list(imported), "reviewed": list(reviewed),
                                                 "gone": list(gone), "holds": [list(h) for h in holds],
                                                 "dropped": list(dropped), "pictured": list(pictured)}))

    add("nbsp", nbsp, "inplace", parts=header_and_comments(nbsp))
    add("two-blanks", blanks, "inplace", parts=header_and_comments(blanks))
    add("tab", tab, "inplace", parts=header_and_comments(tab))
    add("decomposed", decomposed, "inplace", parts=header_and_comments(decomposed))
    add("break", brk, "inplace", parts=header_and_comments(brk))
    for kind, (file, text, default) in chunks.items():
        add("altchunk-" + kind, plain + alt, "inplace", parts=dict(header_and_comments(plain), **{"word/" + file: text}),
            doc_rels=[("rIdA", "aFChunk", file, False)], defaults=[default])
    add("svg", plain + p('<w:r><w:drawing><a:blip xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" r:embed="rIdS"/></w:drawing></w:r>'),
        "inplace", parts=dict(header_and_comments(plain), **{"word/media/image1.svg": svg}),
        doc_rels=[("rIdS", "image", "media/image1.svg", False)], defaults=[("svg", "image/svg+xml")])
    add("vml", plain + vml_inline, "inplace",
        parts=dict(header_and_comments(plain), **{"word/drawings/vmlDrawing1.vml": vml_part}),
        defaults=[("vml", "application/vnd.openxmlformats-officedocument.vmlDrawing")])
    add("entry-name", plain + drawing, "inplace", parts=dict(header_and_comments(plain), **{image_name: PNG}),
        doc_rels=[image_rel], defaults=[("png", "image/png")])
    everything = {"word/media/image1.svg": svg, "word/drawings/vmlDrawing1.vml": vml_part, image_name: PNG}
    everything.update({"word/" + f: t for f, t, _ in chunks.values()})
    add("everything", plain + nbsp + blanks + tab + decomposed + brk + alt + vml_inline + drawing, "inplace",
        parts=dict(header_and_comments(nbsp + tab + decomposed), **everything),
        doc_rels=[("rIdA", "aFChunk", "afchunk.htm", False), ("rIdS", "image", "media/image1.svg", False), image_rel],
        defaults=[d for _, _, d in chunks.values()] + [("svg", "image/svg+xml"), ("png", "image/png"),
                                                        ("vml", "application/vnd.openxmlformats-officedocument.vmlDrawing")])

    # Values only around the body: the rules find them, and the review adds
    # the name, once import reads them.
    for name, body, parts, doc_rels, found in outside_the_body():
        add(name, body, "inplace", review=[PREPARER], originals=found, imported=found, reviewed=found, parts=parts,
            doc_rels=doc_rels)

    # Tracked changes: a deletion inside a value and one beside the new
    # value, an insertion inside a name, text moved away, a deleted name;
    # every change and the comment by a named author with initials.
    tracked = (p(r("\u0627\u0644\u062c\u0648\u0627\u0644: 0551"), revision("del", 1, deleted("9")), r("234567")) +
               p(r("\u0627\u0644\u0647\u0627\u062a\u0641 \u0627\u0644\u062c\u062f\u064a\u062f: "),
                 revision("del", 2, deleted("0553332221")), revision("ins", 3, r("0561112223"))) +
               p(r("Client: Faisal "), revision("ins", 4, r("Al-")), r("Dosari")) +
               p(r("\u0627\u0644\u0648\u0643\u064a\u0644: "), revision("del", 5, deleted(DELETED_NAME)),
                 "<w:r><w:commentReference w:id=\"0\"/></w:r>") +
               p(revision("moveFrom", 6, r("\u0627\u0644\u0634\u0627\u0647\u062f: " + HAMZA))) +
               p(r("\u0645\u0644\u0627\u062d\u0638\u0629"),
                 revision("moveTo", 7, r("\u0627\u0644\u0634\u0627\u0647\u062f: " + HAMZA))))
    people = part("w15:people", '<w15:person w15:author="%s"><w15:presenceInfo w15:providerId="AD" '
                  'w15:userId="S-1-5-21-%s"/></w15:person>' % (AUTHOR, "1221663055"),
                  ' xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml"')
    add("tracked-changes", tracked, "inplace", review=[NAME, HAMZA],
        originals=["0551234567", "0561112223", "0553332221", DELETED_NAME, AUTHOR, "\u0633.\u0642", "1221663055", NAME,
                   HAMZA],
        gone=["<w:del ", "<w:moveFrom ", "w:delText"],
        parts={"word/comments.xml": comments_part(p(r("\u0631\u0627\u062c\u0639"))), "word/people.xml": people},
        doc_rels=[("rIdP", "people", "people.xml", False)])

    # Field codes and link targets around shown values, and a number in a
    # merge field's name.
    fields = (p(field(' HYPERLINK "tel:+966551234567" ', r(MOBILE))) +
              p(field(' HYPERLINK "mailto:%s" ' % EMAIL, r("\u0631\u0627\u0633\u0644\u0646\u064a"))) +
              p('<w:fldSimple w:instr=" HYPERLINK &quot;tel:+966551234568&quot; ">%s</w:fldSimple>'
                % r("\u0627\u062a\u0635\u0644")) +
              p('<w:fldSimple w:instr=" HYPERLINK &quot;mailto:omar.k@example.org?subject=%s&quot; ">%s</w:fldSimple>'
                % (urllib.parse.quote(NAME), r("mail"))) +
              p(field(" MERGEFIELD Mobile_0557654329 ", r("\u00abMobile\u00bb"))) +
              p('<w:hyperlink r:id="rIdT">%s</w:hyperlink>' % r("\u0627\u062a\u0635\u0644 \u0628\u0646\u0627")) +
              p(r("Client: " + NAME)))
    add("fields", fields, "inplace", review=[NAME],
        originals=["551234567", "551234568", EMAIL, "omar.k@example.org", "0557654329", NAME],
        doc_rels=[("rIdT", "hyperlink", "tel:+966551234567", True)])

    # Alt text and title of an image, in both places DrawingML keeps them.
    image = p('<w:r><w:drawing><wp:inline><wp:extent cx="9525" cy="9525"/>'
              '<wp:docPr id="1" name="Picture 1" descr="\u062c\u0648\u0627\u0644 \u0627\u0644\u0645\u0627\u0644\u0643 0557654321" title="\u0647\u0648\u064a\u0629 1221663055"/>'
              '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>'
              '<pic:nvPicPr><pic:cNvPr id="1" name="Picture 1" descr="owner sara.q@gmail.com" title="%s"/><pic:cNvPicPr/></pic:nvPicPr>'
              '<pic:blipFill><a:blip r:embed="rIdI"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>'
              "</wp:inline></w:drawing></w:r>" % NAME) + p(r("Client: " + NAME))
    add("alt-text", image, "inplace", review=[NAME], originals=["0557654321", "1221663055", EMAIL, NAME],
        parts={"word/media/image1.png": PNG}, doc_rels=[("rIdI", "image", "media/image1.png", False)],
        defaults=[("png", "image/png")])

    # An ordinary web link beside the values: the copy stays in place, the
    # link with it.
    link = p('<w:hyperlink r:id="rIdW">%s</w:hyperlink>'
             % r("\u0644\u0645\u0632\u064a\u062f \u0645\u0646 \u0627\u0644\u0645\u0639\u0644\u0648\u0645\u0627\u062a \u0627\u0636\u063a\u0637 \u0647\u0646\u0627"))
    add("web-link", plain + link, "inplace", doc_rels=[("rIdW", "hyperlink", "https://example.com/", True)],
        holds=[("word/document.xml", '<w:hyperlink r:id="rIdW">'),
               ("word/_rels/document.xml.rels", 'Id="rIdW"')])

    # A masked name spelt in the header with tatweel, in the footer with a
    # zero-width non-joiner and a soft hyphen, in a comment with bidi marks.
    kashida = MANAGER.replace("\u064a\u0635", "\u064a\u0640\u0640\u0640\u0635", 1)
    joined = MANAGER.replace("\u0635\u0644", "\u0635\u200c\u0644", 1).replace("\u062f\u0648", "\u062f\u0648\u00ad", 1)
    marked = "\u200f" + MANAGER.replace(" \u0627\u0644", "\u200e \u0627\u0644", 1)
    title = "\u0627\u0644\u0645\u062f\u064a\u0631: "
    add("invisible-characters", p(r(title + MANAGER)), "inplace", review=[MANAGER], originals=[MANAGER],
        imported=[kashida], parts={"word/header1.xml": header_part(p(r(title + kashida))),
                                   "word/footer1.xml": footer_part(p(r(joined))),
                                   "word/comments.xml": comments_part(p(r(marked)))},
        doc_rels=[("rIdF", "footer", "footer1.xml", False)])
    beside_the_body(add, plain)
    return out


# The values of the letterhead, for the parts beside the body.
FOUND = [VAT, MOBILE, EMAIL, IBAN, PREPARER]
OWNER = "\u0639\u0628\u062f\u0627\u0644\u0631\u062d\u0645\u0646 \u0627\u0644\u0634\u0645\u0631\u064a"  # عبدالرحمن الشمري
WITNESS = "Khalid Al-Harbi"
SECOND_PHONE = "0553219876"
HOME = "faisal.aldosari"  # the author's home folder name


def beside_the_body(add, plain):
    """Carriers of what a page shows beside the body, and what only its copy holds."""
    body = p(r("\u062a\u0642\u0631\u064a\u0631 \u0627\u0644\u0641\u062d\u0635"))
    jawal = "\u062c\u0648\u0627\u0644 "

    # Values run together by a carriage return and an absolute tab.
    crtab = (p('<w:r><w:t>Client: ' + NAME + '</w:t><w:cr/><w:t>' + PHONE + '</w:t>'
               '<w:ptab w:relativeTo="margin" w:alignment="right" w:leader="none"/><w:t>' + EMAIL + "</w:t></w:r>") +
             p('<w:r><w:t>' + jawal + '</w:t><w:cr/><w:t>' + MOBILE + '</w:t><w:ptab w:relativeTo="margin" '
               'w:alignment="center" w:leader="none"/><w:t>' + VAT + "</w:t></w:r>"))
    add("carriage-return-and-absolute-tab", crtab, "inplace", review=[NAME], originals=[NAME, PHONE, EMAIL, MOBILE, VAT],
        imported=[PHONE, EMAIL, MOBILE, VAT], reviewed=[PHONE, EMAIL, MOBILE, VAT])

    # A chart: its title, axis title, series label and cached categories,
    # and the workbook behind it with the body's phone besides.
    chart_rels = rels([("rId1", "package", "../embeddings/Microsoft_Excel_Worksheet.xlsx", False)])
    chart_ref = ('<w:r><w:drawing><wp:inline><wp:extent cx="9525" cy="9525"/><wp:docPr id="2" name="Chart 1"/>'
                 '<a:graphic><a:graphicData uri="%s"><c:chart xmlns:c="%s" r:id="rIdCh"/></a:graphicData></a:graphic>'
                 "</wp:inline></w:drawing></w:r>" % (CHART_NS, CHART_NS))
    add("chart", plain + body[:-len("</w:p>")] + chart_ref + "</w:p>", "inplace", review=REVIEW + [PREPARER],
        originals=ORIGINALS + FOUND, imported=FOUND, reviewed=FOUND,
        dropped=["word/embeddings/Microsoft_Excel_Worksheet.xlsx"], gone=["externalData"],
        parts={"word/charts/chart1.xml": chart_part(PREPARER, jawal + MOBILE, [EMAIL, IBAN], VAT),
               "word/charts/_rels/chart1.xml.rels": chart_rels,
               "word/embeddings/Microsoft_Excel_Worksheet.xlsx": workbook([PHONE, MOBILE, EMAIL, IBAN, PREPARER])},
        doc_rels=[("rIdCh", "chart", "charts/chart1.xml", False)],
        defaults=[("xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")],
        overrides=[("/word/charts/chart1.xml", "application/vnd.openxmlformats-officedocument.drawingml.chart+xml")])

    # SmartArt: its data (what import reads) and the drawing Word caches of it.
    art = [PREPARER, jawal + MOBILE, EMAIL, IBAN, VAT]
    add("smartart", body, "inplace", review=[PREPARER], originals=FOUND, imported=FOUND, reviewed=FOUND,
        parts={"word/diagrams/data1.xml": smartart_part(art), "word/diagrams/drawing1.xml": smartart_drawing(art)},
        doc_rels=[("rIdD", "diagramData", "diagrams/data1.xml", False),
                  ("rIdDd", "diagramDrawing", "diagrams/drawing1.xml", False)])

    # Numbering labels with literal text around the level number.
    labels = ["%s %%1:" % PREPARER, jawal + MOBILE + " %1.%2", "%1)"]
    add("numbering", numbered("\u0627\u0644\u0628\u0646\u062f") + numbered("\u0641\u0642\u0631\u0629", 1), "inplace",
        review=[PREPARER], originals=[PREPARER, MOBILE], imported=[PREPARER, MOBILE], reviewed=[PREPARER, MOBILE],
        parts={"word/numbering.xml": numbering_part(labels)}, doc_rels=[("rIdNu", "numbering", "numbering.xml", False)])

    # altChunks that hold values nowhere else: HTML, a nested DOCX (with a
    # header of its own), and RTF, which import does not read.
    letter = "<html><body><p>%s</p><p>%s%s</p><p>%s &amp; %s</p></body></html>" % (PREPARER, jawal, MOBILE, EMAIL, IBAN)
    add("altchunk-html-only", body + '<w:altChunk r:id="rIdA"/>', "inplace", review=[PREPARER],
        originals=[PREPARER, MOBILE, EMAIL, IBAN], imported=[PREPARER, MOBILE, EMAIL, IBAN],
        reviewed=[PREPARER, MOBILE, EMAIL, IBAN], parts={"word/afchunk.htm": letter},
        doc_rels=[("rIdA", "aFChunk", "afchunk.htm", False)], defaults=[("htm", "text/html")])
    nested = zipped(carrier(p(r(OWNER)) + p(r(jawal + SECOND_PHONE)) + p(r(IBAN)),
                            parts={"word/header1.xml": header_part(p(r(EMAIL))),
                                   "word/comments.xml": comments_part(p(r(VAT)))}))
    add("altchunk-docx", body + '<w:altChunk r:id="rIdA"/>', "inplace", review=[OWNER],
        originals=[OWNER, SECOND_PHONE, IBAN, EMAIL, VAT, AUTHOR], imported=[OWNER, SECOND_PHONE, IBAN, EMAIL, VAT],
        reviewed=[OWNER, SECOND_PHONE, IBAN, EMAIL, VAT], parts={"word/afchunk.docx": nested},
        doc_rels=[("rIdA", "aFChunk", "afchunk.docx", False)], defaults=[("docx", DOCX_TYPE)])
    rtf = ("{\\rtf1\\ansi{\\fonttbl\\f0 Arial;}\\f0 %s\\par %s\\par %s\\par %s}" % (WITNESS, SECOND_PHONE, EMAIL, IBAN))
    add("altchunk-rtf", plain + '<w:altChunk r:id="rIdA"/>', "inplace", originals=ORIGINALS + [WITNESS, SECOND_PHONE,
        EMAIL, IBAN], dropped=["word/afchunk.rtf"], gone=["w:altChunk", "afchunk.rtf"],
        parts={"word/afchunk.rtf": rtf}, doc_rels=[("rIdA", "aFChunk", "afchunk.rtf", False)],
        defaults=[("rtf", "application/rtf")])

    # The page-1 thumbnail of the body's values, and pictures whose text
    # records hold values nowhere else.
    root_rels = rels([("rId1", "officeDocument", "word/document.xml", False)])
    root_rels = root_rels.replace("</Relationships>", '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/'
                                  'package/2006/relationships/metadata/thumbnail" Target="docProps/thumbnail.emf"/>'
                                  "</Relationships>")
    add("thumbnail", plain, "inplace", dropped=["docProps/thumbnail.emf"], gone=["thumbnail"],
        parts={"_rels/.rels": root_rels, "docProps/thumbnail.emf": emf([NAME, ARABIC, PHONE])},
        defaults=[("emf", "image/x-emf")])
    pictures = p('<w:r><w:drawing><a:blip xmlns:a="%s" r:embed="rIdE"/></w:drawing></w:r>'
                 '<w:r><w:drawing><a:blip xmlns:a="%s" r:embed="rIdW"/></w:drawing></w:r>' % (DML_NS, DML_NS))
    add("metafile-text", body + pictures, "inplace", review=[OWNER, WITNESS],
        originals=[OWNER, SECOND_PHONE, WITNESS, MOBILE], imported=[OWNER, SECOND_PHONE, WITNESS, MOBILE],
        reviewed=[OWNER, SECOND_PHONE, WITNESS, MOBILE], dropped=["word/media/image1.emf", "word/media/image2.wmf"],
        pictured=[OWNER, SECOND_PHONE, WITNESS, MOBILE],
        parts={"word/media/image1.emf": emf([OWNER, jawal + SECOND_PHONE]),
               "word/media/image2.wmf": wmf([WITNESS, "Tel " + MOBILE])},
        doc_rels=[("rIdE", "image", "media/image1.emf", False), ("rIdW", "image", "media/image2.wmf", False)],
        defaults=[("emf", "image/x-emf"), ("wmf", "image/x-wmf")])

    # Properties under another prefix; a template and a mail-merge source in
    # the author's home folder.
    core = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<cp:coreProperties xmlns:cp="http://schemas.'
            'openxmlformats.org/package/2006/metadata/core-properties" xmlns:d="http://purl.org/dc/elements/1.1/">'
            "<d:creator>%s</d:creator><d:title>%s</d:title><cp:lastModifiedBy>%s</cp:lastModifiedBy>"
            "</cp:coreProperties>" % (AUTHOR, MANAGER, HOME))
    source = "C:\\Users\\%s\\Documents\\clients.xlsx" % HOME
    settings = part("w:settings", '<w:attachedTemplate r:id="rIdT"/><w:mailMerge><w:mainDocumentType w:val="formLetters"/>'
                    '<w:dataType w:val="spreadsheet"/><w:connectString w:val="Provider=Microsoft.ACE.OLEDB.12.0;'
                    'Data Source=%s;"/><w:query w:val="SELECT * FROM `%s`"/><w:dataSource r:id="rIdM"/>'
                    "</w:mailMerge>" % (source, source))
    settings_rels = rels([("rIdT", "attachedTemplate", "file:///C:/Users/%s/AppData/Roaming/Templates/Letter.dotm" % HOME,
                           True), ("rIdM", "mailMergeSource", "file:///" + source.replace("\\", "/"), True)])
    add("properties-and-settings", plain, "inplace", originals=ORIGINALS + [AUTHOR, MANAGER, HOME],
        gone=["attachedTemplate", "mailMerge"],
        parts={"docProps/core.xml": core, "word/settings.xml": settings, "word/_rels/settings.xml.rels": settings_rels},
        doc_rels=[("rIdS", "settings", "settings.xml", False)],
        overrides=[("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml")])


def duplicate_entries(path):
    """A package whose second word/document.xml holds other values."""
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for entry, data in carrier(p(r("Client: " + NAME))).items():
                z.writestr(entry, data)
            z.writestr("word/document.xml", part("w:document", "<w:body>" + p(r(PHONE + " " + IBAN)) + "</w:body>"))


# The letter LibreOffice saved: its rules' values, its reviewed name, its
# deleted name and number and its author.
LIBREOFFICE = ("libreoffice-tracked-changes.docx", {
    "mode": "inplace", "review": [MANAGER],
    "originals": [MANAGER, "1221663055", "SA03 8000 0000 6080 1016 7519", VAT, "0112345678", "info@example-co.sa",
                  "0557654321", "0561112223", "0553332221", DELETED_NAME, AUTHOR],
    "imported": [VAT, "0112345678", "SA03 8000 0000 6080 1016 7519", "0557654321"],
    "reviewed": [VAT, "0112345678", "SA03 8000 0000 6080 1016 7519", "0557654321"],
    "gone": ["<w:del ", "w:delText"], "holds": [], "dropped": [], "pictured": []})


def make(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    manifest = []
    for name, parts, about in carriers():
        file = name + ".docx"
        with zipfile.ZipFile(os.path.join(out_dir, file), "w", zipfile.ZIP_DEFLATED) as z:
            for entry, data in parts.items():
                z.writestr(entry, data.encode("utf-8") if isinstance(data, str) else data)
        manifest.append(dict(file=file, **about))
    file, about = LIBREOFFICE
    shutil.copyfile(os.path.join(HERE, file), os.path.join(out_dir, file))
    manifest.append(dict(file=file, **about))
    duplicate_entries(os.path.join(out_dir, "duplicate-entries.docx"))
    with open(os.path.join(out_dir, "carriers.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=1)


def views(text):
    """The ways a reader may see a value in `text`."""
    forms = {"raw": text, "entities": html.unescape(text), "percent": urllib.parse.unquote(text)}
    out = {}
    forms.update({how + ",visible": INVISIBLE.sub("", t) for how, t in forms.items()})
    for how, t in forms.items():
        t = unicodedata.normalize("NFC", t)
        out[how] = t
        out[how + ",folded"] = re.sub(r"\s+", " ", t)
        out[how + ",no markup"] = re.sub(r"\s+", " ", re.sub(r"<[^>]*>", " ", t))
        out[how + ",no space"] = re.sub(r"\s+", "", re.sub(r"<[^>]*>", "", t))
    return out


def texts_of(data):
    """The entry's bytes read as UTF-8 and, for pictures' text records, as UTF-16 at either alignment."""
    out = [data.decode("utf-8", "replace")]
    if b"\0" in data:
        out += [data[k:len(data) - (len(data) - k) % 2].decode("utf-16-le", "replace") for k in (0, 1)]
    return out


def package_faults(label, z):
    """An XML entry that does not parse, a relationship to an entry that is not there, a name given twice."""
    names = [i.filename for i in z.infolist()]
    faults = [{"file": label, "entry": n, "error": "two entries of one name"} for n in sorted(set(names))
              if names.count(n) > 1]
    for name in names:
        if not (name.endswith(".xml") or name.endswith(".rels")):
            continue
        try:
            root = ET.fromstring(z.read(name))
        except ET.ParseError as e:
            faults.append({"file": label, "entry": name, "error": "does not parse: %s" % e})
            continue
        if not name.endswith(".rels"):
            continue
        folder = os.path.dirname(os.path.dirname(name))
        for rel in root:
            if rel.get("TargetMode") == "External":
                continue
            target = urllib.parse.unquote(rel.get("Target", ""))
            path = target[1:] if target.startswith("/") else os.path.normpath(os.path.join(folder, target))
            if path not in names:
                faults.append({"file": label, "entry": name, "error": "relationship to a missing entry: " + target})
    return faults


def check_zip(label, z, originals):
    findings = []
    bad = z.testzip()
    if bad is not None:
        findings.append({"file": label, "entry": bad, "error": "bad CRC"})
    findings += package_faults(label, z)
    for info in z.infolist():
        data = z.read(info)
        if data.startswith(b"PK\x03\x04"):
            with zipfile.ZipFile(io.BytesIO(data)) as inner:
                findings += check_zip(label + ": " + info.filename, inner, originals)
        for where, text in [("name", info.filename)] + [("bytes", t) for t in texts_of(data)]:
            seen = views(text)
            for original in originals:
                o = unicodedata.normalize("NFC", original)
                for how, t in seen.items():
                    needle = re.sub(r"\s+", "", o) if how.endswith("no space") else o
                    if needle in t:
                        findings.append({"file": label, "entry": info.filename, "in": where,
                                         "original": original, "read": how})
                        break
    return findings


def check(file, originals):
    with zipfile.ZipFile(file) as z:
        findings = check_zip(os.path.basename(file), z, originals)
    for f in findings:
        print(json.dumps(f, ensure_ascii=False))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        with open(sys.argv[2], encoding="utf-8") as f:
            for item in json.load(f):
                check(item["file"], item["originals"])
    else:
        sys.exit(__doc__)
