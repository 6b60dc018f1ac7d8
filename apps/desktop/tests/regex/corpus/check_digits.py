"""Check digits of the identifiers the rule corpora and the recall documents
write, computed as the built-in rules' validators check them.

    with_check("1" + "23456789")   # a national number whose last digit passes
    iban("SA", "80" + 18 * "0")    # the IBAN with its two check digits
"""


def luhn_ok(s):
    """True when the digits pass the Luhn check (national numbers, cards)."""
    total = 0
    for i, ch in enumerate(reversed(s)):
        v = int(ch)
        if i % 2 == 1:
            v *= 2
            if v > 9:
                v -= 9
        total += v
    return total % 10 == 0


def with_check(body):
    """`body` with the first digit after it that passes the Luhn check."""
    return next(body + c for c in "0123456789" if luhn_ok(body + c))


def iban(country, bban):
    """The IBAN of `bban` in `country`, its mod-97 check digits computed."""
    n = "".join(str(int(c, 36)) for c in bban + country + "00")
    return f"{country}{98 - int(n) % 97:02d}{bban}"
