#!/usr/bin/env python3
"""DOCX carriers of personal values, and an independent check of masked copies.

  docx_carriers.py make OUT_DIR
      writes one DOCX per carrier into OUT_DIR and OUT_DIR/carriers.json:
      [{"file", "mode" ("inplace" or null: either), "review": [texts the
      reviewer adds], "originals": [values that no masked copy may hold]}]
  docx_carriers.py check FILE.docx ORIGINAL...
      opens every entry with zipfile and prints one JSON line per original
      found in an entry's name or bytes, read in several ways (raw, entities
      resolved, NFC, white space folded or removed, markup removed,
      percent-decoded); prints nothing for a clean file.

Each carrier holds the values in its body (where import reads them) and in
another place of the package: headers and comments, no-break spaces, tabs,
breaks, two blanks, decomposed letters, altChunk HTML, TXT and MHT, SVG,
VML, an entry name.
"""
import html
import json
import os
import re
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


def carrier(body, parts=None, doc_rels=None, defaults=None, overrides=None):
    """A package: the body, the parts given, and the package's own parts."""
    rel_items = [("rIdH", "header", "header1.xml", False), ("rIdC", "comments", "comments.xml", False)]
    rel_items += doc_rels or []
    out = {
        "[Content_Types].xml": content_types(defaults or [], overrides or []),
        "_rels/.rels": rels([("rId1", "officeDocument", "word/document.xml", False)]),
        "word/document.xml": part("w:document", "<w:body>" + body + "</w:body>", ' xmlns:v="urn:schemas-microsoft-com:vml"'),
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

    def add(name, body, mode, **kw):
        out.append((name, carrier(body, **kw), mode))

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
    return out


def make(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    manifest = []
    for name, parts, mode in carriers():
        file = name + ".docx"
        with zipfile.ZipFile(os.path.join(out_dir, file), "w", zipfile.ZIP_DEFLATED) as z:
            for entry, data in parts.items():
                z.writestr(entry, data.encode("utf-8") if isinstance(data, str) else data)
        manifest.append({"file": file, "mode": mode, "review": REVIEW, "originals": ORIGINALS})
    with open(os.path.join(out_dir, "carriers.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=1)


def views(text):
    """The ways a reader may see a value in `text`."""
    forms = {"raw": text, "entities": html.unescape(text), "percent": urllib.parse.unquote(text)}
    out = {}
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
            findings.append({"entry": bad, "error": "bad CRC"})
        for info in z.infolist():
            for where, text in (("name", info.filename), ("bytes", z.read(info).decode("utf-8", "replace"))):
                seen = views(text)
                for original in originals:
                    o = unicodedata.normalize("NFC", original)
                    for how, t in seen.items():
                        needle = re.sub(r"\s+", "", o) if how.endswith("no space") else o
                        if needle in t:
                            findings.append({"entry": info.filename, "in": where, "original": original, "read": how})
                            break
    for f in findings:
        print(json.dumps(f, ensure_ascii=False))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(__doc__)
