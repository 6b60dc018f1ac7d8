#!/usr/bin/env python3
"""DOCX carriers of personal values, and an independent check of masked copies.

  docx_carriers.py make OUT_DIR
      writes one DOCX per carrier into OUT_DIR and OUT_DIR/carriers.json:
      [{"file", "mode" ("inplace" or null: either), "review": [texts the
      reviewer adds], "originals": [values that no masked copy may hold],
      "imported": [texts import must read], "reviewed": [values the review
      must show: found by the rules or added by the reviewer],
      "gone": [markup no masked copy may hold], "holds": [[entry, text]
      that the masked copy still holds]}]
  docx_carriers.py check LIST.json
      for each {"file": FILE.docx, "originals": [...]} of the list, opens
      every entry with zipfile and prints one JSON line per original found
      in an entry's name or bytes, read in several ways (raw, entities
      resolved, NFC, white space folded or removed, markup removed,
      percent-decoded, characters a reader does not see removed); prints
      nothing for a clean file.

Each carrier holds the values in its body (where import reads them) and in
another place of the package: headers and comments, no-break spaces, tabs,
breaks, two blanks, decomposed letters, altChunk HTML, TXT and MHT, SVG,
VML, an entry name. Others hold values only where the review would not see
them unless import reads them (a header, a footer, a footnote, an endnote, a
comment), in tracked changes, in field codes and link targets, in an
image's alt text and title, or spelt with characters a reader does not see;
and one is the letter LibreOffice saved with tracked changes
(libreoffice-tracked-changes.docx, written by tracked_changes_odt.py).
"""
import html
import json
import os
import re
import shutil
import sys
import unicodedata
import urllib.parse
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

    def add(name, body, mode, review=REVIEW, originals=ORIGINALS, imported=(), reviewed=(), gone=(), holds=(), **kw):
        out.append((name, carrier(body, **kw), {"mode": mode, "review": list(review), "originals": list(originals),
                                                 "imported": list(imported), "reviewed": list(reviewed),
                                                 "gone": list(gone), "holds": [list(h) for h in holds]}))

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
    return out


# The letter LibreOffice saved: its rules' values, its reviewed name, its
# deleted name and number and its author.
LIBREOFFICE = ("libreoffice-tracked-changes.docx", {
    "mode": "inplace", "review": [MANAGER],
    "originals": [MANAGER, "1221663055", "SA03 8000 0000 6080 1016 7519", VAT, "0112345678", "info@example-co.sa",
                  "0557654321", "0561112223", "0553332221", DELETED_NAME, AUTHOR],
    "imported": [VAT, "0112345678", "SA03 8000 0000 6080 1016 7519", "0557654321"],
    "reviewed": [VAT, "0112345678", "SA03 8000 0000 6080 1016 7519", "0557654321"],
    "gone": ["<w:del ", "w:delText"], "holds": []})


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


def check(file, originals):
    findings = []
    with zipfile.ZipFile(file) as z:
        bad = z.testzip()
        if bad is not None:
            findings.append({"file": os.path.basename(file), "entry": bad, "error": "bad CRC"})
        for info in z.infolist():
            for where, text in (("name", info.filename), ("bytes", z.read(info).decode("utf-8", "replace"))):
                seen = views(text)
                for original in originals:
                    o = unicodedata.normalize("NFC", original)
                    for how, t in seen.items():
                        needle = re.sub(r"\s+", "", o) if how.endswith("no space") else o
                        if needle in t:
                            findings.append({"file": os.path.basename(file), "entry": info.filename, "in": where,
                                             "original": original, "read": how})
                            break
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
