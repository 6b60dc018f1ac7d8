#!/usr/bin/env python3
"""The corpus of page layouts: Saudi forms as tables, columns and wrapped paragraphs.

  layout_source.py html  cells|prose ALIGN FONT OUT.html   for Chromium and WeasyPrint
  layout_source.py fodt  cells|prose ALIGN FONT OUT.fodt   for LibreOffice (flat ODT)
  layout_source.py tex   cells|prose ALIGN FONT OUT.tex    for XeLaTeX with polyglossia
  layout_source.py pango prose FONT OUT.txt                 paragraphs for pango-view
  layout_source.py jspdf cells|prose OUT.json               lines and boxes for jspdf_layout.js
  layout_source.py truth OUT.json NAME=KIND[:LAYER.txt] ...  the truth of every PDF made

Two documents, each one page:
- cells: a right-to-left table of customers whose IBAN and e-mail cells wrap
  (ALIGN sets every cell flush right, centred or flush left), and a table of
  bilingual keys ("Passport جواز السفر") and their values: a grouped IBAN, a
  date, a hyphenated phone, an e-mail;
- prose: a two-column section of tenants under a one-column title, then a
  transfer notice at three widths (a grouped IBAN, grouped phones and
  Arabic-Indic digit groups that wrap inside right-to-left paragraphs),
  right-to-left lines that begin with a Latin key word or end with an
  e-mail, and a footnote mark after a number.

The truth of a PDF is the values it holds (each must come back whole) and
its reading: one line per paragraph or table row, a row's cells in its
reading order joined by " | ". A recognised page's truth is what the
recognition's own text holds (LAYER.txt): only the values found whole there,
and that text as the reading.
"""
import json
import sys
from xml.sax.saxutils import escape

TITLE_CELLS = "كشف حسابات العملاء"
HEADER = ["الاسم", "رقم الهوية", "الجوال", "رقم الحساب", "البريد"]
CUSTOMERS = [
    ["فيصل بن سعود الدوسري", "1917400291", "050 093 5738", "SA69 1581 3984 9165 1564 7134",
     "faisal.dosari@example.com"],
    ["نورة بنت خالد العتيبي", "1427026966", "053 487 5846", "SA13 8086 7461 3477 2008 1495",
     "noura.otaibi@example.sa"],
    ["عبدالعزيز بن فهد القحطاني", "1088345671", "055 219 4407", "SA38 6592 4047 1853 0367 2219",
     "a.alqahtani@example.org"],
]
TITLE_KEYS = "بيانات الموظف"
KEYS = [
    ["Passport جواز السفر", "178972631"],
    ["Employee ID الرقم الوظيفي", "E66001"],
    ["IBAN الآيبان", "SA41 1584 5920 1734 6029 8815"],
    ["تاريخ الميلاد", "1994-11-28"],
    ["Mobile الجوال", "054-851-0066"],
    ["البريد الإلكتروني", "mariam.harbi@example.com"],
    ["رقم الإقامة", "2311860353"],
]

TITLE_PROSE = "بيانات المستأجرين"
TENANTS = [
    "المستأجر سارة عبدالرحمن الشهري هوية 2215802824 جوال 053 568 7068 وتاريخ بدء العقد 2024-03-01",
    "المستأجر تركي ناصر المطيري هوية 2383490485 جوال 050 517 0741 ويسدد الإيجار كل ستة أشهر",
    "المستأجر هند سلمان الزهراني هوية 2645245958 جوال 059 755 9641 وتاريخ بدء العقد 2023-10-15",
    "المستأجر ماجد فهد الغامدي هوية 2416951529 جوال 058 382 7548 ويسدد الإيجار كل شهر",
]
TRANSFER = ("يرجى التحويل إلى الآيبان SA85 0503 6426 2129 9722 0033 باسم المؤسسة، "
            "وللاستفسار الاتصال على الجوال 056 805 3964 أو على الرقم ٠٥٩ ٢٦٩ ٥٥٩٦ خلال أوقات الدوام.")
# Widths of the transfer notice, as shares of the text block.
WIDTHS = [0.62, 0.47, 0.36]
LINES = [
    "Mobile للتواصل +966 56 805 3964",
    "للاستفسارات يرجى مراسلة hr.support@example.sa",
    "IBAN الآيبان للموظف SA44 2000 0001 2345 6789 1234",
]
FOOTNOTED = "الرقم الضريبي للمنشأة 300457812900003."
FOOTNOTE = "حسب شهادة التسجيل في ضريبة القيمة المضافة"

VALUES = {
    "cells": [v for row in CUSTOMERS for v in row[1:]] + [row[1] for row in KEYS],
    "prose": ["2215802824", "053 568 7068", "2024-03-01", "2383490485", "050 517 0741", "2645245958",
              "059 755 9641", "2023-10-15", "2416951529", "058 382 7548"]
             + ["SA85 0503 6426 2129 9722 0033", "056 805 3964", "٠٥٩ ٢٦٩ ٥٥٩٦"] * len(WIDTHS)
             + ["+966 56 805 3964", "hr.support@example.sa", "SA44 2000 0001 2345 6789 1234", "300457812900003"],
}
# The transfer notice once (pango-view and the jsPDF page set it at one width).
VALUES["prose1"] = VALUES["prose"][:10] + VALUES["prose"][10:13] + VALUES["prose"][10 + 3 * len(WIDTHS):]


def reading(kind):
    if kind == "prose1":
        return [TITLE_PROSE] + TENANTS + [TRANSFER] + LINES + [FOOTNOTED + "¹", "¹ " + FOOTNOTE]
    if kind == "cells":
        rows = [TITLE_CELLS, " | ".join(HEADER)] + [" | ".join(r) for r in CUSTOMERS]
        return rows + [TITLE_KEYS] + [" | ".join(r) for r in KEYS]
    return [TITLE_PROSE] + TENANTS + [TRANSFER] * len(WIDTHS) + LINES + [FOOTNOTED + "¹", "¹ " + FOOTNOTE]


# ------------------------------------------------------------------ HTML

def html(kind, align, font):
    css = ('@page{size:A4;margin:2cm} body{font-family:"%s";font-size:11pt} h1{font-size:14pt;margin:0 0 8pt}'
           " table{border-collapse:collapse;margin-bottom:14pt} td,th{border:0.6pt solid #444;padding:2pt 4pt;"
           "text-align:%s;vertical-align:top;font-size:8pt;font-weight:normal} p{margin:0 0 8pt}"
           " .cols{column-count:2;column-gap:1.2cm} .cols p{break-inside:avoid}"
           " sup{font-size:7pt}" % (font, align))
    out = ['<!doctype html><html lang="ar" dir="rtl"><head><meta charset="utf-8"><style>%s</style></head><body>' % css]
    if kind == "cells":
        out.append("<h1>%s</h1>" % escape(TITLE_CELLS))
        # Narrow IBAN and e-mail columns, so that both wrap to two lines.
        out.append('<table style="width:13cm"><colgroup><col style="width:3.4cm"><col style="width:2cm">'
                   '<col style="width:2.1cm"><col style="width:2.6cm"><col style="width:2.3cm"></colgroup>')
        out.append("<tr>" + "".join("<th>%s</th>" % escape(h) for h in HEADER) + "</tr>")
        for row in CUSTOMERS:
            cells = [escape(c) for c in row]
            cells[4] = cells[4].replace("@", "@<wbr>")
            out.append("<tr>" + "".join("<td>%s</td>" % c for c in cells) + "</tr>")
        out.append("</table><h1>%s</h1>" % escape(TITLE_KEYS))
        out.append('<table style="width:10cm">')
        for key, value in KEYS:
            out.append('<tr><td style="width:4.5cm">%s</td><td>%s</td></tr>' % (escape(key), escape(value)))
        out.append("</table>")
    else:
        out.append("<h1>%s</h1><div class=\"cols\">" % escape(TITLE_PROSE))
        out.extend("<p>%s</p>" % escape(t) for t in TENANTS)
        out.append("</div>")
        for w in WIDTHS:
            out.append('<p style="width:%d%%">%s</p>' % (round(w * 100), escape(TRANSFER)))
        out.extend('<p>%s</p>' % escape(line) for line in LINES)
        out.append("<p>%s<sup>1</sup></p>" % escape(FOOTNOTED))
        out.append('<p style="font-size:8pt;border-top:0.5pt solid #444;width:40%%"><sup>1</sup> %s</p>'
                   % escape(FOOTNOTE))
    out.append("</body></html>")
    return "\n".join(out)


# ------------------------------------------------------------------ flat ODT

FODT_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="F" svg:font-family="'{font}'"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="paragraph">
  <style:paragraph-properties style:writing-mode="rl-tb"/>
  <style:text-properties style:font-name="F" style:font-name-complex="F" style:font-name-asian="F"
   fo:font-size="11pt" style:font-size-complex="11pt" fo:language="ar" fo:country="SA"
   style:language-complex="ar" style:country-complex="SA"/>
 </style:default-style>
 <style:style style:name="Standard" style:family="paragraph">
  <style:paragraph-properties fo:margin-bottom="0.2cm" fo:text-align="start" style:writing-mode="rl-tb"/>
 </style:style>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="PL"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"
  fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm"
  style:writing-mode="rl-tb"/></style:page-layout>
 <style:style style:name="H" style:family="paragraph" style:parent-style-name="Standard">
  <style:text-properties fo:font-size="14pt" style:font-size-complex="14pt"/></style:style>
 <style:style style:name="C" style:family="paragraph" style:parent-style-name="Standard">
  <style:paragraph-properties fo:margin-bottom="0cm" fo:text-align="{align}"/>
  <style:text-properties fo:font-size="8pt" style:font-size-complex="8pt"/></style:style>
 <style:style style:name="Note" style:family="paragraph" style:parent-style-name="Standard">
  <style:text-properties fo:font-size="8pt" style:font-size-complex="8pt"/></style:style>
 <style:style style:name="Sup" style:family="text"><style:text-properties style:text-position="super 58%"/></style:style>
 <style:style style:name="T" style:family="table"><style:table-properties style:width="{table_width}cm"
  table:align="right" style:writing-mode="rl-tb" fo:margin-bottom="0.4cm"/></style:style>
 <style:style style:name="TD" style:family="table-cell"><style:table-cell-properties fo:padding="0.06cm"
  fo:border="0.5pt solid #444444"/></style:style>
{columns}
 <style:style style:name="S2" style:family="section"><style:section-properties style:writing-mode="rl-tb">
  <style:columns fo:column-count="2" fo:column-gap="1.2cm"/></style:section-properties></style:style>
{widths}
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="PL"/></office:master-styles>
<office:body><office:text>
"""


def fodt(kind, align, font):
    def p(style, text):
        return '<text:p text:style-name="%s">%s</text:p>' % (style, escape(text))

    fo_align = {"right": "end", "center": "center", "left": "start"}[align]
    # In a right-to-left paragraph "start" is the right side.
    fo_align = {"end": "left", "center": "center", "start": "right"}[fo_align]
    columns, widths, body = [], [], []
    if kind == "cells":
        cust = [3.4, 2.0, 2.1, 2.6, 2.3]
        keys = [4.5, 5.5]
        for i, w in enumerate(cust):
            columns.append('<style:style style:name="A%d" style:family="table-column"><style:table-column-properties '
                           'style:column-width="%.2fcm"/></style:style>' % (i, w))
        for i, w in enumerate(keys):
            columns.append('<style:style style:name="B%d" style:family="table-column"><style:table-column-properties '
                           'style:column-width="%.2fcm"/></style:style>' % (i, w))
        table_width = sum(cust)
        body.append(p("H", TITLE_CELLS))
        body.append('<table:table table:name="customers" table:style-name="T">')
        body.extend('<table:table-column table:style-name="A%d"/>' % i for i in range(len(cust)))
        for row in [HEADER] + CUSTOMERS:
            body.append("<table:table-row>" + "".join(
                '<table:table-cell table:style-name="TD" office:value-type="string">%s</table:table-cell>' % p("C", c)
                for c in row) + "</table:table-row>")
        body.append("</table:table>")
        body.append(p("H", TITLE_KEYS))
        body.append('<table:table table:name="keys" table:style-name="TK">')
        body.extend('<table:table-column table:style-name="B%d"/>' % i for i in range(len(keys)))
        for row in KEYS:
            body.append("<table:table-row>" + "".join(
                '<table:table-cell table:style-name="TD" office:value-type="string">%s</table:table-cell>' % p("C", c)
                for c in row) + "</table:table-row>")
        body.append("</table:table>")
        columns.append('<style:style style:name="TK" style:family="table"><style:table-properties '
                       'style:width="%.2fcm" table:align="right" style:writing-mode="rl-tb"/></style:style>'
                       % sum(keys))
    else:
        table_width = 17
        body.append(p("H", TITLE_PROSE))
        body.append('<text:section text:style-name="S2" text:name="tenants">')
        body.extend(p("Standard", t) for t in TENANTS)
        body.append("</text:section>")
        for i, w in enumerate(WIDTHS):
            far = 17 * (1 - w)
            widths.append('<style:style style:name="W%d" style:family="paragraph" style:parent-style-name="Standard">'
                          '<style:paragraph-properties fo:margin-left="%.2fcm"/></style:style>' % (i, far))
            body.append(p("W%d" % i, TRANSFER))
        body.extend(p("Standard", line) for line in LINES)
        body.append('<text:p text:style-name="Standard">%s<text:span text:style-name="Sup">1</text:span></text:p>'
                    % escape(FOOTNOTED))
        body.append('<text:p text:style-name="Note"><text:span text:style-name="Sup">1</text:span> %s</text:p>'
                    % escape(FOOTNOTE))
    head = (FODT_HEAD.replace("{font}", font).replace("{align}", fo_align)
            .replace("{table_width}", "%.2f" % table_width).replace("{columns}", "\n".join(columns))
            .replace("{widths}", "\n".join(widths)))
    return head + "\n".join(body) + "\n</office:text></office:body></office:document>\n"


# ------------------------------------------------------------------ XeLaTeX

def tex_escape(text):
    return text.replace("\\", "\\textbackslash{}").replace("&", "\\&").replace("%", "\\%").replace(
        "#", "\\#").replace("_", "\\_")


def latin(text):
    """Latin words and values in an Arabic line set as left-to-right runs."""
    out, run = [], []
    def flush():
        if run:
            out.append("\\LR{%s}" % tex_escape(" ".join(run)))
            run.clear()
    for word in text.split(" "):
        is_latin = any(c.isascii() and c.isalnum() for c in word) and not any("\u0600" <= c <= "\u06ff" for c in word)
        if is_latin:
            run.append(word)
        else:
            flush()
            out.append(tex_escape(word))
    flush()
    return " ".join(out)


def tex(kind, align, font):
    ragged = {"right": "\\raggedleft", "center": "\\centering", "left": "\\raggedright"}[align]
    out = [r"\documentclass[11pt]{article}", r"\usepackage[a4paper,margin=2cm]{geometry}",
           r"\usepackage{fontspec}", r"\usepackage{polyglossia}", r"\usepackage{array}", r"\usepackage{multicol}",
           r"\setmainlanguage{arabic}", r"\setotherlanguage{english}",
           r"\newfontfamily\arabicfont[Script=Arabic]{%s}" % font, r"\setmainfont{DejaVu Sans}",
           r"\setlength{\parindent}{0pt}", r"\pagestyle{empty}",
           r"\newcolumntype{P}[1]{>{%s\arraybackslash}p{#1}}" % ragged,
           r"\begin{document}"]
    if kind == "cells":
        out.append(r"{\Large %s}\par\medskip" % TITLE_CELLS)
        out.append(r"{\footnotesize\begin{tabular}{|P{3.2cm}|P{1.9cm}|P{2cm}|P{2.4cm}|P{2.7cm}|}\hline")
        for row in [HEADER] + CUSTOMERS:
            cells = [latin(c).replace("@", "@\\allowbreak{}").replace(".", ".\\allowbreak{}") if "@" in c else latin(c)
                     for c in row]
            out.append(" & ".join(cells) + r" \\\hline")
        out.append(r"\end{tabular}}\par\bigskip")
        out.append(r"{\Large %s}\par\medskip" % TITLE_KEYS)
        out.append(r"{\footnotesize\begin{tabular}{|P{4.2cm}|P{5cm}|}\hline")
        for row in KEYS:
            out.append(" & ".join(latin(c) for c in row) + r" \\\hline")
        out.append(r"\end{tabular}}")
    else:
        out.append(r"{\Large %s}\par\medskip" % TITLE_PROSE)
        out.append(r"\begin{multicols}{2}")
        out.extend(latin(t) + r"\par\medskip" for t in TENANTS)
        out.append(r"\end{multicols}")
        for w in WIDTHS:
            out.append(r"\begin{minipage}{%.2f\textwidth}%s\end{minipage}\par\medskip" % (w, latin(TRANSFER)))
        out.extend(latin(line) + r"\par\smallskip" for line in LINES)
        out.append(latin(FOOTNOTED) + r"\textsuperscript{1}\par\bigskip")
        out.append(r"{\footnotesize\textsuperscript{1} %s}" % FOOTNOTE)
    out.append(r"\end{document}")
    return "\n".join(out) + "\n"


# ------------------------------------------------------------------ Pango, jsPDF

def pango(kind):
    assert kind == "prose"
    return "\n".join([TITLE_PROSE] + TENANTS + [TRANSFER] + LINES + [FOOTNOTED + "¹", "¹ " + FOOTNOTE]) + "\n"


def jspdf(kind):
    """Boxes in points from the top left: {text, x (right edge), y, size, align} and rules."""
    items, rules = [], []
    right = 595 - 57
    if kind == "cells":
        y = 80
        items.append({"text": TITLE_CELLS, "x": right, "y": y, "size": 14, "align": "right"})
        widths = [96, 57, 60, 74, 66]
        y += 16
        for row in [HEADER] + CUSTOMERS:
            # The IBAN after its third group and the e-mail after its "@" go to a second line.
            lines = []
            for i, cell in enumerate(row):
                if i == 3 and cell.startswith("SA"):
                    g = cell.split(" ")
                    lines.append([" ".join(g[:3]), " ".join(g[3:])])
                elif i == 4 and "@" in cell:
                    at = cell.index("@") + 1
                    lines.append([cell[:at], cell[at:]])
                else:
                    lines.append([cell])
            height = 11 * max(len(l) for l in lines) + 5
            x = right
            for w, cell_lines in zip(widths, lines):
                rules.append([x - w, y, w, height])
                for k, text in enumerate(cell_lines):
                    items.append({"text": text, "x": x - 3, "y": y + 10 + 11 * k, "size": 8, "align": "right"})
                x -= w
            y += height
        y += 30
        items.append({"text": TITLE_KEYS, "x": right, "y": y, "size": 14, "align": "right"})
        y += 8
        for key, value in KEYS:
            rules.append([right - 128, y, 128, 16])
            rules.append([right - 128 - 156, y, 156, 16])
            items.append({"text": key, "x": right - 3, "y": y + 11, "size": 8, "align": "right"})
            items.append({"text": value, "x": right - 131, "y": y + 11, "size": 8, "align": "right"})
            y += 16
    else:
        y = 80
        items.append({"text": TITLE_PROSE, "x": right, "y": y, "size": 14, "align": "right"})
        # Two columns, each tenant wrapped by hand after its ID.
        for i, t in enumerate(TENANTS):
            column_right = right if i < 2 else right - 250
            row = y + 24 + (i % 2) * 50
            cut = t.index(" جوال")
            items.append({"text": t[:cut], "x": column_right, "y": row, "size": 10, "align": "right"})
            items.append({"text": t[cut + 1:], "x": column_right, "y": row + 14, "size": 10, "align": "right"})
        y += 150
        cut = TRANSFER.index(" 2129")
        rest = TRANSFER.index(" أو على")
        for part in (TRANSFER[:cut], TRANSFER[cut + 1:rest], TRANSFER[rest + 1:]):
            items.append({"text": part, "x": right, "y": y, "size": 10, "align": "right"})
            y += 14
        y += 10
        for line in LINES + [FOOTNOTED]:
            items.append({"text": line, "x": right, "y": y, "size": 10, "align": "right"})
            y += 18
        items.append({"text": "1", "x": right - 200, "y": y - 22, "size": 6, "align": "right"})
        items.append({"text": "1 " + FOOTNOTE, "x": right, "y": y + 10, "size": 8, "align": "right"})
    return {"items": items, "rules": rules}


# ------------------------------------------------------------------ truth

# The shared cases (case-*.pdf, copied as they came): their values as the
# cases' notes give them; a recognised layer's are the values its own text
# holds whole.
CASES = {
    "case-rtl-table-cells-that-wrap": ["1917400291", "050 093 5738", "SA69 1581 3984 9165 1564 7134",
                                       "faisal.dosari@example.com", "1427026966", "053 487 5846",
                                       "SA13 8086 7461 3477 2008 1495", "noura.otaibi@example.sa"],
    "case-two-columns": ["2215802824", "053 568 7068", "2383490485", "050 517 0741", "2645245958", "059 755 9641",
                         "2416951529", "058 382 7548"],
    "case-wrapped-iban-in-arabic-paragraphs": ["SA85 0503 6426 2129 9722 0033"] * 16,
}
LAYER_VALUE = (r"\(011\) \d{3} \d{4}|\+966 \d{2} \d{3} \d{4}|\b0\d{2} \d{3} \d{4}\b|SA\d{2}(?: \d{4}){5}"
               r"|\b\d{10}\b|\b3\d{13}3\b|[\w.]+@[\w.]+\.[a-z]+")


def folded(text):
    return " ".join(text.split())


def truth(out, specs):
    docs = []
    for spec in specs:
        name, _, rest = spec.partition("=")
        kind, _, layer = rest.partition(":")
        values, lines = (VALUES[kind], reading(kind)) if kind != "case" else ([], [])
        entry = {"pdf": name + ".pdf", "kind": kind}
        if kind == "case" and layer:
            import re
            with open(layer, encoding="utf-8") as f:
                text = f.read()
            entry["values"] = re.findall(LAYER_VALUE, text)
            entry["reading"] = [line for line in text.splitlines() if line.strip()]
        elif kind == "case":
            entry["values"] = CASES[name]
            entry["reading"] = []
        elif layer:
            with open(layer, encoding="utf-8") as f:
                text = f.read()
            held = folded(text)
            entry["values"] = [v for v in values if v in held]
            entry["values_misread"] = [v for v in values if v not in held]
            entry["reading"] = [line for line in text.splitlines() if line.strip()]
        else:
            entry["values"] = values
            entry["reading"] = lines
        docs.append(entry)
    with open(out, "w", encoding="utf-8") as f:
        json.dump({"documents": docs}, f, ensure_ascii=False, indent=1)
        f.write("\n")


def main(argv):
    what = argv[1]
    if what == "truth":
        truth(argv[2], argv[3:])
        return
    if what == "html":
        text = html(argv[2], argv[3], argv[4])
    elif what == "fodt":
        text = fodt(argv[2], argv[3], argv[4])
    elif what == "tex":
        text = tex(argv[2], argv[3], argv[4])
    elif what == "pango":
        text = pango(argv[2])
    elif what == "jspdf":
        text = json.dumps(jspdf(argv[2]), ensure_ascii=False)
    else:
        raise SystemExit(__doc__)
    with open(argv[-1], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
