#!/usr/bin/env python3
"""An Arabic letter with tracked changes, as LibreOffice saves it as DOCX.

  tracked_changes_odt.py OUT.odt
      writes the letter as an ODT: styles, a right-to-left body, a table, a
      footnote, a header, a footer, a comment, a deleted name and phone
      number (tracked deletions) and the new number (a tracked insertion),
      every change and the comment by a named author.

The committed libreoffice-tracked-changes.docx was made from it by
LibreOffice 7.4.7.2 (apt-get install --no-install-recommends
libreoffice-writer):

  python3 tracked_changes_odt.py /tmp/letter.odt
  soffice --headless --convert-to docx --outdir /tmp /tmp/letter.odt
  cp /tmp/letter.docx libreoffice-tracked-changes.docx

docx_carriers.py names the values it holds; CI reads the committed file
and needs neither tool.
"""
import sys
import zipfile

AUTHOR = "\u0633\u0627\u0631\u0629 \u0628\u0646\u062a \u0645\u062d\u0645\u062f \u0627\u0644\u0642\u062d\u0637\u0627\u0646\u064a"  # سارة بنت محمد القحطاني
CLIENT = "\u0641\u064a\u0635\u0644 \u0628\u0646 \u0633\u0639\u0648\u062f \u0627\u0644\u062f\u0648\u0633\u0631\u064a"  # فيصل بن سعود الدوسري
DELETED_NAME = "\u0646\u0627\u064a\u0641 \u0628\u0646 \u0639\u0628\u062f\u0627\u0644\u0644\u0647 \u0627\u0644\u0633\u0628\u064a\u0639\u064a"  # نايف بن عبدالله السبيعي
OLD_PHONE = "0553332221"
NEW_PHONE = "0561112223"
NATIONAL_ID = "1221663055"
IBAN = "SA03 8000 0000 6080 1016 7519"
VAT = "300000000000003"
LANDLINE = "0112345678"
EMAIL = "info@example-co.sa"
NOTE_PHONE = "0557654321"

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:dc="http://purl.org/dc/elements/1.1/" '
      'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" office:version="1.3"')


def change_info(date):
    return ("<office:change-info><dc:creator>%s</dc:creator><dc:date>%s</dc:date></office:change-info>"
            % (AUTHOR, date))


def content():
    rtl = 'text:style-name="RTL"'
    regions = (
        '<text:changed-region xml:id="ct1" text:id="ct1"><text:deletion>%s<text:p %s>%s</text:p>'
        "</text:deletion></text:changed-region>" % (change_info("2024-01-15T10:00:00"), rtl, DELETED_NAME) +
        '<text:changed-region xml:id="ct2" text:id="ct2"><text:deletion>%s<text:p %s>%s</text:p>'
        "</text:deletion></text:changed-region>" % (change_info("2024-01-15T10:01:00"), rtl, OLD_PHONE) +
        '<text:changed-region xml:id="ct3" text:id="ct3"><text:insertion>%s</text:insertion></text:changed-region>'
        % change_info("2024-01-15T10:01:00"))
    cell = '<table:table-cell office:value-type="string"><text:p %s>%%s</text:p></table:table-cell>' % rtl
    table = ('<table:table table:name="Client" table:style-name="Table"><table:table-column table:number-columns-repeated="2"/>'
             "<table:table-row>%s%s</table:table-row><table:table-row>%s%s</table:table-row></table:table>"
             % (cell % "\u0627\u0644\u0627\u0633\u0645", cell % CLIENT, cell % "\u0627\u0644\u0647\u0648\u064a\u0629",
                cell % NATIONAL_ID))
    body = (
        '<text:h text:style-name="Heading" text:outline-level="1">\u062e\u0637\u0627\u0628 \u062a\u0639\u0631\u064a\u0641</text:h>'
        '<text:p %s>\u0627\u0644\u0639\u0645\u064a\u0644: %s<text:note text:id="ftn1" text:note-class="footnote">'
        "<text:note-citation>1</text:note-citation><text:note-body><text:p>\u0627\u0644\u0622\u064a\u0628\u0627\u0646: %s</text:p>"
        "</text:note-body></text:note></text:p>" % (rtl, CLIENT, IBAN) +
        '<text:p %s>\u0627\u0644\u0648\u0643\u064a\u0644 \u0627\u0644\u0633\u0627\u0628\u0642: <text:change text:change-id="ct1"/>\u0644\u0627 \u064a\u0648\u062c\u062f</text:p>' % rtl +
        '<text:p %s>\u0627\u0644\u062c\u0648\u0627\u0644: <text:change text:change-id="ct2"/>'
        '<text:change-start text:change-id="ct3"/>%s<text:change-end text:change-id="ct3"/></text:p>' % (rtl, NEW_PHONE) +
        table +
        "<text:p %s><office:annotation><dc:creator>%s</dc:creator><dc:date>2024-01-15T10:02:00</dc:date>"
        "<text:p>\u0631\u0627\u062c\u0639 \u0627\u0644\u0631\u0642\u0645 %s</text:p></office:annotation>"
        "\u0645\u0644\u0627\u062d\u0638\u0629 \u0627\u0644\u0645\u0631\u0627\u062c\u0639\u0629</text:p>" % (rtl, AUTHOR, NOTE_PHONE))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content %s><office:automatic-styles>'
            '<style:style style:name="RTL" style:family="paragraph" style:parent-style-name="Standard">'
            '<style:paragraph-properties fo:text-align="end" style:writing-mode="rl-tb"/></style:style>'
            '<style:style style:name="Table" style:family="table"><style:table-properties style:width="12cm" '
            'table:align="right" style:writing-mode="rl-tb"/></style:style>'
            "</office:automatic-styles><office:body><office:text>"
            '<text:tracked-changes text:track-changes="true">%s</text:tracked-changes>%s'
            "</office:text></office:body></office:document-content>" % (NS, regions, body))


def styles():
    rtl = '<style:paragraph-properties fo:text-align="end" style:writing-mode="rl-tb"/>'
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-styles %s><office:styles>'
            '<style:style style:name="Standard" style:family="paragraph"><style:text-properties '
            'style:font-name-complex="DejaVu Sans" fo:font-size="11pt"/></style:style>'
            '<style:style style:name="Heading" style:family="paragraph" style:parent-style-name="Standard">%s'
            '<style:text-properties fo:font-size="16pt" fo:font-weight="bold" style:font-weight-complex="bold"/></style:style>'
            '<style:style style:name="Header" style:family="paragraph" style:parent-style-name="Standard">%s</style:style>'
            '<style:style style:name="Footer" style:family="paragraph" style:parent-style-name="Standard">%s</style:style>'
            "</office:styles><office:automatic-styles>"
            '<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" '
            'fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm" style:writing-mode="rl-tb"/>'
            '<style:header-style><style:header-footer-properties fo:min-height="0cm"/></style:header-style>'
            '<style:footer-style><style:header-footer-properties fo:min-height="0cm"/></style:footer-style></style:page-layout>'
            '</office:automatic-styles><office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">'
            '<style:header><text:p text:style-name="Header">\u0634\u0631\u0643\u0629 \u0627\u0644\u0645\u062b\u0627\u0644 \u0627\u0644\u062a\u062c\u0627\u0631\u064a\u0629 - \u0627\u0644\u0631\u0642\u0645 \u0627\u0644\u0636\u0631\u064a\u0628\u064a %s</text:p></style:header>'
            '<style:footer><text:p text:style-name="Footer">\u0647\u0627\u062a\u0641 %s - %s</text:p></style:footer>'
            "</style:master-page></office:master-styles></office:document-styles>" % (NS, rtl, rtl, rtl, VAT, LANDLINE, EMAIL))


def meta():
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document-meta %s><office:meta>'
            "<meta:initial-creator>%s</meta:initial-creator><dc:creator>%s</dc:creator>"
            "</office:meta></office:document-meta>" % (NS, AUTHOR, AUTHOR))


MANIFEST = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.3">'
            '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.text"/>'
            '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
            '<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>'
            '<manifest:file-entry manifest:full-path="meta.xml" manifest:media-type="text/xml"/>'
            "</manifest:manifest>")


def write(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text")
        for name, data in (("content.xml", content()), ("styles.xml", styles()), ("meta.xml", meta()),
                           ("META-INF/manifest.xml", MANIFEST)):
            z.writestr(name, data.encode("utf-8"), zipfile.ZIP_DEFLATED)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write(sys.argv[1])
