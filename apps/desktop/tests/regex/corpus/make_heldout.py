#!/usr/bin/env python3
"""Writes heldout.jsonl: a second corpus of Saudi documents (judgements,
leases, employment contracts, VAT invoices, bank letters, hospital reports,
chat messages, e-service notifications), written apart from the built-in
rules to measure them on text they were not tuned on. Check digits are
computed here; the look-alike numbers are made to fail their checks or
stand without the key words that would make them identifiers.

Each line: {"source": ..., "text": ..., "entities": [[CATEGORY, text], ...]}.
An entity names the first occurrence of its text not already named.
Run: python3 make_heldout.py > heldout.jsonl
"""
import json
import random

from check_digits import iban, luhn_ok, with_check

rng = random.Random(1447)
AR = str.maketrans("0123456789", "٠١٢٣٤٥٦٧٨٩")
FA = str.maketrans("0123456789", "۰۱۲۳۴۵۶۷۸۹")


def ar(s):
    return s.translate(AR)


def fa(s):
    return s.translate(FA)


def digits(n):
    return "".join(str(rng.randrange(10)) for _ in range(n))


def nid(first="1"):
    return with_check(first + digits(8))


def bad_nid(first="1"):
    s = nid(first)
    return s[:-1] + str((int(s[-1]) + 1) % 10)


def cr(prefix):
    while True:
        s = prefix + digits(10 - len(prefix))
        if not (s[0] in "12" and luhn_ok(s)):
            return s


def card(prefix, length=16):
    return with_check(prefix + digits(length - len(prefix) - 1))


def bad_card(prefix, length=16):
    s = card(prefix, length)
    return s[:-1] + str((int(s[-1]) + 5) % 10)


def bad_iban(country, bban):
    s = iban(country, bban)
    return s[:2] + f"{(int(s[2:4]) + 11) % 100:02d}" + s[4:]


def grouped(s, n=4, sep=" "):
    return sep.join(s[i:i + n] for i in range(0, len(s), n))


def sa_iban():
    return iban("SA", rng.choice(["80", "10", "20", "45", "05", "15", "60"]) + digits(18))


def vat():
    return "3" + digits(13) + "3"


def mobile():
    return "5" + rng.choice("0345689") + digits(7)


def imei():
    return with_check(digits(14))


lines = []


def add(source, text, *entities):
    for _, value in entities:
        assert value in text, (value, text)
    lines.append({"source": source, "text": text, "entities": [list(e) for e in entities]})


# --- court judgements -------------------------------------------------------
for _ in range(2):
    i1, i2, case, judg = nid(), nid("2"), "44" + digits(8), "44" + digits(7)
    add("judgement",
        f"الحمد لله وحده، وبعد: فلدى الدائرة العمالية الثالثة بالمحكمة العمالية بالرياض، وفي القضية رقم {case} "
        f"المقامة من المدعي/ خالد بن سعد الدوسري (سجل مدني رقم {i1}) ضد المدعى عليه/ محمد عرفان (هوية مقيم رقم {i2})،",
        ("CASE_NUMBER", case), ("NATIONAL_ID", i1), ("IQAMA", i2))
    add("judgement",
        f"صدر الحكم رقم {judg} وتاريخ 1445/09/17هـ، وقد اكتسب الحكم الصفة القطعية بتاريخ 1445/10/02هـ.",
        ("COURT_REFERENCE", judg), ("DATE", "1445/09/17"), ("DATE", "1445/10/02"))
case = ar("447" + digits(7))
add("judgement", f"رقم القضية: {case} — تاريخ الجلسة: ١٤٤٦/٠٣/٠٥هـ — الساعة ١٠:٣٠ صباحاً",
    ("CASE_NUMBER", case), ("DATE", "١٤٤٦/٠٣/٠٥"), ("TIME", "١٠:٣٠"))
poa = "45" + digits(7)
i1 = nid()
add("judgement",
    f"وحضر وكيل المدعي بموجب الوكالة رقم {poa} الصادرة من كتابة العدل الأولى بجدة، وهو المحامي فيصل العتيبي هوية وطنية {i1}.",
    ("POWER_OF_ATTORNEY", poa), ("NATIONAL_ID", i1))
add("judgement",
    "وبناءً على المادة 77 من نظام العمل، والمادة 1/76 من نظام المرافعات الشرعية، حكمت الدائرة بإلزام المدعى عليه بدفع مبلغ 48,500 ريال.")
judg = ar("43" + digits(8))
add("judgement", f"صك الحكم رقم {judg} في ١٤٤٣/١٢/٢٠هـ، المقيد بالمحكمة العامة بالدمام.",
    ("COURT_REFERENCE", judg), ("DATE", "١٤٤٣/١٢/٢٠"))
case = digits(9)
add("judgement", f"Case No. {case} before the Commercial Court in Riyadh, hearing set for 12/05/2024 at 09:00.",
    ("CASE_NUMBER", case), ("DATE", "12/05/2024"), ("TIME", "09:00"))

# --- leases -----------------------------------------------------------------
for _ in range(2):
    i1, i2, ph, ib = nid(), nid("2"), "05" + mobile()[1:], sa_iban()
    add("lease",
        f"عقد إيجار موحد — المؤجر: سلطان الشمري، رقم الهوية {i1}، الجوال {ph}؛ المستأجر: أحمد حسن عبدالفتاح، رقم الإقامة {i2}.",
        ("NATIONAL_ID", i1), ("PHONE", ph), ("IQAMA", i2))
    g = grouped(ib)
    add("lease", f"تُسدد الأجرة بتحويل بنكي إلى حساب المؤجر ذي الآيبان {g} قبل بداية كل دفعة.",
        ("IBAN", g))
addr = "RRA" + rng.choice("ABDEGHJKLMN") + digits(4)
add("lease",
    f"العنوان الوطني المختصر للعقار: {addr}، حي النرجس، الرياض، الرمز البريدي 13325، رقم المبنى 8228، الرقم الإضافي 2121.",
    ("NATIONAL_ADDRESS", addr), ("POSTAL_CODE", "13325"), ("NATIONAL_ADDRESS", "8228"),
    ("NATIONAL_ADDRESS", "2121"))
add("lease", "مدة العقد سنة هجرية تبدأ من 1446/01/01 هـ وتنتهي في 1446/12/29 هـ، والأجرة السنوية 60,000 ريال تُدفع على دفعتين.",
    ("DATE", "1446/01/01"), ("DATE", "1446/12/29"))
add("lease", "Lease start date: 2024-09-01; end date: 2025-08-31. Annual rent SAR 72,000 payable in 4 instalments of SAR 18,000.",
    ("DATE", "2024-09-01"), ("DATE", "2025-08-31"))
ph = "+966 5" + rng.choice("0345") + " " + digits(3) + " " + digits(4)
add("lease", f"للتواصل مع مكتب الوساطة العقارية: {ph} أو عبر البريد info@aqar-alnakheel.com.sa",
    ("PHONE", ph), ("EMAIL", "info@aqar-alnakheel.com.sa"))

# --- employment contracts -------------------------------------------------
for _ in range(2):
    emp, i2, ps = digits(5), nid("2"), rng.choice("NPRZ") + digits(7)
    add("employment",
        f"عقد عمل: الموظف/ سانجاي باتيل، الجنسية هندية، رقم الإقامة {i2}، جواز السفر رقم {ps}، الرقم الوظيفي {emp}.",
        ("IQAMA", i2), ("PASSPORT", ps), ("EMPLOYEE_ID", emp))
ib, acct = sa_iban(), digits(3) + "000" + digits(9)
add("employment", f"يُودع الراتب الشهري في حساب الموظف لدى مصرف الراجحي، رقم الحساب {acct}، آيبان {ib}.",
    ("BANK_ACCOUNT", acct), ("IBAN", ib))
emp = "EMP-" + digits(5)
add("employment", f"Employee ID: {emp}. Probation period of 90 days starting 01/10/2024. Basic salary SAR 12,500; housing allowance 25%.",
    ("EMPLOYEE_ID", emp), ("DATE", "01/10/2024"))
ps = "A" + digits(8)
add("employment", f"Passport No.: {ps}, issued in Cairo, expiry 2031-04-30. GOSI registration follows within 15 days.",
    ("PASSPORT", ps), ("DATE", "2031-04-30"))
add("employment", "ساعات العمل من الساعة 8:00 صباحاً حتى 4:30 مساءً، خمسة أيام في الأسبوع، بإجمالي 40 ساعة.",
    ("TIME", "8:00"), ("TIME", "4:30"))
i1 = ar(nid())
add("employment", f"يقر الطرف الثاني بأن رقم هويته الوطنية {i1} وأن بياناته صحيحة.", ("NATIONAL_ID", i1))

# --- VAT invoices ------------------------------------------------------------
for _ in range(3):
    v, c = vat(), cr(rng.choice(["1010", "4030", "2050"]))
    add("invoice",
        f"فاتورة ضريبية مبسطة — شركة الأفق للتجارة، السجل التجاري {c}، الرقم الضريبي {v}، التاريخ 2024/11/03 الساعة 14:22.",
        ("CR_NUMBER", c), ("VAT_NUMBER", v), ("DATE", "2024/11/03"), ("TIME", "14:22"))
v = vat()
add("invoice", f"VAT Registration Number: {grouped(v, 5, '-')} | Invoice No. INV-2024-000871 | Total incl. VAT 15%: SAR 3,450.00",
    ("VAT_NUMBER", grouped(v, 5, "-")))
v = ar(vat())
add("invoice", f"الرقم الضريبي للمورد: {v} — إجمالي المبلغ الخاضع للضريبة ١٢٬٥٠٠٫٠٠ ر.س", ("VAT_NUMBER", v))
c = "7" + digits(9)
add("invoice", f"الرقم الوطني الموحد للمنشأة {c}، ص.ب 2454 الرياض 11451، هاتف 011 4652211",
    ("CR_NUMBER", c), ("PO_BOX", "2454"), ("POSTAL_CODE", "11451"), ("PHONE", "011 4652211"))
add("invoice", "Order #100234567890123 — Qty 12 × SAR 250.00 — Ref 4500123456 — Batch 2024-17")
add("invoice", "رقم أمر الشراء 4500987611، رقم الصنف 300015, الكمية 1500 حبة، الخصم 3%.")
v_bad = "3" + digits(13) + "4"
add("invoice", f"Tax invoice 2291 — customer account {v_bad[:6]}, amount due 18,975.50 SAR, 30 days net.")

# --- bank letters --------------------------------------------------------------
for _ in range(2):
    ib = sa_iban()
    i1 = nid()
    add("bank",
        f"Dear Customer, we confirm that account IBAN {ib} is held in the name of Mr. Abdulrahman Al-Harbi, ID {i1}, since 14/02/2019.",
        ("IBAN", ib), ("NATIONAL_ID", i1), ("DATE", "14/02/2019"))
ib = iban("AE", "033" + digits(16))
add("bank", f"Beneficiary bank: Emirates NBD, Dubai. IBAN: {grouped(ib)}. SWIFT: EBILAEAD.", ("IBAN", grouped(ib)))
ib = iban("GB", "NWBK" + digits(14))
add("bank", f"Please remit GBP 2,400 to IBAN {ib} (NatWest London) quoting reference TR-88213.", ("IBAN", ib))
ib = iban("EG", digits(25))
add("bank", f"حوالة واردة من البنك الأهلي المصري، آيبان المحول {ib}، المبلغ 5,000 دولار.", ("IBAN", ib))
ib = bad_iban("SA", "80" + digits(18))
add("bank", f"تنبيه: رقم الآيبان المدخل {ib} غير صحيح، يرجى التحقق من الرقم وإعادة المحاولة.")
acct = digits(14)
add("bank", f"نفيدكم بأن رقم حساب العميل {acct} لدى البنك الأهلي السعودي نشط ولا توجد عليه التزامات.",
    ("BANK_ACCOUNT", acct))
cd = card("4" + rng.choice("0123456789"))
add("bank", f"Your Visa card ending {cd[-4:]} was charged; full number on file {grouped(cd)} — please keep it confidential.",
    ("PAYMENT_CARD", grouped(cd)))
cd = card("5" + rng.choice("12345"))
add("bank", f"تم إصدار بطاقة ماستركارد رقم {grouped(cd, 4, '-')} تنتهي في 08/27.", ("PAYMENT_CARD", grouped(cd, 4, "-")))
cd = card("588845")
add("bank", f"بطاقة مدى رقم {cd} صالحة حتى 2028.", ("PAYMENT_CARD", cd))
bc = bad_card("4")
add("bank", f"Reference number {grouped(bc)} was rejected by the payment gateway.")
cd = card("37", 15)
add("bank", f"American Express card {cd[:4]} {cd[4:10]} {cd[10:]} has been blocked after three failed attempts.",
    ("PAYMENT_CARD", f"{cd[:4]} {cd[4:10]} {cd[10:]}"))

# --- hospital reports ----------------------------------------------------------
for _ in range(2):
    mrn, ins, i1 = digits(7), digits(8), nid()
    add("hospital",
        f"مستشفى الملك فهد التخصصي — تقرير طبي: المريض/ ناصر العنزي، رقم الهوية {i1}، رقم الملف الطبي {mrn}، رقم بطاقة التأمين {ins}.",
        ("NATIONAL_ID", i1), ("MEDICAL_ID", mrn), ("HEALTH_INSURANCE", ins))
mrn = "MRN-" + digits(8)
add("hospital", f"Patient MRN: {mrn}. Admitted 2024-06-11 at 22:40 with chest pain; discharged 2024-06-14.",
    ("MEDICAL_ID", mrn), ("DATE", "2024-06-11"), ("TIME", "22:40"), ("DATE", "2024-06-14"))
pol = "TAW-" + digits(7)
add("hospital", f"Insurance policy number: {pol} (Tawuniya), class VIP, member since 2020.", ("HEALTH_INSURANCE", pol))
add("hospital", "ضغط الدم 120/80، النبض 78، الحرارة 37.2، السكر التراكمي 6.5%، الجرعة 500 ملغ مرتين يومياً لمدة 10 أيام.")
add("hospital", "Lab results: Hb 13.5 g/dL, WBC 7.2, platelets 250, ratio 1:500 dilution; next visit in 3 months.")
mrn = ar(digits(6))
add("hospital", f"رقم الملف: {mrn} — موعد المراجعة ١٤٤٦/٠٥/٢٠ الساعة ٩:١٥", ("MEDICAL_ID", mrn), ("DATE", "١٤٤٦/٠٥/٢٠"),
    ("TIME", "٩:١٥"))

# --- chats ---------------------------------------------------------------------
ph = "0" + mobile()
add("chat", f"السلام عليكم، هذا رقمي الجديد {ph} احفظه عندك 🌹", ("PHONE", ph))
m = mobile()
ph = f"+966{m}"
add("chat", f"kalimni 3la {ph} ba3d el maghrib", ("PHONE", ph))
m = mobile()
ph = f"00966-{m[:2]}-{m[2:5]}-{m[5:]}"
add("chat", f"رقم المندوب {ph} يتواصل معك بكرة", ("PHONE", ph))
m = mobile()
ph = ar("0" + m)
add("chat", f"جوالي {ph} واتساب", ("PHONE", ph))
m = mobile()
ph = fa("0" + m[:2] + " " + m[2:5] + " " + m[5:])
add("chat", f"تواصل مع أبو فهد {ph}", ("PHONE", ph))
m = mobile()
ph = f"966 {m[:2]} {m[2:5]} {m[5:]}"
add("chat", f"call me on {ph} after 5", ("PHONE", ph))
add("chat", "الكود اللي وصلني 4837 بس ما اشتغل 😅")
add("chat", "وصلت الحين الساعة 9 ونص، الطلب رقم 1284 جاهز؟")
add("chat", "sent you 1500 riyal, check your account, thanks bro 👍")
loc = "https://maps.app.goo.gl/Xk3ZrT9aBc2LpQ7v8"
add("chat", f"هذا اللوكيشن {loc} تعال على طول", ("URL", loc))
add("chat", "my email is faisal.alqahtani91@gmail.com send the contract there",
    ("EMAIL", "faisal.alqahtani91@gmail.com"))
pw = "Riyadh@2024!"
add("chat", f"يا أخي كلمة المرور حق الواي فاي: {pw}", ("PASSWORD", pw))
add("chat", "the wifi password is on the fridge, don't ask me again 😂")
i1 = nid()
add("chat", f"ابعث لي صورة الهوية، رقمها {i1} صح؟", ("NATIONAL_ID", i1))

# --- government e-service notifications ---------------------------------------
otp = digits(4)
add("sms", f"رمز التحقق: {otp} لا تشاركه مع أحد. أبشر", ("OTP", otp))
otp = digits(6)
add("sms", f"Your verification code is {otp}. It expires in 5 minutes. Do not share it.", ("OTP", otp))
otp = ar(digits(4))
add("sms", f"رمز الدخول لمنصة نفاذ هو {otp}", ("OTP", otp))
otp = digits(6)
add("sms", f"OTP: {otp} for transaction of SAR 1,200.00 at JARIR BOOKSTORE on 2024-12-01 18:05",
    ("OTP", otp), ("DATE", "2024-12-01"), ("TIME", "18:05"))
i2 = nid("2")
add("sms", f"عزيزي المقيم، تم تجديد إقامتكم رقم {i2} وتنتهي بتاريخ 1447/06/15هـ. وزارة الداخلية",
    ("IQAMA", i2), ("DATE", "1447/06/15"))
i1 = nid()
add("sms", f"تم إصدار تأشيرة خروج وعودة للمستفيد صاحب السجل المدني {i1}، للاستعلام: https://www.absher.sa",
    ("NATIONAL_ID", i1), ("URL", "https://www.absher.sa"))
add("sms", "تم استلام طلبكم رقم 24001873 بنجاح، وسيتم الرد خلال 3 أيام عمل. للاستفسار 920020405",
    ("PHONE", "920020405"))
add("sms", "Your Najiz appointment is confirmed for 2025-01-19 10:45. Details: https://najiz.sa/applications/landing",
    ("DATE", "2025-01-19"), ("TIME", "10:45"), ("URL", "https://najiz.sa/applications/landing"))
ps = "K" + digits(7)
add("sms", f"تم تحديث بيانات جواز السفر رقم {ps} في منصة أبشر.", ("PASSPORT", ps))
add("sms", "سداد: فاتورة الكهرباء رقم الاشتراك 30012345678 بمبلغ 412.75 ريال، آخر موعد 2024/12/20.",
    ("DATE", "2024/12/20"))

# --- IT, devices and secrets ------------------------------------------------------
add("it", "The VPN gateway is 185.94.33.12 and the internal DNS 10.20.0.5; update from v2.14.3 to v2.15.0 tonight.",
    ("IP_ADDRESS", "185.94.33.12"), ("IP_ADDRESS", "10.20.0.5"))
add("it", "عنوان الخادم 192.168.100.21 والمنفذ 8443، والبرنامج إصدار 3.2.1.",
    ("IP_ADDRESS", "192.168.100.21"))
add("it", "IPv6 address of the node: 2001:db8:85a3::8a2e:370:7334", ("IP_ADDRESS", "2001:db8:85a3::8a2e:370:7334"))
mac = ":".join(f"{rng.randrange(256):02X}" for _ in range(6))
add("it", f"MAC address: {mac} registered to the reception laptop.", ("DEVICE_ID", mac))
im = imei()
add("it", f"رقم IMEI للجهاز المسروق: {im}، تم إبلاغ الشرطة.", ("DEVICE_ID", im))
key = "AKIA" + "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") for _ in range(16))
sec = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/+") for _ in range(40))
add("it", f"aws_access_key_id = {key}\naws_secret_access_key = {sec}", ("API_KEY", key), ("SECRET", sec))
gh = "ghp_" + "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") for _ in range(36))
add("it", f"export GITHUB_TOKEN={gh}", ("API_KEY", gh))
gk = "AIza" + "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") for _ in range(35))
add("it", f"مفتاح خرائط جوجل في ملف الإعدادات: {gk}", ("API_KEY", gk))
sl = "xoxb-" + digits(12) + "-" + digits(13) + "-" + "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(24))
add("it", f"Slack bot token: {sl}", ("API_KEY", sl))
sk = "sk_live_" + "".join(rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") for _ in range(24))
add("it", f"STRIPE_SECRET_KEY={sk}", ("API_KEY", sk))
pw = "Qx7#mP2v!Lz"
add("it", f"Username: s.alharbi / Password: {pw} (please change on first login)", ("PASSWORD", pw))
pw = "Sa@998877"
add("it", f"الرقم السري للنظام: {pw}", ("PASSWORD", pw))
cs = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(32))
add("it", f"client_secret: {cs}", ("SECRET", cs))
add("it", "Reset your password at https://portal.moh.gov.sa/reset if you forgot it.",
    ("URL", "https://portal.moh.gov.sa/reset"))
add("it", "Build 20241103.4 passed; 1,024 tests in 12.5 seconds; coverage 87.3%.")

# --- postal -----------------------------------------------------------------------
add("postal", "P.O. Box 8711, Riyadh 11492, Kingdom of Saudi Arabia", ("PO_BOX", "8711"), ("POSTAL_CODE", "11492"))
add("postal", "ص.ب: ٣٣٤٥ جدة ٢١٤٥٨", ("PO_BOX", "٣٣٤٥"), ("POSTAL_CODE", "٢١٤٥٨"))
addr = "JEDA" + digits(4)
add("postal", f"Short address: {addr}, Al Rawdah district, Jeddah.", ("NATIONAL_ADDRESS", addr))
add("postal", "صندوق بريد 1055 الدمام 31431", ("PO_BOX", "1055"), ("POSTAL_CODE", "31431"))

# --- more look-alikes that must not be found ---------------------------------
add("lookalike", f"رقم المعاملة {bad_nid()} قيد المراجعة لدى الإدارة.")
add("lookalike", f"Tracking number {digits(12)} — shipment left Dammam hub.")
add("lookalike", "إجمالي المبيعات للربع الثالث 1,250,000 ريال بزيادة 12.5% عن 2023.")
add("lookalike", "المادة 12 من اللائحة التنفيذية، الفقرة 3، البند 4/2.")
add("lookalike", f"Invoice total SAR {digits(2)},{digits(3)}.00 due by end of Q4 2024; PO 7781.")
add("lookalike", "النتيجة 3-1 لصالح الهلال في الدقيقة 90+4.")

# --- values one right after another (one space, line break or comma apart) ---
m1, m2 = "05" + mobile()[1:], "05" + mobile()[1:]
add("chat", f"أرقام التواصل: {ar(m1)} {ar(m2)}", ("PHONE", ar(m1)), ("PHONE", ar(m2)))
i1, i2 = sa_iban(), sa_iban()
add("bank", f"الحسابان المعتمدان:\n{i1}\n{i2}", ("IBAN", i1), ("IBAN", i2))
i1, i2 = sa_iban(), iban("DE", digits(18))
add("bank", f"IBANs on file: {i1} {i2}", ("IBAN", i1), ("IBAN", i2))
v1, v2 = vat(), vat()
add("invoice", f"الأرقام الضريبية للموردين: {ar(v1)}، {ar(v2)}", ("VAT_NUMBER", ar(v1)), ("VAT_NUMBER", ar(v2)))
c1, c2 = card("4"), card("5")
add("bank", f"البطاقات الموقوفة:\n{ar(c1)}\n{ar(c2)}", ("PAYMENT_CARD", ar(c1)), ("PAYMENT_CARD", ar(c2)))
add("hospital", "مواعيد المراجعة: ١٤٤٦/٠٥/٢٠،١٤٤٦/٠٦/١٨ الساعة ٩:١٥ ١٠:٣٠",
    ("DATE", "١٤٤٦/٠٥/٢٠"), ("DATE", "١٤٤٦/٠٦/١٨"), ("TIME", "٩:١٥"), ("TIME", "١٠:٣٠"))
l1, m3, m4 = "011" + digits(7), "+9665" + mobile()[1:], "+9665" + mobile()[1:]
add("hr", f"هاتف المكتب {ar(l1)}، الجوال {m3} {m4}", ("PHONE", ar(l1)), ("PHONE", m3), ("PHONE", m4))
add("hr", "Phones: +44 20 7946 0958,+٩٧١٥٠١٢٣٤٥٦٧", ("PHONE", "+44 20 7946 0958"), ("PHONE", "+٩٧١٥٠١٢٣٤٥٦٧"))
a1, a2 = "RHMA" + digits(4), "JEDA" + digits(4)
add("postal", f"العناوين المختصرة: {a1} {a2}", ("NATIONAL_ADDRESS", a1), ("NATIONAL_ADDRESS", a2))
add("it", "Allowed hosts: 2001:db8::8a2e:370:7334 2001:db8::1 and MACs 00:1A:2B:3C:4D:5E 00:1A:2B:3C:4D:5F",
    ("IP_ADDRESS", "2001:db8::8a2e:370:7334"), ("IP_ADDRESS", "2001:db8::1"),
    ("DEVICE_ID", "00:1A:2B:3C:4D:5E"), ("DEVICE_ID", "00:1A:2B:3C:4D:5F"))

if __name__ == "__main__":
    for line in lines:
        print(json.dumps(line, ensure_ascii=False))
