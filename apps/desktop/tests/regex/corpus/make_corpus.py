#!/usr/bin/env python3
"""Writes corpus.jsonl: realistic Arabic and English sentences (contracts,
invoices, court filings, chat messages) with the entities the built-in rules
must find. Check digits are computed here so every identifier is valid; the
numbers meant as look-alikes are made to fail their checks.

Each line: {"source": ..., "text": ..., "entities": [[CATEGORY, text], ...]}.
An entity names the first occurrence of its text not already named.
Run: python3 make_corpus.py > corpus.jsonl
"""
import json
import random

from check_digits import iban, luhn_ok, with_check

rng = random.Random(20241215)
AR = str.maketrans("0123456789", "٠١٢٣٤٥٦٧٨٩")
FA = str.maketrans("0123456789", "۰۱۲۳۴۵۶۷۸۹")


def digits(n):
    return "".join(str(rng.randrange(10)) for _ in range(n))


def saudi_id(first):
    return with_check(first + digits(8))


def bad_saudi_id(first):
    s = saudi_id(first)
    return s[:-1] + str((int(s[-1]) + 3) % 10)


def card(prefix="4", length=16):
    return with_check(prefix + digits(length - len(prefix) - 1))


def grouped(s, size=4, sep=" "):
    return sep.join(s[i:i + size] for i in range(0, len(s), size))


def vat():
    return "3" + digits(13) + "3"


def cr():
    while True:
        s = rng.choice(["1010", "4030", "2050", "5855", "4650", "1131"]) + digits(6)
        if not luhn_ok(s) or s[0] not in "12":
            return s


def mobile():
    return "5" + rng.choice("0345689") + digits(7)


lines = []


def add(source, text, *entities):
    for cat, value in entities:
        assert value in text, (value, text)
    lines.append({"source": source, "text": text, "entities": [list(e) for e in entities]})


# ---------------------------------------------------------------- contracts
for _ in range(3):
    nid, iq = saudi_id("1"), saudi_id("2")
    m = mobile()
    add("contract",
        f"إنه في يوم الأحد الموافق 1445/08/12هـ تم الاتفاق بين كل من: الطرف الأول السيد عبدالله محمد القحطاني، سعودي الجنسية، بموجب الهوية الوطنية رقم {nid}، وجواله 0{m}، "
        f"والطرف الثاني السيد راجيش كومار، هندي الجنسية، بموجب الإقامة رقم {iq}.",
        ("DATE", "1445/08/12"), ("NATIONAL_ID", nid), ("PHONE", "0" + m), ("IQAMA", iq))
for _ in range(3):
    nid, m = saudi_id("1"), mobile()
    add("contract",
        f"Party A: Mr. Faisal Al-Otaibi, holder of National ID No. {nid}, residing in Riyadh, mobile +966 {m[:2]} {m[2:5]} {m[5:]}.",
        ("NATIONAL_ID", nid), ("PHONE", f"+966 {m[:2]} {m[2:5]} {m[5:]}"))
for _ in range(3):
    nid = saudi_id("1").translate(AR)
    add("contract",
        f"يقر الطرف الأول المستأجر/ سعد بن ناصر الدوسري حامل السجل المدني رقم ({nid}) بأنه استلم العين المؤجرة بحالة جيدة.",
        ("NATIONAL_ID", nid))
for _ in range(3):
    iq, pp = saudi_id("2"), "N" + digits(7)
    add("contract",
        f"The Employee, Mohammed Rafiq (Iqama No: {iq}, Passport No: {pp}), shall report to the HR department on 01/09/2024.",
        ("IQAMA", iq), ("PASSPORT", pp), ("DATE", "01/09/2024"))
for _ in range(2):
    c, v = cr(), vat()
    add("contract",
        f"شركة النخبة للمقاولات المحدودة، سجل تجاري رقم {c}، الرقم الضريبي {v}، ومقرها الرياض، ويمثلها في التوقيع المدير العام.",
        ("CR_NUMBER", c), ("VAT_NUMBER", v))
for _ in range(2):
    c = cr()
    add("contract",
        f"Al Noor Trading Est., C.R. No. {c}, P.O. Box 8844, Jeddah 21492, Kingdom of Saudi Arabia (the \"Supplier\").",
        ("CR_NUMBER", c), ("PO_BOX", "8844"), ("POSTAL_CODE", "21492"))
for _ in range(2):
    sa = iban("SA", "80" + digits(18))
    add("contract",
        f"تودع الدفعات الشهرية في حساب المؤجر لدى مصرف الراجحي، رقم الآيبان: {grouped(sa)}، وذلك في موعد أقصاه الخامس من كل شهر.",
        ("IBAN", grouped(sa)))
for _ in range(2):
    sa = iban("SA", "10" + digits(18))
    add("contract",
        f"Payment shall be made by bank transfer to IBAN {sa} (Saudi National Bank) within thirty (30) days of invoice.",
        ("IBAN", sa))
add("contract",
    "وكالة شرعية رقم 441237685 صادرة من كتابة العدل الأولى بالرياض بتاريخ 1444/11/03هـ تخول الوكيل مراجعة الجهات الحكومية.",
    ("POWER_OF_ATTORNEY", "441237685"), ("DATE", "1444/11/03"))
add("contract",
    "Acting under Power of Attorney No. 43911220 issued on 12 March 2023 by the Notary Public in Dammam.",
    ("POWER_OF_ATTORNEY", "43911220"), ("DATE", "12 March 2023"))
add("contract",
    "العنوان الوطني المختصر للمنشأة: RHMA3184، رقم المبنى 3184 الرقم الإضافي 7722 حي الملقا، الرياض 13524.",
    ("NATIONAL_ADDRESS", "RHMA3184"), ("NATIONAL_ADDRESS", "3184"), ("NATIONAL_ADDRESS", "7722"), ("POSTAL_CODE", "13524"))
add("contract",
    "Short address: JEDA4412. Building No. 4412, Additional No. 2209, Al Rawdah District, Jeddah 23432.",
    ("NATIONAL_ADDRESS", "JEDA4412"), ("NATIONAL_ADDRESS", "4412"), ("NATIONAL_ADDRESS", "2209"), ("POSTAL_CODE", "23432"))
add("contract",
    "يبدأ سريان هذا العقد اعتبارا من 1 يناير 2025 وينتهي في 31 ديسمبر 2025 ما لم يجدد باتفاق الطرفين.",
    ("DATE", "1 يناير 2025"), ("DATE", "31 ديسمبر 2025"))
add("contract",
    "This Agreement is made on January 15, 2024 and remains in force until 2026-01-14 unless terminated earlier.",
    ("DATE", "January 15, 2024"), ("DATE", "2026-01-14"))

# ---------------------------------------------------------------- invoices
for _ in range(4):
    v = vat()
    add("invoice",
        f"فاتورة ضريبية رقم INV-2024-{digits(5)} | الرقم الضريبي للبائع: {v} | تاريخ الإصدار: 2024/03/18 | الإجمالي شامل الضريبة 17,250.00 ريال",
        ("VAT_NUMBER", v), ("DATE", "2024/03/18"))
for _ in range(3):
    v = vat()
    add("invoice",
        f"Tax Invoice No. {digits(6)} — Seller VAT Registration Number {grouped(v, 5, '-')}, issued 05.02.2024 at 14:35.",
        ("VAT_NUMBER", grouped(v, 5, '-')), ("DATE", "05.02.2024"), ("TIME", "14:35"))
for _ in range(2):
    v = vat().translate(AR)
    add("invoice",
        f"الرقم الضريبي: {v} — رقم العميل 4471 — الكمية 12 — سعر الوحدة 85 ريال.",
        ("VAT_NUMBER", v))
for _ in range(3):
    cc = card("4")
    add("invoice",
        f"Paid by Visa card {grouped(cc)} on 2024-04-02, authorization code 884213, amount SAR 3,400.00.",
        ("PAYMENT_CARD", grouped(cc)), ("DATE", "2024-04-02"))
for _ in range(2):
    cc = card("5")
    add("invoice",
        f"تم الدفع ببطاقة مدى رقم {grouped(cc, 4, '-')} بتاريخ ٢٠٢٤/٠٥/١٩ عند الساعة ٠٩:١٥ صباحاً.",
        ("PAYMENT_CARD", grouped(cc, 4, '-')), ("DATE", "٢٠٢٤/٠٥/١٩"), ("TIME", "٠٩:١٥"))
amex = card("37", 15)
add("invoice", f"Card on file: American Express {amex[:4]} {amex[4:10]} {amex[10:]} (expires 11/27).",
    ("PAYMENT_CARD", f"{amex[:4]} {amex[4:10]} {amex[10:]}"))
cc = card("4")
add("invoice", f"card number {cc} cvv not stored", ("PAYMENT_CARD", cc))
for _ in range(2):
    acct = digits(4) + " " + digits(4) + " " + digits(4) + " " + digits(2)
    add("invoice",
        f"Beneficiary: Gulf Steel Co. — Account No. {acct} — Bank: Riyad Bank, Olaya Branch.",
        ("BANK_ACCOUNT", acct))
for _ in range(2):
    acct = digits(13)
    add("invoice",
        f"يرجى تحويل المبلغ إلى رقم الحساب {acct} لدى البنك الأهلي السعودي باسم مؤسسة الريادة.",
        ("BANK_ACCOUNT", acct))
de = iban("DE", "37040044" + digits(10))
add("invoice", f"EU supplier remittance: IBAN {grouped(de)}, BIC COBADEFFXXX.", ("IBAN", grouped(de)))
gb = iban("GB", "WEST" + digits(14))
add("invoice", f"Please remit to {gb} quoting the invoice reference.", ("IBAN", gb))
ae = iban("AE", "033" + digits(16))
add("invoice", f"حساب المورد في دبي: {ae}", ("IBAN", ae))
add("invoice", "المجموع 1,234,567.89 ريال، خصم 15%، رقم الطلب PO-778812، الكمية 2500 وحدة.")

# ---------------------------------------------------------------- court filings
for _ in range(3):
    case = "44" + digits(8)
    add("court",
        f"القضية رقم {case} المقامة من المدعي ضد المدعى عليه أمام المحكمة العامة بالرياض، وجلسة النظر يوم 1445/09/21هـ الساعة 10:30.",
        ("CASE_NUMBER", case), ("DATE", "1445/09/21"), ("TIME", "10:30"))
for _ in range(2):
    case = digits(4) + "/" + digits(3)
    add("court", f"In Case No. {case} before the Commercial Court of Jeddah, the hearing was adjourned to 3 April 2024.",
        ("CASE_NUMBER", case), ("DATE", "3 April 2024"))
for _ in range(3):
    ref = "4" + digits(8)
    add("court", f"وبناء على الحكم رقم {ref} وتاريخ 1444/06/15هـ الصادر من محكمة الاستئناف بمنطقة مكة المكرمة.",
        ("COURT_REFERENCE", ref), ("DATE", "1444/06/15"))
for _ in range(2):
    ref = digits(9)
    add("court", f"The Appeal Court upheld Judgment No. {ref} dated 2023-12-10 in full.",
        ("COURT_REFERENCE", ref), ("DATE", "2023-12-10"))
deed = digits(12)
add("court", f"صك رقم {deed} بتاريخ ١٤٤٣/٠٢/٠٩هـ يثبت ملكية العقار للمدعي.", ("COURT_REFERENCE", deed), ("DATE", "١٤٤٣/٠٢/٠٩"))
nid = saudi_id("1")
iq = saudi_id("2").translate(FA)
add("court",
    f"المدعي: خالد عبدالرحمن الشهري (هوية وطنية {nid})، والمدعى عليه: عمران خان (إقامة {iq})، وموضوع الدعوى مطالبة مالية بمبلغ 85,000 ريال.",
    ("NATIONAL_ID", nid), ("IQAMA", iq))
case = digits(7)
add("court", f"رقم الدعوى: {case} — الدائرة التجارية الثالثة — تاريخ القيد ٠٣/٠٧/٢٠٢٤م.", ("CASE_NUMBER", case), ("DATE", "٠٣/٠٧/٢٠٢٤"))
add("court", "The claimant's counsel may be reached at counsel@alfahad-law.com.sa or on 011 465 2200.",
    ("EMAIL", "counsel@alfahad-law.com.sa"), ("PHONE", "011 465 2200"))
add("court", "يمكن الاطلاع على صحيفة الدعوى عبر منصة ناجز https://najiz.sa/applications/cases/88123 بعد تسجيل الدخول.",
    ("URL", "https://najiz.sa/applications/cases/88123"))

# ---------------------------------------------------------------- HR, medical, insurance
for _ in range(2):
    emp = digits(6)
    add("hr", f"الموظف أحمد سالم الزهراني، الرقم الوظيفي {emp}، قسم الموارد البشرية، تاريخ المباشرة 2022/10/01.",
        ("EMPLOYEE_ID", emp), ("DATE", "2022/10/01"))
emp = "EMP-" + digits(5)
add("hr", f"Employee ID: {emp} — Grade 12 — joined on 15 Jan 2021 — email n.alharbi@company.com.sa",
    ("EMPLOYEE_ID", emp), ("DATE", "15 Jan 2021"), ("EMAIL", "n.alharbi@company.com.sa"))
emp = digits(5)
add("hr", f"رقم الموظف: {emp.translate(AR)} — المسمى: محاسب أول", ("EMPLOYEE_ID", emp.translate(AR)))
mrn = digits(8)
add("medical", f"المريضة: نورة العتيبي، رقم الملف الطبي {mrn}، تاريخ الزيارة 2024/02/11 الساعة 08:45، التشخيص: التهاب حاد.",
    ("MEDICAL_ID", mrn), ("DATE", "2024/02/11"), ("TIME", "08:45"))
mrn = digits(7)
add("medical", f"Patient MRN: {mrn}. Admitted 22/06/2024 04:10 PM via the emergency department.",
    ("MEDICAL_ID", mrn), ("DATE", "22/06/2024"), ("TIME", "04:10 PM"))
mrn = "KF-" + digits(6)
add("medical", f"Medical Record No. {mrn}, King Fahad Medical City, follow-up on 2024-07-03.",
    ("MEDICAL_ID", mrn), ("DATE", "2024-07-03"))
pol = digits(10)
add("insurance", f"رقم بطاقة التأمين الطبي {pol} — شركة التعاونية — الفئة VIP — صالحة حتى 2025/12/31.",
    ("HEALTH_INSURANCE", pol), ("DATE", "2025/12/31"))
pol = "BUPA-" + digits(8)
add("insurance", f"Insurance Member ID: {pol}, class A, network: all hospitals.", ("HEALTH_INSURANCE", pol))
pol = digits(9)
add("insurance", f"رقم وثيقة التأمين: {pol} وتغطي العلاج داخل المملكة.", ("HEALTH_INSURANCE", pol))
pp = "L" + digits(7)
add("travel", f"رقم جواز السفر: {pp}، تاريخ الانتهاء 2029/04/30، مكان الإصدار: الرياض.", ("PASSPORT", pp), ("DATE", "2029/04/30"))
pp = "A" + digits(8)
add("travel", f"Passport number {pp} was scanned at King Khalid International Airport at 23:55.", ("PASSPORT", pp), ("TIME", "23:55"))

# ---------------------------------------------------------------- chat messages
for _ in range(3):
    m = mobile()
    add("chat", f"السلام عليكم، هذا رقمي الجديد 05{m[1:3]} {m[3:6]} {m[6:]} كلمني بعد العصر", ("PHONE", f"05{m[1:3]} {m[3:6]} {m[6:]}"))
for _ in range(2):
    m = mobile()
    add("chat", f"call me on 00966{m} or whatsapp +966-{m[:2]}-{m[2:5]}-{m[5:]}",
        ("PHONE", "00966" + m), ("PHONE", f"+966-{m[:2]}-{m[2:5]}-{m[5:]}"))
m = mobile()
add("chat", f"جوالي ٠{m.translate(AR)} والإيميل sara.q@gmail.com", ("PHONE", "٠" + m.translate(AR)), ("EMAIL", "sara.q@gmail.com"))
m = mobile()
add("chat", f"رقم الجوال: +966{m} (واتساب)", ("PHONE", "+966" + m))
add("chat", "رقم الخدمة الموحد 920012345 والهاتف المجاني 800 124 4444 للاستفسارات.",
    ("PHONE", "920012345"), ("PHONE", "800 124 4444"))
add("chat", "My UK colleague's number is +44 20 7946 0958 and the Dubai office is +971 4 123 4567.",
    ("PHONE", "+44 20 7946 0958"), ("PHONE", "+971 4 123 4567"))
add("chat", "رمز التحقق الخاص بك هو 482913 لا تشاركه مع أحد.", ("OTP", "482913"))
add("chat", "Your verification code is 7731. It expires in 5 minutes.", ("OTP", "7731"))
add("chat", "OTP: 552901 — do not share this code with anyone.", ("OTP", "552901"))
add("chat", "كود التفعيل: ٩٠٨٢٧١", ("OTP", "٩٠٨٢٧١"))
add("chat", "كلمة المرور الجديدة هي Riyadh@2024 غيّرها بعد أول دخول", ("PASSWORD", "Riyadh@2024"))
add("chat", "wifi password: Nakheel#5528", ("PASSWORD", "Nakheel#5528"))
add("chat", "The password for the portal is S3cure!Pass — keep it safe.", ("PASSWORD", "S3cure!Pass"))
add("chat", "كلمة السر: qwe123RTY", ("PASSWORD", "qwe123RTY"))
add("chat", "الرقم السري للبطاقة: 8812 لا تعطيه لأحد", ("PASSWORD", "8812"))
add("chat", "شوف الموقع www.absher.sa وسجل دخولك، وبعدين افتح https://www.moi.gov.sa/wps/portal?lang=ar.",
    ("URL", "www.absher.sa"), ("URL", "https://www.moi.gov.sa/wps/portal?lang=ar"))
add("chat", "Docs are at https://docs.example.com/api/v2/reference#auth, see section 3.",
    ("URL", "https://docs.example.com/api/v2/reference#auth"))
add("chat", "راسلني على البريد الإلكتروني m.alghamdi@moh.gov.sa أو على abdullah_92@hotmail.com",
    ("EMAIL", "m.alghamdi@moh.gov.sa"), ("EMAIL", "abdullah_92@hotmail.com"))
add("chat", "موعدنا يوم ١٥ رمضان ١٤٤٥ الساعة ٨:٣٠ مساءً إن شاء الله", ("DATE", "١٥ رمضان ١٤٤٥"), ("TIME", "٨:٣٠"))
add("chat", "الاجتماع 12/05/2024 الساعة 9:00 AM في مكتب الخبر", ("DATE", "12/05/2024"), ("TIME", "9:00 AM"))
add("chat", "ص.ب 11564 الرياض 11564", ("PO_BOX", "11564"), ("POSTAL_CODE", "11564"))
add("chat", "P.O. Box 230, Dhahran 31311", ("PO_BOX", "230"), ("POSTAL_CODE", "31311"))
add("chat", "الرمز البريدي 34224 — الدمام", ("POSTAL_CODE", "34224"))

# ---------------------------------------------------------------- technical and secrets
add("tech", "The VPN gateway at 10.20.30.40 rejected the login from 192.168.1.105.",
    ("IP_ADDRESS", "10.20.30.40"), ("IP_ADDRESS", "192.168.1.105"))
add("tech", "عنوان الخادم 172.16.254.1 والعنوان الاحتياطي 2001:db8:85a3::8a2e:370:7334",
    ("IP_ADDRESS", "172.16.254.1"), ("IP_ADDRESS", "2001:db8:85a3::8a2e:370:7334"))
add("tech", "Device MAC 00:1A:2B:3C:4D:5E connected at 07:12:45.", ("DEVICE_ID", "00:1A:2B:3C:4D:5E"), ("TIME", "07:12:45"))
imei = card("35", 15)
add("tech", f"رقم IMEI للجهاز المفقود: {imei}", ("DEVICE_ID", imei))
imei = card("86", 15)
add("tech", f"IMEI {imei} reported stolen.", ("DEVICE_ID", imei))
add("tech", "Device ID: 3f9c2a7e-41d0-4b8e-9a1f-6c2d8e7b5a10 enrolled in MDM.", ("DEVICE_ID", "3f9c2a7e-41d0-4b8e-9a1f-6c2d8e7b5a10"))
add("tech", "الرقم التسلسلي للجهاز: C02XK1ZJJG5H", ("DEVICE_ID", "C02XK1ZJJG5H"))
add("tech", "export AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE", ("API_KEY", "AKIAIOSFODNN7EXAMPLE"))
add("tech", "token ghp_16C7e42F292c6912E7710c838347Ae178B4a was pushed to the repo by mistake",
    ("API_KEY", "ghp_16C7e42F292c6912E7710c838347Ae178B4a"))
add("tech", "Slack bot: xoxb-2840-19582-Wq3zYbE7x1RkAqPl", ("API_KEY", "xoxb-2840-19582-Wq3zYbE7x1RkAqPl"))
add("tech", "Maps key AIzaSyD-9tSrke72PouQMnMX-a7eZSW0jkFMBWY in config.js", ("API_KEY", "AIzaSyD-9tSrke72PouQMnMX-a7eZSW0jkFMBWY"))
add("tech", "STRIPE_KEY=sk_live_51H8x2KLm9Qw7Rt4Yp0Zx3Vb", ("API_KEY", "sk_live_51H8x2KLm9Qw7Rt4Yp0Zx3Vb"))
add("tech", "مفتاح API الخاص بالبوابة: f3a9c1e7b2d84a6f9e0c5b7a1d3e8f24", ("API_KEY", "f3a9c1e7b2d84a6f9e0c5b7a1d3e8f24"))
add("tech", 'config: {"api_key": "Zx81Lq0PmN2vBt7RcY4kWs9E"}', ("API_KEY", "Zx81Lq0PmN2vBt7RcY4kWs9E"))
add("tech", "Authorization: Bearer 7f8e9d0c1b2a3f4e5d6c7b8a9f0e1d2c", ("SECRET", "7f8e9d0c1b2a3f4e5d6c7b8a9f0e1d2c"))
add("tech", "DATABASE_URL=postgres://admin:Pa55w0rd@db.internal:5432/prod",
    ("SECRET", "postgres://admin:Pa55w0rd@db.internal:5432/prod"))
add("tech", "-----BEGIN RSA PRIVATE KEY----- MIIEpAIBAAKCAQEA7 -----END RSA PRIVATE KEY-----",
    ("SECRET", "-----BEGIN RSA PRIVATE KEY-----"))
jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U"
add("tech", f"session={jwt}", ("SECRET", jwt))
add("tech", "المفتاح السري: 9pL2xQ7mZ4vB8nK1", ("SECRET", "9pL2xQ7mZ4vB8nK1"))

# ---------------------------------------------------------------- look-alikes that must not be found
for _ in range(4):
    add("negative", f"رقم الطلب {bad_saudi_id('1')} قيد المراجعة، والمبلغ 4,500 ريال.")
    add("negative", f"Reference {bad_saudi_id('2')} was closed; tracking code {digits(12)}.")
add("negative", "Order 3000000000000005 shipped in 3 boxes weighing 14.5 kg each.")
add("negative", "The meeting room holds 25 people; floor 3, extension 2210.")
add("negative", "نسبة الإنجاز 85.5% وعدد الموظفين 1200 موظف في عام 2024.")
add("negative", f"Card ending 1111 was declined; full number 4111 1111 1111 1112 failed the check.")
add("negative", "Invalid IBAN SA03 8000 0000 6080 1016 7518 returned by the bank.")
add("negative", "version 2.4.10 released; build 20240311 passed 1532 tests")
add("negative", "Password reset link sent. Please check your inbox.")
add("negative", "العنوان: شارع الملك فهد، مبنى الأعمال، الدور الثالث.")

# ---------------------------------------------------------------- varied written forms
m = mobile()
add("chat", f"تواصل معي على ٠{m[:2].translate(AR)}-{m[2:5].translate(AR)}-{m[5:].translate(AR)} بعد المغرب",
    ("PHONE", f"٠{m[:2].translate(AR)}-{m[2:5].translate(AR)}-{m[5:].translate(AR)}"))
m = mobile()
add("chat", f"Reach me at +966 (0) {m[:2]} {m[2:5]} {m[5:]} anytime.", ("PHONE", f"+966 (0) {m[:2]} {m[2:5]} {m[5:]}"))
m = mobile()
add("chat", f"رقمي 966{m} واتساب فقط", ("PHONE", "966" + m))
add("chat", "هاتف المكتب 012-6543210 تحويلة 114", ("PHONE", "012-6543210"))
nid = saudi_id("1")
add("form", f"الاسم: هند الشمري\nرقم الهوية:{nid}\nالجنسية: سعودية", ("NATIONAL_ID", nid))
nid = saudi_id("1")
add("form", f"المقدم بالهوية{nid} والمسجل لدينا", ("NATIONAL_ID", nid))
iq = saudi_id("2")
add("form", f"رقم الإقامة/{iq} — المهنة: فني كهرباء", ("IQAMA", iq))
iq = saudi_id("2")
add("form", f"Iqama#{iq}, expiry 1446/02/28", ("IQAMA", iq), ("DATE", "1446/02/28"))
sa = iban("SA", "20" + digits(18))
add("form", f"iban: {grouped(sa).lower()}", ("IBAN", grouped(sa).lower()))
sa = iban("SA", "45" + digits(18))
add("form", f"الآيبان:{sa}", ("IBAN", sa))
v = vat()
add("invoice", f"VAT #: {v}", ("VAT_NUMBER", v))
v = vat()
add("invoice", f"Supplier TRN {v[:3]} {v[3:7]} {v[7:11]} {v[11:]}", ("VAT_NUMBER", f"{v[:3]} {v[3:7]} {v[7:11]} {v[11:]}"))
c = cr()
add("invoice", f"س.ت: {c} | هاتف: 0138887766", ("CR_NUMBER", c), ("PHONE", "0138887766"))
c = cr()
add("invoice", f"CR: {c} — Dammam", ("CR_NUMBER", c))
add("chat", "الموعد 15/3/1445 هـ بعد صلاة العصر", ("DATE", "15/3/1445"))
add("chat", "Delivered on March 5th, 2024 at 2:30pm to reception.", ("DATE", "March 5th, 2024"), ("TIME", "2:30pm"))
add("chat", "تاريخ الميلاد 1990-7-4 ومكان الميلاد جدة", ("DATE", "1990-7-4"))
add("chat", "The flight lands 5th March 2024, 18:05 local time.", ("DATE", "5th March 2024"), ("TIME", "18:05"))
add("chat", "صدر القرار في 20 ذو الحجة 1444", ("DATE", "20 ذو الحجة 1444"))
cc = card("5", 16)
add("chat", f"رقم البطاقة الائتمانية {cc} وتنتهي 09/26", ("PAYMENT_CARD", cc))
pp = "P" + digits(8)
add("travel", f"جواز سفر رقم: {pp}", ("PASSPORT", pp))
add("tech", "ssh admin@10.0.0.12 -p 2222", ("IP_ADDRESS", "10.0.0.12"))
add("tech", "Contact IT: HelpDesk@Corp-Example.COM.SA.", ("EMAIL", "HelpDesk@Corp-Example.COM.SA"))
add("chat", "رابط الاجتماع: https://meet.example.com/abc-defg-hij، انضم قبل الموعد", ("URL", "https://meet.example.com/abc-defg-hij"))
add("chat", "your one-time password is 004512", ("OTP", "004512"))
add("chat", "رمز الدخول 7781 صالح لمدة دقيقتين", ("OTP", "7781"))
add("chat", "pwd=Xk9#mQ2v", ("PASSWORD", "Xk9#mQ2v"))
add("tech", "GITHUB_TOKEN=github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz012345",
    ("API_KEY", "github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz012345"))
add("tech", "OPENAI_API_KEY=sk-proj-Ab12Cd34Ef56Gh78Ij90Kl12Mn34", ("API_KEY", "sk-proj-Ab12Cd34Ef56Gh78Ij90Kl12Mn34"))
# A mistyped number after its key word still names the person (at a lower
# confidence); a bare one with a failing check digit names nobody.
add("labelled", "رقم الهوية غير صحيح 1234567890 يرجى التحقق.", ("NATIONAL_ID", "1234567890"))
add("negative", "Call extension 4455 or room 12:00-13:00 is lunch.", ("TIME", "12:00"), ("TIME", "13:00"))
add("negative", "Total: 1,250.75 SAR for 3 items, 2 returned on 7 days notice.")

# ---------------------------------------------------------------- numbers in prose
add("report", "بلغت الإيرادات 1,250,000 ريال في الربع الثالث من عام 2024 بزيادة 12.5% عن العام السابق.")
add("court", "استنادا إلى المادة (15) من نظام العمل الصادر بالمرسوم الملكي رقم م/51 وتاريخ 23/8/1426هـ.",
    ("DATE", "23/8/1426"))
add("travel", "Flight SV1023 departs at 06:40 from gate B12, seat 34A.", ("TIME", "06:40"))
add("report", "ISBN 978-603-01-2345-6, 2nd edition, 412 pages.")
add("chat", "Customer care: 8001244444 (toll free).", ("PHONE", "8001244444"))
add("report", "السعر ٣٥٠ ريال للشخص، والحد الأدنى ١٠ أشخاص، والخصم ٢٥٪.")
add("report", "Reference 2024/00123 covers items 1-15 on page 7 of 120.")
add("report", "The site is at coordinates 24.7136, 46.6753 near exit 9.")
add("report", "Final score 3:2 after extra time; attendance 61,430.")

# ---------------------------------------------------------------- more Arabic filings and forms
c = cr()
add("contract", f"رقم السجل التجاري: {c} — تاريخ الانتهاء ١٤٤٧/٠١/٠١هـ", ("CR_NUMBER", c), ("DATE", "١٤٤٧/٠١/٠١"))
v = vat()
add("invoice", f"الرقم الضريبي الموحد للمنشأة هو {v} ويجب ذكره في جميع الفواتير", ("VAT_NUMBER", v))
add("court", "بموجب الوكالة رقم ٤٤١٢٣٤٥٦٧ الصادرة إلكترونياً", ("POWER_OF_ATTORNEY", "٤٤١٢٣٤٥٦٧"))
add("court", "رقم الصك 310112233445 وتاريخه 1443/05/20هـ", ("COURT_REFERENCE", "310112233445"), ("DATE", "1443/05/20"))
add("court", "رقم العقد 1234 ورقم المعاملة 778812 ورقم البلاغ 1445/123.")
add("medical", "رقم الملف الطبي: MRN-88812 — العيادة: الباطنية", ("MEDICAL_ID", "MRN-88812"))
add("hr", "Employee No.: 10234, cost centre 5500.", ("EMPLOYEE_ID", "10234"))
iq = saudi_id("2")
add("form", f"رقم الهوية/الإقامة: {iq}", ("IQAMA", iq))
m = mobile()
add("form", f"جوال: ٠{m.translate(AR)} — هاتف العمل: ٠١١٤٦٥٢٢٠٠", ("PHONE", "٠" + m.translate(AR)), ("PHONE", "٠١١٤٦٥٢٢٠٠"))
add("insurance", "رقم التأمين الصحي 77120034 ساري حتى 30/06/2025", ("HEALTH_INSURANCE", "77120034"), ("DATE", "30/06/2025"))
add("travel", "Passport: K4455667 (expires 2030-02-01)", ("PASSPORT", "K4455667"), ("DATE", "2030-02-01"))

# ---------------------------------------------------------------- password prose that is not a password
add("negative", "Password is required. The password is incorrect, please try again.")
add("negative", "كلمة المرور هي نفسها القديمة ولم تتغير.")
add("negative", "password: ******** (hidden)")
add("chat", "the new password is 12345678 change it", ("PASSWORD", "12345678"))
add("negative", "نلتقي صباحاً 10 دقائق قبل الاجتماع، ويصبح 5 أعضاء حاضرين، وفي المدينة 50000 نسمة.")

# ---------------------------------------------------------------- bare key words, bilingual keys, line ends
c, v = cr(), vat()
add("customs", f"المستورد: شركة الريان، السجل {c} والضريبي {v}.", ("CR_NUMBER", c), ("VAT_NUMBER", v))
add("court", "المستودع مملوك بموجب الصك السابق رقم 310105004321 لهيئة الموانئ.",
    ("COURT_REFERENCE", "310105004321"))
add("insurance", "Cargo insurance: Policy No. / رقم الوثيقة: 88120034 with Tawuniya.",
    ("HEALTH_INSURANCE", "88120034"))
m = mobile()
add("ocr", f"جوال المندوب {'966+ ' + m[:2] + ' ' + m[2:5] + ' ' + m[5:]} للتواصل",
    ("PHONE", "966+ " + m[:2] + " " + m[2:5] + " " + m[5:]))
add("customs", "البند الجمركي 8471.30.00 أجهزة حاسب، والبند 8517.12.00 هواتف، بتاريخ 2024.03.15.",
    ("DATE", "2024.03.15"))
m = mobile()
add("form", f"Mobile 0{m[:2]}-{m[2:5]}-\n{m[5:]} and e-mail ops@al-\nrayan.com.sa today.",
    ("PHONE", f"0{m[:2]}-{m[2:5]}-\n{m[5:]}"), ("EMAIL", "ops@al-\nrayan.com.sa"))
sa = iban("SA", "80" + digits(18))
add("form", f"IBAN {grouped(sa)[:24]}\n{grouped(sa)[25:]} end.", ("IBAN", f"{grouped(sa)[:24]}\n{grouped(sa)[25:]}"))

if __name__ == "__main__":
    for line in lines:
        print(json.dumps(line, ensure_ascii=False))
