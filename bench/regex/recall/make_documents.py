#!/usr/bin/env python3
"""Writes the recall documents: realistic Saudi bank statements, employment
and lease contracts, tax invoices, medical reports, e-mails, visa forms and
salary certificates, in Arabic, English and both, each as TXT, DOCX and PDF,
with truth.json naming every value the built-in rules are meant to find.

Letterheads and footers go into the DOCX header and footer parts, as real
ones have them; the TXT and the PDF carry them as the first and last lines.
The PDF is printed by `chromium --headless --print-to-pdf` from an HTML page
of the same document (skipped, with a note, when chromium is missing).

Check digits are computed here, so every identifier is valid; the numbers
that are not personal data (amounts, invoice and transaction references,
quantities) are shaped so that no rule should claim them.

truth.json: [{"name", "kind", "language", "values": [{"category", "text",
"part", "claimed"}]}], part being "header", "body" or "footer"; "claimed":
false (left out otherwise) marks a personal value that no rule is meant to
find, such as a passport number under a column head.

Run: python3 bench/regex/recall/make_documents.py OUT_DIR [--no-pdf]
then: build/default/bench/regex/recall_bench OUT_DIR
"""
import html
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../apps/desktop/tests/regex/corpus"))
from check_digits import iban, luhn_ok, with_check  # noqa: E402

rng = random.Random(20251217)
AR = str.maketrans("0123456789", "٠١٢٣٤٥٦٧٨٩")


# ------------------------------------------------------------------ values
def digits(n):
    return "".join(str(rng.randrange(10)) for _ in range(n))


def saudi_id(first):
    return with_check(first + digits(8))


def card(prefix="4", length=16):
    return with_check(prefix + digits(length - len(prefix) - 1))


def iban_sa():
    return iban("SA", rng.choice(["80", "10", "20", "45", "05", "60"]) + digits(18))


def grouped(s, size=4, sep=" "):
    return sep.join(s[i:i + size] for i in range(0, len(s), size))


def vat():
    return "3" + digits(13) + "3"


def cr():
    while True:
        s = rng.choice(["1010", "4030", "2050", "5855", "4650", "1131", "7001"]) + digits(6)
        if not (s[0] in "12" and luhn_ok(s)):
            return s


def mobile():
    m = "05" + rng.choice("0345689") + digits(7)
    return rng.choice([m, f"{m[:3]} {m[3:6]} {m[6:]}", f"{m[:3]}-{m[3:6]}-{m[6:]}", f"{m[:3]} {m[3:]}"])


def mobile_intl():
    m = "5" + rng.choice("0345689") + digits(7)
    return rng.choice([f"+966 {m[:2]} {m[2:5]} {m[5:]}", f"+966{m}", f"00966{m}", f"+966-{m[:2]}-{m[2:5]}-{m[5:]}",
                       f"+966 (0) {m[:2]} {m[2:5]} {m[5:]}"])


def landline():
    area, number = "01" + rng.choice("1234567"), digits(7)
    return rng.choice([f"{area} {number[:3]} {number[3:]}", f"({area}) {number[:3]} {number[3:]}",
                       f"+966 {area[1:]} {number[:3]} {number[3:]}", f"{area}-{number}"])


def unified():
    return "9200 " + digits(5)


def amount(lo=100, hi=250000):
    v = rng.randrange(lo * 100, hi * 100)
    return f"{v // 100:,}.{v % 100:02d}"


def date_g():
    return f"{rng.randrange(1, 29):02d}/{rng.randrange(1, 13):02d}/{rng.choice([2023, 2024, 2025])}"


def date_h():
    return f"{rng.choice([1444, 1445, 1446])}/{rng.randrange(1, 13):02d}/{rng.randrange(1, 30):02d}"


def birth_date():
    return f"{rng.randrange(1, 29):02d}/{rng.randrange(1, 13):02d}/{rng.randrange(1965, 2002)}"


def time_of_day():
    return f"{rng.randrange(7, 21):02d}:{rng.choice(['00', '15', '30', '45'])}"


def ref12():
    # A 12-digit reference that no identifier rule takes: neither a national
    # number's shape nor a card's length.
    return rng.choice("789") + digits(11)


def passport():
    return rng.choice(["A", "K", "N", "P", "T"]) + digits(7)


def short_address(city):
    return city + rng.choice("ABDEHKMRST") + rng.choice("ABDEHKMRST") + digits(4)


AR_NAMES = ["عبدالله محمد القحطاني", "سارة خالد العتيبي", "فهد ناصر الدوسري", "نورة عبدالعزيز الشهري",
            "محمد سعد الغامدي", "ريم فيصل الحربي", "خالد إبراهيم الزهراني", "هيفاء تركي المطيري"]
EN_NAMES = ["Faisal Al-Otaibi", "Mohammed Rafiq", "Aisha Al-Harbi", "Rajesh Kumar", "Omar Al-Shehri",
            "Lina Haddad", "Ahmed Siddiqui", "Maha Al-Qahtani"]
# Arabic name, English name, the short address's first letters, the first
# digits of its postal codes.
CITIES = [("الرياض", "Riyadh", "RR", "11"), ("جدة", "Jeddah", "JE", "21"), ("الدمام", "Dammam", "DA", "32"),
          ("مكة المكرمة", "Makkah", "MK", "24"), ("الخبر", "Khobar", "KB", "34")]


def postal_code(city):
    return city[3] + digits(3)
DOMAINS = ["alnukhba.com.sa", "gulfsteel.sa", "riyadhcare.med.sa", "alrayan-est.com", "mail.com", "outlook.sa"]


# --------------------------------------------------------------- documents
class Doc:
    """A document: letterhead lines, body blocks, footer lines, and the truth.

    Body blocks are ("p", text) paragraphs, ("h", text) headings and
    ("t", rows) tables. Values are recorded as they are written: `v` returns
    its text so templates read as the document does.
    """

    # Values written in Arabic-Indic digits in the body of documents that use them.
    INDIC = {"NATIONAL_ID", "IQAMA", "PHONE", "DATE", "TIME", "PO_BOX", "POSTAL_CODE", "BANK_ACCOUNT", "MEDICAL_ID",
             "HEALTH_INSURANCE", "COURT_REFERENCE", "VAT_NUMBER", "CR_NUMBER"}

    def __init__(self, name, kind, language, indic=False):
        self.name, self.kind, self.language, self.indic = name, kind, language, indic
        self.rtl = language != "en"
        self.header, self.body, self.footer, self.values = [], [], [], []
        self._part = "body"

    def v(self, category, text, claimed=True):
        if self.indic and self._part == "body" and category in self.INDIC and text.isascii():
            text = text.translate(AR)
        value = {"category": category, "text": text, "part": self._part}
        if not claimed:
            value["claimed"] = False
        self.values.append(value)
        return text

    def part(self, part):
        self._part = part
        return self

    def p(self, text):
        self._add(("p", text))

    def h(self, text):
        self._add(("h", text))

    def table(self, rows):
        self._add(("t", rows))

    def _add(self, block):
        {"header": self.header, "body": self.body, "footer": self.footer}[self._part].append(block)

    def check(self):
        text = self.txt()
        for value in self.values:
            assert value["text"] in text, (self.name, value)


def letterhead(d, ar_name, en_name, city, phone_kind="landline"):
    """A company letterhead and footer: names, C.R., VAT, box, phones, web."""
    ar_city, en_city = city[0], city[1]
    postal = postal_code(city)
    d.part("header")
    box = str(rng.randrange(1000, 99999))
    phone = landline() if phone_kind == "landline" else unified()
    c, t = cr(), vat()
    if d.language == "en":
        d.p(en_name)
        d.p(f"C.R. No. {d.v('CR_NUMBER', c)} | VAT No. {d.v('VAT_NUMBER', t)}")
        d.p(f"P.O. Box {d.v('PO_BOX', box)}, {en_city} {d.v('POSTAL_CODE', postal)}, Kingdom of Saudi Arabia")
    else:
        d.p(f"{ar_name} | {en_name}")
        d.p(f"سجل تجاري رقم {d.v('CR_NUMBER', c)} - الرقم الضريبي {d.v('VAT_NUMBER', t)}")
        d.p(f"ص.ب {d.v('PO_BOX', box)} {ar_city} {d.v('POSTAL_CODE', postal)} - المملكة العربية السعودية")
    d.part("footer")
    domain = rng.choice(DOMAINS[:4])
    site = f"www.{domain}"
    mail = f"info@{domain}"
    if d.language == "en":
        d.p(f"Tel: {d.v('PHONE', phone)} | E-mail: {d.v('EMAIL', mail)} | {d.v('URL', site)}")
    else:
        d.p(f"هاتف: {d.v('PHONE', phone)} | البريد الإلكتروني: {d.v('EMAIL', mail)} | {d.v('URL', site)}")
    d.part("body")


def bank_statement(i, language):
    d = Doc(f"statement-{i:02d}-{language}", "bank statement", language, i == 4)
    city = rng.choice(CITIES)
    letterhead(d, "البنك العربي الوطني", "Arab National Bank", city, "unified")
    acct, sa, nid = digits(13), iban_sa(), saudi_id("1")
    name = rng.choice(AR_NAMES if language != "en" else EN_NAMES)
    start, end = date_g(), date_g()
    if language == "en":
        d.h("Account Statement")
        d.table([["Customer name", name], ["Account No.", d.v("BANK_ACCOUNT", acct)],
                 ["IBAN", d.v("IBAN", grouped(sa))], ["National ID No.", d.v("NATIONAL_ID", nid)],
                 ["Mobile", d.v("PHONE", mobile_intl())],
                 ["Period", f"{d.v('DATE', start)} - {d.v('DATE', end)}"]])
        head = ["Date", "Description", "Debit", "Credit", "Balance"]
        words = ["POS Purchase", "SADAD Bill Payment", "Salary Transfer", "ATM Withdrawal", "Online Transfer"]
    else:
        d.h("كشف حساب")
        d.table([["اسم العميل", name], ["رقم الحساب", d.v("BANK_ACCOUNT", acct)],
                 ["رقم الآيبان", d.v("IBAN", grouped(sa))], ["رقم الهوية", d.v("NATIONAL_ID", nid)],
                 ["رقم الجوال", d.v("PHONE", mobile())],
                 ["الفترة", f"من {d.v('DATE', start)} إلى {d.v('DATE', end)}"]])
        head = ["التاريخ", "الوصف", "مدين", "دائن", "الرصيد"]
        words = ["شراء عبر نقاط البيع", "سداد فاتورة", "حوالة راتب", "سحب نقدي", "حوالة إلكترونية"]
    rows = [head]
    for _ in range(rng.randrange(14, 30)):
        debit = rng.random() < 0.7
        rows.append([d.v("DATE", date_g()), f"{rng.choice(words)} {ref12()}", amount(10, 9000) if debit else "",
                     "" if debit else amount(1000, 40000), amount(1000, 300000)])
    d.table(rows)
    if language == "mixed":
        d.p(f"للاستفسار يرجى الاتصال على {d.v('PHONE', unified())} أو زيارة أقرب فرع. Statement generated on "
            f"{d.v('DATE', date_g())} at {d.v('TIME', time_of_day())}.")
    return d


def employment_contract(i, language):
    d = Doc(f"employment-{i:02d}-{language}", "employment contract", language, i == 4)
    city = rng.choice(CITIES)
    letterhead(d, "شركة النخبة للمقاولات المحدودة", "Al Nukhba Contracting Co. Ltd.", city)
    iq, pp, emp = saudi_id("2"), passport(), str(rng.randrange(10000, 99999))
    sa, mob = iban_sa(), mobile()
    mail = f"{rng.choice(['rajesh', 'omar', 'ahmed', 'lina'])}.{digits(2)}@{rng.choice(DOMAINS[4:])}"
    salary = amount(4000, 30000)
    if language == "en":
        d.h("Employment Contract")
        d.p(f"This contract is made on {d.v('DATE', date_g())} between Al Nukhba Contracting Co. Ltd. (the "
            f"\"Employer\") and Mr. {rng.choice(EN_NAMES)}, holder of Iqama No. {d.v('IQAMA', iq)} and Passport No. "
            f"{d.v('PASSPORT', pp)} (the \"Employee\").")
        d.p(f"1. The Employee shall work as a site engineer under Employee ID {d.v('EMPLOYEE_ID', emp)} starting "
            f"{d.v('DATE', date_g())}, for a probation period of ninety (90) days.")
        d.p(f"2. The basic monthly salary is SAR {salary}, with a housing allowance of SAR {amount(1000, 8000)} "
            f"and a transport allowance of SAR {amount(300, 1500)}.")
        d.p(f"3. Salaries are paid to IBAN {d.v('IBAN', sa)} on the 27th of each month.")
        d.p(f"4. Notices are sent to mobile {d.v('PHONE', mob)} or e-mail {d.v('EMAIL', mail)}.")
        d.p("5. Either party may end this contract with sixty (60) days written notice, as per Article 75.")
        dependants(d, ["Annex 1: Dependants", "Name", "Relation", "Iqama No.", "Date of birth", "Passport No."],
                   EN_NAMES, ["Wife", "Son", "Daughter"])
    else:
        d.h("عقد عمل")
        d.p(f"إنه في يوم {d.v('DATE', date_h())}هـ تم الاتفاق بين شركة النخبة للمقاولات المحدودة (الطرف الأول) "
            f"والسيد {rng.choice(AR_NAMES if language == 'ar' else EN_NAMES)} حامل الإقامة رقم {d.v('IQAMA', iq)} "
            f"وجواز السفر رقم {d.v('PASSPORT', pp)} (الطرف الثاني).")
        d.p(f"البند الأول: يعمل الطرف الثاني بوظيفة مهندس موقع، الرقم الوظيفي {d.v('EMPLOYEE_ID', emp)}، "
            f"اعتبارا من {d.v('DATE', date_g())} ولمدة تجربة تسعون يوما.")
        d.p(f"البند الثاني: الراتب الأساسي {salary} ريال شهريا، وبدل سكن {amount(1000, 8000)} ريال، "
            f"وبدل نقل {amount(300, 1500)} ريال.")
        d.p(f"البند الثالث: يودع الراتب في حساب الطرف الثاني رقم الآيبان {d.v('IBAN', grouped(sa))}.")
        if language == "mixed":
            d.p(f"Contact: mobile {d.v('PHONE', mob)}, e-mail {d.v('EMAIL', mail)}.")
        else:
            d.p(f"البند الرابع: ترسل الإشعارات إلى جوال الطرف الثاني {d.v('PHONE', mob)} أو بريده الإلكتروني "
                f"{d.v('EMAIL', mail)}.")
        d.p("البند الخامس: يحق لأي من الطرفين إنهاء العقد بإشعار كتابي قبل ستين يوما وفق المادة 75.")
        dependants(d, ["ملحق 1: المرافقون", "الاسم", "صلة القرابة", "رقم الإقامة", "تاريخ الميلاد", "رقم الجواز"],
                   AR_NAMES, ["زوجة", "ابن", "ابنة"])
    return d


def dependants(d, heads, names, relations):
    """A table of the employee's dependants: identifiers under column heads.

    No rule claims a passport number away from its key word, so those are
    recorded as personal values the rules do not claim.
    """
    d.h(heads[0])
    rows = [heads[1:]]
    for relation in relations:
        rows.append([rng.choice(names), relation, d.v("IQAMA", saudi_id("2")), d.v("DATE", birth_date()),
                     d.v("PASSPORT", passport(), claimed=False)])
    d.table(rows)


def lease_contract(i, language):
    d = Doc(f"lease-{i:02d}-{language}", "lease contract", language, i == 4)
    city = rng.choice(CITIES)
    ar_city, en_city, code = city[:3]
    postal = postal_code(city)
    letterhead(d, "مكتب الريان للعقارات", "Al Rayan Real Estate Office", city)
    lessor, lessee = saudi_id("1"), saudi_id(rng.choice("12"))
    lessee_cat = "NATIONAL_ID" if lessee[0] == "1" else "IQAMA"
    deed, building, extra = digits(12), digits(4), digits(4)
    addr = short_address(code)
    rent = amount(20000, 120000)
    if language == "en":
        d.h("Residential Lease Agreement")
        d.table([["Lessor", rng.choice(EN_NAMES)], ["National ID No.", d.v("NATIONAL_ID", lessor)],
                 ["Lessee", rng.choice(EN_NAMES)],
                 ["Iqama No." if lessee_cat == "IQAMA" else "National ID No.", d.v(lessee_cat, lessee)],
                 ["Lessee mobile", d.v("PHONE", mobile())]])
        d.p(f"The unit is in the building covered by title deed No. {d.v('COURT_REFERENCE', deed)}, "
            f"Building No. {d.v('NATIONAL_ADDRESS', building)}, Additional No. {d.v('NATIONAL_ADDRESS', extra)}, "
            f"{en_city} {d.v('POSTAL_CODE', postal)}; short address {d.v('NATIONAL_ADDRESS', addr)}.")
        d.p(f"The annual rent is SAR {rent}, paid in two instalments, the first on {d.v('DATE', date_g())}.")
        d.p("The lease runs for one (1) Gregorian year and renews unless either party objects 30 days ahead.")
    else:
        d.h("عقد إيجار وحدة سكنية")
        d.table([["المؤجر", rng.choice(AR_NAMES)], ["رقم الهوية", d.v("NATIONAL_ID", lessor)],
                 ["المستأجر", rng.choice(AR_NAMES)],
                 ["رقم الإقامة" if lessee_cat == "IQAMA" else "رقم الهوية", d.v(lessee_cat, lessee)],
                 ["جوال المستأجر", d.v("PHONE", mobile())]])
        d.p(f"تقع الوحدة في العقار المملوك بموجب صك الملكية رقم {d.v('COURT_REFERENCE', deed)}، رقم المبنى "
            f"{d.v('NATIONAL_ADDRESS', building)} الرقم الإضافي {d.v('NATIONAL_ADDRESS', extra)}، {ar_city} "
            f"{d.v('POSTAL_CODE', postal)}، العنوان المختصر {d.v('NATIONAL_ADDRESS', addr)}.")
        d.p(f"الأجرة السنوية {rent} ريال تدفع على دفعتين، الأولى في {d.v('DATE', date_h())}هـ.")
        if language == "mixed":
            d.p(f"Ejar contract registered on {d.v('DATE', date_g())}; the broker can be reached on "
                f"{d.v('PHONE', mobile_intl())}.")
        d.p("مدة العقد سنة هجرية واحدة تتجدد تلقائيا ما لم يخطر أحد الطرفين الآخر قبل ثلاثين يوما.")
    return d


def tax_invoice(i, language):
    d = Doc(f"invoice-{i:02d}-{language}", "tax invoice", language, i == 4)
    city = rng.choice(CITIES)
    letterhead(d, "مؤسسة الخليج للحديد", "Gulf Steel Est.", city)
    buyer_vat, buyer_cr = vat(), cr()
    number = f"INV-{rng.choice([2024, 2025])}-{digits(5)}"
    items = [("حديد تسليح 12 مم", "Rebar 12 mm"), ("أسمنت مقاوم", "Resistant cement"), ("شبك حديد", "Steel mesh"),
             ("أنابيب 4 بوصة", "4 inch pipes"), ("خدمة نقل", "Delivery service")]
    rows = []
    total = 0
    for ar_item, en_item in rng.sample(items, rng.randrange(3, 6)):
        qty, price = rng.randrange(1, 400), rng.randrange(5, 900)
        total += qty * price
        item = en_item if language == "en" else ar_item if language == "ar" else f"{ar_item} / {en_item}"
        rows.append([item, str(qty), f"{price:,}.00", f"{qty * price:,}.00"])
    tax = total * 15 // 100
    if language == "en":
        d.h("Tax Invoice")
        d.table([["Invoice No.", number], ["Issue date", d.v("DATE", date_g())],
                 ["Time", d.v("TIME", time_of_day())], ["Buyer", "Al Nukhba Contracting Co. Ltd."],
                 ["Buyer VAT No.", d.v("VAT_NUMBER", buyer_vat)], ["Buyer C.R. No.", d.v("CR_NUMBER", buyer_cr)]])
        d.table([["Item", "Qty", "Unit price", "Amount"]] + rows)
        d.p(f"Total excluding VAT: SAR {total:,}.00 | VAT 15%: SAR {tax:,}.00 | Total: SAR {total + tax:,}.00")
    else:
        d.h("فاتورة ضريبية" if language == "ar" else "فاتورة ضريبية Tax Invoice")
        d.table([["رقم الفاتورة", number], ["تاريخ الإصدار", d.v("DATE", date_g())],
                 ["وقت الإصدار", d.v("TIME", time_of_day())], ["المشتري", "شركة النخبة للمقاولات المحدودة"],
                 ["الرقم الضريبي للمشتري", d.v("VAT_NUMBER", grouped(buyer_vat, 3))],
                 ["السجل التجاري للمشتري", d.v("CR_NUMBER", buyer_cr)]])
        d.table([["الصنف", "الكمية", "سعر الوحدة", "المبلغ"]] + rows)
        d.p(f"الإجمالي غير شامل الضريبة: {total:,}.00 ريال | ضريبة القيمة المضافة 15%: {tax:,}.00 ريال | "
            f"الإجمالي: {total + tax:,}.00 ريال")
    return d


def medical_report(i, language):
    d = Doc(f"medical-{i:02d}-{language}", "medical report", language, i == 4)
    city = rng.choice(CITIES)
    letterhead(d, "مستشفى رعاية الرياض", "Riyadh Care Hospital", city, "unified")
    mrn, nid, policy = digits(7), saudi_id("1"), digits(8)
    if language == "en":
        d.h("Medical Report")
        d.table([["Patient name", rng.choice(EN_NAMES)], ["Medical Record No.", d.v("MEDICAL_ID", mrn)],
                 ["National ID", d.v("NATIONAL_ID", nid)], ["Date of birth", d.v("DATE", birth_date())],
                 ["Insurance Policy Number", d.v("HEALTH_INSURANCE", policy)],
                 ["Visit", f"{d.v('DATE', date_g())} {d.v('TIME', time_of_day())}"]])
        d.p("History: the patient presented with lower back pain for two weeks, no fever, blood pressure 130/85.")
        d.p("Findings: MRI of the lumbar spine shows a mild disc bulge at L4-L5 without nerve compression.")
        d.p(f"Plan: physiotherapy for 6 weeks and review in the clinic. For appointments call "
            f"{d.v('PHONE', mobile())}.")
    else:
        d.h("تقرير طبي")
        d.table([["اسم المريض", rng.choice(AR_NAMES)], ["رقم الملف الطبي", d.v("MEDICAL_ID", mrn)],
                 ["رقم الهوية", d.v("NATIONAL_ID", nid)], ["تاريخ الميلاد", d.v("DATE", birth_date())],
                 ["رقم وثيقة التأمين", d.v("HEALTH_INSURANCE", policy)],
                 ["تاريخ الزيارة", f"{d.v('DATE', date_g())} الساعة {d.v('TIME', time_of_day())}"]])
        d.p("التاريخ المرضي: يشكو المريض من ألم أسفل الظهر منذ أسبوعين، لا توجد حرارة، ضغط الدم 130/85.")
        d.p("النتائج: أظهر الرنين المغناطيسي للفقرات القطنية انتفاخا بسيطا في القرص بين الفقرتين L4-L5.")
        if language == "mixed":
            d.p(f"Diagnosis: lumbar disc bulge. Follow-up e-mail: {d.v('EMAIL', 'clinic@riyadhcare.med.sa')}.")
        d.p(f"الخطة: علاج طبيعي لمدة 6 أسابيع والمراجعة في العيادة، للمواعيد الاتصال على {d.v('PHONE', mobile())}.")
    return d


def email(i, language):
    d = Doc(f"email-{i:02d}-{language}", "e-mail", language, i == 4)
    sender = f"{rng.choice(['faisal', 'sara', 'omar', 'maha'])}.{rng.choice(['otaibi', 'harbi', 'shehri'])}@" \
             f"{rng.choice(DOMAINS)}"
    to = f"accounts@{rng.choice(DOMAINS[:4])}"
    sa, mob = iban_sa(), mobile_intl()
    d.p(f"From: {d.v('EMAIL', sender)}")
    d.p(f"To: {d.v('EMAIL', to)}")
    d.p(f"Date: {d.v('DATE', date_g())} {d.v('TIME', time_of_day())}")
    if language == "en":
        d.p("Subject: Refund of the security deposit")
        d.p("Dear team,")
        d.p(f"Please transfer the refund of SAR {amount(1000, 9000)} for booking {ref12()} to my account, IBAN "
            f"{d.v('IBAN', grouped(sa))}, held with Saudi National Bank.")
        d.p(f"My National ID is {d.v('NATIONAL_ID', saudi_id('1'))} in case you need to verify it.")
        d.p(f"If anything is missing, call me on {d.v('PHONE', mob)}.")
        d.p("Best regards,")
    else:
        d.p("الموضوع: استرداد مبلغ التأمين")
        d.p("السادة قسم الحسابات المحترمين،")
        d.p(f"أرجو تحويل مبلغ الاسترداد {amount(1000, 9000)} ريال للحجز رقم {ref12()} إلى حسابي رقم الآيبان "
            f"{d.v('IBAN', sa)} لدى البنك الأهلي السعودي.")
        d.p(f"ورقم هويتي الوطنية {d.v('NATIONAL_ID', saudi_id('1'))} للتحقق عند الحاجة.")
        if language == "mixed":
            d.p(f"For card payments use my card {d.v('PAYMENT_CARD', grouped(card('4')))} exp 08/27.")
        d.p(f"ولأي استفسار يمكنكم التواصل على الجوال {d.v('PHONE', mob)}.")
        d.p("مع خالص التحية،")
    d.p(rng.choice(EN_NAMES if language == "en" else AR_NAMES))
    return d


def visa_form(i, language):
    d = Doc(f"visa-{i:02d}-{language}", "visa form", language, i == 4)
    city = rng.choice(CITIES)
    ar_city, en_city = city[:2]
    postal = postal_code(city)
    letterhead(d, "مكتب الاستقدام الأول", "First Recruitment Office", city)
    pp, sponsor, box = passport(), saudi_id("1"), str(rng.randrange(100, 99999))
    if language == "en":
        d.h("Visit Visa Application")
        d.table([["Full name", rng.choice(EN_NAMES)], ["Nationality", rng.choice(["Indian", "Egyptian", "Jordanian"])],
                 ["Passport No.", d.v("PASSPORT", pp)], ["Date of birth", d.v("DATE", birth_date())],
                 ["Passport expiry", d.v("DATE", date_g())], ["Sponsor National ID", d.v("NATIONAL_ID", sponsor)],
                 ["Sponsor mobile", d.v("PHONE", mobile_intl())], ["E-mail", d.v("EMAIL", f"sponsor{digits(3)}@mail.com")],
                 ["Address", f"P.O. Box {d.v('PO_BOX', box)}, {en_city} {d.v('POSTAL_CODE', postal)}"]])
        d.p("I declare that the information above is true and complete. Fee paid: SAR 300.00.")
    else:
        d.h("طلب تأشيرة زيارة" if language == "ar" else "طلب تأشيرة زيارة / Visit Visa Application")
        d.table([["الاسم الكامل", rng.choice(AR_NAMES)], ["الجنسية", rng.choice(["مصري", "أردني", "سوداني"])],
                 ["رقم الجواز", d.v("PASSPORT", pp)], ["تاريخ الميلاد", d.v("DATE", birth_date())],
                 ["تاريخ انتهاء الجواز", d.v("DATE", date_g())], ["هوية الكفيل", d.v("NATIONAL_ID", sponsor)],
                 ["جوال الكفيل", d.v("PHONE", mobile())], ["البريد الإلكتروني", d.v("EMAIL", f"sponsor{digits(3)}@mail.com")],
                 ["العنوان", f"ص.ب {d.v('PO_BOX', box)} {ar_city} {d.v('POSTAL_CODE', postal)}"]])
        d.p("أقر بأن المعلومات المذكورة أعلاه صحيحة وكاملة. الرسوم المدفوعة: 300 ريال.")
    return d


def salary_certificate(i, language):
    d = Doc(f"salary-{i:02d}-{language}", "salary certificate", language, i == 4)
    city = rng.choice(CITIES)
    letterhead(d, "شركة الأفق للتقنية", "Al Ufuq Technology Co.", city)
    emp, sa = f"E-{rng.randrange(1000, 99999)}", iban_sa()
    ident = saudi_id(rng.choice("12"))
    cat = "NATIONAL_ID" if ident[0] == "1" else "IQAMA"
    basic, housing, transport = amount(5000, 30000), amount(1000, 9000), amount(300, 2000)
    if language == "en":
        d.h("Salary Certificate")
        d.p(f"We certify that Mr./Ms. {rng.choice(EN_NAMES)}, "
            f"{'National ID' if cat == 'NATIONAL_ID' else 'Iqama'} No. {d.v(cat, ident)}, Employee ID "
            f"{d.v('EMPLOYEE_ID', emp)}, has worked with us since {d.v('DATE', date_g())} and receives:")
        d.table([["Basic salary", basic], ["Housing allowance", housing], ["Transport allowance", transport]])
        d.p(f"The salary is paid to IBAN {d.v('IBAN', sa)}. This certificate was issued at the employee's request "
            f"on {d.v('DATE', date_g())} without any liability on the company.")
        d.p(f"HR department: {d.v('EMAIL', 'hr@alufuq.com.sa')}, {d.v('PHONE', landline())}")
    else:
        d.h("شهادة راتب" if language == "ar" else "شهادة راتب / Salary Certificate")
        d.p(f"تشهد شركة الأفق للتقنية بأن {rng.choice(AR_NAMES)}، "
            f"{'رقم الهوية' if cat == 'NATIONAL_ID' else 'رقم الإقامة'} {d.v(cat, ident)}، الرقم الوظيفي "
            f"{d.v('EMPLOYEE_ID', emp)}، يعمل لدينا منذ {d.v('DATE', date_g())} ويتقاضى الآتي:")
        d.table([["الراتب الأساسي", basic], ["بدل السكن", housing], ["بدل النقل", transport]])
        d.p(f"ويودع راتبه في الحساب رقم الآيبان {d.v('IBAN', grouped(sa))}، وقد أعطيت له هذه الشهادة بناء على "
            f"طلبه بتاريخ {d.v('DATE', date_h())}هـ دون أدنى مسؤولية على الشركة.")
        d.p(f"إدارة الموارد البشرية: {d.v('EMAIL', 'hr@alufuq.com.sa')} - {d.v('PHONE', landline())}")
    return d


def cut(value, at):
    """`value` with a line end after its character `at` (a hyphen, or the
    blank between two digit groups, which the line end then replaces)."""
    if value[at] == " ":
        return value[:at] + "\n" + value[at + 1:]
    return value[:at + 1] + "\n" + value[at + 1:]


def customs_declaration(i, language):
    """A customs declaration with narrow form lines, as a clearing agent's
    system prints it: values cut by a line end after a hyphen or between
    digit groups, an importer's registration after a bare "السجل", an
    earlier deed, a bilingual policy key, a mobile as recognised right-to-left
    text gives it, and tariff codes, which are no dates."""
    d = Doc(f"customs-{i:02d}-{language}", "customs declaration", language, i == 4)
    city = rng.choice(CITIES)
    letterhead(d, "مؤسسة الريان للتخليص الجمركي", "Al Rayan Customs Clearance", city)
    importer_cr, importer_vat, sa = cr(), vat(), iban_sa()
    m = "05" + rng.choice("0345689") + digits(7)
    phone = f"{m[:3]}-{m[3:6]}-{m[6:]}"
    agent = "5" + rng.choice("0345689") + digits(7)
    rtl_mobile = f"966+ {agent[:2]} {agent[2:5]} {agent[5:]}"
    hyphen_iban = "-".join(sa[k:k + 4] for k in range(0, 24, 4))
    spaced_iban = grouped(iban_sa())
    mail = f"{rng.choice(['clearance', 'ops', 'imports'])}@{rng.choice(['al-rayan', 'gulf-port', 'sea-link'])}.com.sa"
    site = f"https://track.{rng.choice(['al-rayan', 'gulf-port'])}.sa/declarations/{digits(6)}"
    deed, policy = "3101" + digits(8), digits(8)
    rows_ids = [(with_check("1" + digits(8)), "05" + rng.choice("0345689") + digits(7)) for _ in range(2)]
    hs = [("8471.30.00", "أجهزة حاسب محمولة", "Laptop computers"), ("8517.12.00", "هواتف محمولة", "Mobile phones"),
          ("7308.90.99", "هياكل حديدية", "Steel structures"), ("3004.90.10", "أدوية", "Medicines")]
    items = rng.sample(hs, 3)
    if language == "en":
        d.h("Customs Declaration")
        d.p(f"Importer C.R. No. {d.v('CR_NUMBER', importer_cr)}, VAT No. {d.v('VAT_NUMBER', importer_vat)}.")
        d.table([["HS code", "Description", "Value"]] + [[code, en, amount(1000, 90000)] for code, _, en in items])
        d.p(f"Clearing agent mobile {d.v('PHONE', cut(phone, 7))} (office hours).")
        d.p(f"Duties are paid from IBAN {d.v('IBAN', cut(hyphen_iban, 14))} of the importer.")
        d.p(f"Refunds go to IBAN {d.v('IBAN', cut(spaced_iban, 24))} within 30 days.")
        d.p(f"Send the documents to {d.v('EMAIL', cut(mail, mail.index('-')))} and track the file at "
            f"{d.v('URL', cut(site, site.index('-')))} daily.")
        d.p(f"Cargo insurance: Policy No. / رقم الوثيقة: {d.v('HEALTH_INSURANCE', policy)} with Tawuniya.")
        d.p(f"Warehouse lease under deed No. {d.v('COURT_REFERENCE', deed)} of the port authority.")
    else:
        d.h("بيان جمركي" if language == "ar" else "بيان جمركي / Customs Declaration")
        d.p(f"المستورد: شركة النخبة للتجارة، السجل {d.v('CR_NUMBER', importer_cr)} والضريبي "
            f"{d.v('VAT_NUMBER', importer_vat)}.")
        d.table([["البند الجمركي", "الوصف", "القيمة"]] + [[code, ar, amount(1000, 90000)] for code, ar, _ in items])
        d.p(f"جوال المخلص {d.v('PHONE', cut(phone, 7))} خلال أوقات الدوام.")
        d.p(f"وجوال المندوب كما قرأه نظام المسح {d.v('PHONE', rtl_mobile)} للتواصل.")
        d.p(f"تسدد الرسوم من الآيبان {d.v('IBAN', cut(hyphen_iban, 9))} الخاص بالمستورد.")
        d.p(f"ويعاد الفائض إلى الآيبان {d.v('IBAN', cut(spaced_iban, 19))} خلال ثلاثين يوما.")
        d.p(f"ترسل المستندات إلى {d.v('EMAIL', cut(mail, mail.index('-')))} ويتابع الملف على "
            f"{d.v('URL', cut(site, site.index('-')))} يوميا.")
        d.p(f"المستودع مملوك بموجب الصك السابق رقم {d.v('COURT_REFERENCE', deed)} لهيئة الموانئ.")
        d.p(f"تأمين الشحنة: Policy No. / رقم الوثيقة: {d.v('HEALTH_INSURANCE', policy)} لدى التعاونية.")
    # A list of agents: each line ends with a number and the next begins with
    # one, two values of two rows that stay two.
    d.p("\n".join(f"{d.v('PHONE', phone_n)} {d.v('NATIONAL_ID', nid)}" for nid, phone_n in rows_ids))
    if language == "mixed":
        d.p(f"Agent on duty: {d.v('PHONE', rtl_mobile)}.")
    return d


TEMPLATES = [bank_statement, employment_contract, lease_contract, tax_invoice, medical_report, email, visa_form,
             salary_certificate, customs_declaration]
LANGUAGES = ["ar", "en", "mixed", "ar"]


# --------------------------------------------------------------- renderers
def block_lines(blocks):
    for kind, content in blocks:
        if kind == "t":
            for row in content:
                yield "\t".join(row)
        else:
            yield content


def txt(d):
    parts = [list(block_lines(d.header)), list(block_lines(d.body)), list(block_lines(d.footer))]
    return "\n\n".join("\n".join(p) for p in parts if p) + "\n"


Doc.txt = txt


def xml_paragraph(text, rtl, bold=False):
    """A paragraph; a line end inside `text` is a line break (w:br), as a
    word processor writes a forced one."""
    ppr = "<w:pPr><w:bidi/></w:pPr>" if rtl else ""
    rpr = "<w:rPr>" + ("<w:b/>" if bold else "") + ("<w:rtl/>" if rtl else "") + "</w:rPr>"
    runs = "<w:br/>".join(f'<w:t xml:space="preserve">{html.escape(line, quote=False)}</w:t>'
                          for line in text.split("\n"))
    return f'<w:p>{ppr}<w:r>{rpr}{runs}</w:r></w:p>'


def xml_blocks(blocks, rtl):
    out = []
    for kind, content in blocks:
        if kind == "t":
            tblpr = "<w:tblPr><w:bidiVisual/></w:tblPr>" if rtl else "<w:tblPr/>"
            rows = "".join("<w:tr>" + "".join(f"<w:tc>{xml_paragraph(c, rtl)}</w:tc>" for c in row) + "</w:tr>"
                           for row in content)
            out.append(f"<w:tbl>{tblpr}{rows}</w:tbl>")
        else:
            out.append(xml_paragraph(content, rtl, kind == "h"))
    return "".join(out)


W_NS = ('xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')


def docx(d, path):
    rels = []
    refs = ""
    parts = {}
    for part, blocks in (("header", d.header), ("footer", d.footer)):
        if not blocks:
            continue
        rid = f"rId{len(rels) + 1}"
        rels.append(f'<Relationship Id="{rid}" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                    f'relationships/{part}" Target="{part}1.xml"/>')
        refs += f'<w:{part}Reference w:type="default" r:id="{rid}"/>'
        tag = "hdr" if part == "header" else "ftr"
        parts[f"word/{part}1.xml"] = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' \
                                     f'<w:{tag} {W_NS}>{xml_blocks(blocks, d.rtl)}</w:{tag}>'
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document {W_NS}><w:body>'
                f'{xml_blocks(d.body, d.rtl)}<w:sectPr>{refs}<w:pgSz w:w="11906" w:h="16838"/></w:sectPr>'
                f'</w:body></w:document>')
    overrides = "".join(
        f'<Override PartName="/word/{p}1.xml" ContentType="application/vnd.openxmlformats-officedocument.'
        f'wordprocessingml.{p}+xml"/>' for p in ("header", "footer") if f"word/{p}1.xml" in parts)
    content_types = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.'
        f'wordprocessingml.document.main+xml"/>{overrides}</Types>')
    package_rels = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'officeDocument" Target="word/document.xml"/></Relationships>')
    document_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                     '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                     f'{"".join(rels)}</Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", content_types)
        z.writestr("_rels/.rels", package_rels)
        z.writestr("word/document.xml", document)
        z.writestr("word/_rels/document.xml.rels", document_rels)
        for name, text in parts.items():
            z.writestr(name, text)


def html_blocks(blocks):
    out = []
    for kind, content in blocks:
        if kind == "t":
            rows = "".join("<tr>" + "".join(f"<td>{html.escape(c)}</td>" for c in row) + "</tr>" for row in content)
            out.append(f"<table>{rows}</table>")
        elif kind == "h":
            out.append(f"<h1>{html.escape(content)}</h1>")
        else:
            out.append("<p>" + "<br>".join(html.escape(line) for line in content.split("\n")) + "</p>")
    return "\n".join(out)


def html_page(d):
    direction = "rtl" if d.rtl else "ltr"
    return f"""<!DOCTYPE html><html lang="{'en' if not d.rtl else 'ar'}" dir="{direction}"><head><meta charset="utf-8">
<style>
@page {{ size: A4; margin: 18mm 16mm; }}
body {{ font-family: "Noto Naskh Arabic", "Amiri", "DejaVu Sans", sans-serif; font-size: 11pt; }}
.letterhead {{ border-bottom: 2px solid #1f4e79; padding-bottom: 6px; margin-bottom: 14px; color: #1f4e79; }}
.letterhead p {{ margin: 2px 0; }}
.footer {{ border-top: 1px solid #999; margin-top: 24px; padding-top: 6px; font-size: 9pt; color: #555; }}
table {{ border-collapse: collapse; margin: 8px 0; }}
td {{ border: 1px solid #bbb; padding: 3px 8px; }}
h1 {{ font-size: 15pt; }}
</style></head><body>
<div class="letterhead">{html_blocks(d.header)}</div>
{html_blocks(d.body)}
<div class="footer">{html_blocks(d.footer)}</div>
</body></html>
"""


def print_pdfs(docs, out):
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        print("chromium not found: no PDF written", file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as scratch:
        for d in docs:
            page = os.path.join(scratch, d.name + ".html")
            with open(page, "w", encoding="utf-8") as f:
                f.write(html_page(d))
            subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-pdf-header-footer",
                            f"--user-data-dir={scratch}/profile",
                            f"--print-to-pdf={os.path.join(out, d.name + '.pdf')}", "file://" + page],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        sys.exit(__doc__)
    out = args[0]
    os.makedirs(out, exist_ok=True)
    docs = []
    for t in TEMPLATES:
        for i, language in enumerate(LANGUAGES):
            d = t(i + 1, language)
            d.check()
            docs.append(d)
    for d in docs:
        with open(os.path.join(out, d.name + ".txt"), "w", encoding="utf-8") as f:
            f.write(d.txt())
        docx(d, os.path.join(out, d.name + ".docx"))
    if "--no-pdf" not in sys.argv:
        print_pdfs(docs, out)
    truth = [{"name": d.name, "kind": d.kind, "language": d.language, "values": d.values} for d in docs]
    with open(os.path.join(out, "truth.json"), "w", encoding="utf-8") as f:
        json.dump(truth, f, ensure_ascii=False, indent=1)
    print(f"{len(docs)} documents, {sum(len(d.values) for d in docs)} values in {out}")


if __name__ == "__main__":
    main()
