// Check-digit validators: identity numbers, commercial registrations, VAT,
// Luhn and IBAN, with Arabic-Indic digits and separators.
#include <gtest/gtest.h>

#include "validator.h"

namespace orvek::regex {
namespace {

struct Case {
  ValidationKind kind;
  const char* text;
  bool expected;
};

TEST(Validator, Table) {
  const Case cases[] = {
      // National identity: 1 or 2, ten digits, Luhn over all ten.
      {ValidationKind::SaudiNationalId, "1000000008", true},
      {ValidationKind::SaudiNationalId, "١٠٠٠٠٠٠٠٠٨", true},
      {ValidationKind::SaudiNationalId, "۱۰۰۰۰۰۰۰۰۸", true},
      {ValidationKind::SaudiNationalId, "1000000009", false},
      {ValidationKind::SaudiNationalId, "3000000004", false},  // Luhn holds, wrong first digit
      {ValidationKind::SaudiNationalId, "100000008", false},
      {ValidationKind::SaudiNationalId, "10000000080", false},
      {ValidationKind::SaudiNationalId, "ID 1000000008", true},  // judged by its digits
      // Commercial registration: ten digits that are not an identity number.
      {ValidationKind::CrLength, "7000000000", true},
      {ValidationKind::CrLength, "1000000001", true},
      {ValidationKind::CrLength, "1000000008", false},
      {ValidationKind::CrLength, "101012345", false},
      // VAT: fifteen digits, first and last 3.
      {ValidationKind::Vat, "300000000000003", true},
      {ValidationKind::Vat, "3000-0000-0000-003", true},
      {ValidationKind::Vat, "٣٠٠ ٠٠٠٠ ٠٠٠٠ ٠٠٠٣", true},
      {ValidationKind::Vat, "300000000000004", false},
      {ValidationKind::Vat, "30000000000003", false},
      {ValidationKind::Vat, "3000000000000003", false},
      // Luhn, 13 to 19 digits.
      {ValidationKind::Luhn, "0000000000000", true},
      {ValidationKind::Luhn, "000000000000", false},
      {ValidationKind::Luhn, "0000000000018", true},
      {ValidationKind::Luhn, "4111 1111 1111 1111", true},
      {ValidationKind::Luhn, "4111-1111-1111-1112", false},
      {ValidationKind::Luhn, "00000000000000000000", false},
      // IBAN.
      {ValidationKind::Iban, "SA0380000000608010167519", true},
      {ValidationKind::Iban, "sa03 8000 0000 6080 1016 7519", true},
      {ValidationKind::Iban, "SA17800000006080101675", false},  // correct checksum, Saudi length wrong
      {ValidationKind::Iban, "GB82WEST12345698765432", true},
      {ValidationKind::Iban, "DE89 3704 0044 0532 0130 00", true},
      {ValidationKind::Iban, "DE89 3704 0044 0532 0130 01", false},
      {ValidationKind::Iban, "GBX2WEST12345698765432", false},
      {ValidationKind::Iban, "SA0380000000608010167519000000000000", false},
      // none accepts everything, the empty text included; every other kind rejects it.
      {ValidationKind::None, "", true},
      {ValidationKind::SaudiNationalId, "", false},
      {ValidationKind::Iban, "", false},
      {ValidationKind::Vat, "", false},
      {ValidationKind::CrLength, "", false},
      {ValidationKind::Luhn, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_match(c.kind, c.text), c.expected) << validation_word(c.kind) << " " << c.text;
  }
}

TEST(Validator, DigitNormalisation) {
  EXPECT_EQ(normalize_western_digits("رقم ١٢٣ و۴۵۶"), "رقم 123 و456");
  // Other scripts' digits stay as they are and are not extracted.
  EXPECT_EQ(normalize_western_digits("१२"), "१२");
  EXPECT_EQ(extract_digits("a1-2 ٣ ३"), "12");
  EXPECT_TRUE(validate_cr_length("١٠٠٠٠٠٠٠٠١"));
}

}  // namespace
}  // namespace orvek::regex
