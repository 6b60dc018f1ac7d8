// Check-digit validators. Tested by tests/regex/validator_test.cpp.
#include "validator.h"

namespace orvek::regex {

// Checks whether a matched span can be a real number of a given kind, ignoring how it is spaced or
// punctuated. validate_match picks the validator; each one first turns Arabic-Indic and Persian
// digits into ASCII, then strips separators, and only then tests length, fixed digits or checksum.
// The order matters, because the stripping step keeps ASCII characters only.
std::string normalize_western_digits(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (i + 1 < text.size() && (b0 == 0xD9 || b0 == 0xDB)) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      // U+0660..U+0669 is D9 A0..D9 A9; U+06F0..U+06F9 is DB B0..DB B9.
      if (b0 == 0xD9 && b1 >= 0xA0 && b1 <= 0xA9) {
        // D9 A3 gives '0' + 3, so '3'; the extra step of i skips the second byte of the pair.
        out.push_back(static_cast<char>('0' + (b1 - 0xA0)));
        ++i;
        continue;
      }
      if (b0 == 0xDB && b1 >= 0xB0 && b1 <= 0xB9) {
        out.push_back(static_cast<char>('0' + (b1 - 0xB0)));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(b0));
  }
  return out;
}

std::string extract_digits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c >= '0' && c <= '9') out.push_back(c);
  }
  return out;
}

namespace {

// Expects ASCII digits only. With ten digits, doubling the even indexes from the left is the same
// as Luhn from the right: 1000000008 gives 2 + 8 = 10 and passes.
bool national_id_digits(const std::string& d) {
  if (d.size() != 10 || (d[0] != '1' && d[0] != '2')) return false;
  int sum = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    int v = d[i] - '0';
    if (i % 2 == 0) {
      v *= 2;
      if (v >= 10) v -= 9;
    }
    sum += v;
  }
  return sum % 10 == 0;
}

}  // namespace

bool validate_saudi_national_id(std::string_view text) {
  return national_id_digits(extract_digits(normalize_western_digits(text)));
}

bool validate_cr_length(std::string_view text) {
  const std::string d = extract_digits(normalize_western_digits(text));
  // The identity check is negated so that a ten-digit number cannot pass as both kinds: 1000000007
  // sums to 9 and is accepted here, 1000000008 is not.
  return d.size() == 10 && !national_id_digits(d);
}

bool validate_vat(std::string_view text) {
  const std::string d = extract_digits(normalize_western_digits(text));
  return d.size() == 15 && d.front() == '3' && d.back() == '3';
}

bool validate_luhn(std::string_view text) {
  const std::string d = extract_digits(normalize_western_digits(text));
  if (d.size() < 13 || d.size() > 19) return false;
  int sum = 0;
  bool twice = false;
  // Goes from the right so that the check digit is never doubled, whatever the length.
  // 4111111111111111 gives 8 for the undoubled ones, 14 for the doubled ones and 8 for the 4, so
  // 30.
  for (auto it = d.rbegin(); it != d.rend(); ++it) {
    int v = *it - '0';
    if (twice) {
      v *= 2;
      // Subtracting 9 equals adding the two digits: 7 doubles to 14, which counts as 5.
      if (v >= 10) v -= 9;
    }
    sum += v;
    twice = !twice;
  }
  return sum % 10 == 0;
}

bool validate_iban(std::string_view text) {
  const std::string norm = normalize_western_digits(text);
  std::string s;
  for (const char c : norm) {
    if (c >= '0' && c <= '9')
      s.push_back(c);
    else if (c >= 'A' && c <= 'Z')
      s.push_back(c);
    else if (c >= 'a' && c <= 'z')
      s.push_back(static_cast<char>(c - 'a' + 'A'));
  }
  // This also guarantees that the reads of s[0] to s[3] and substr(4) below stay in range.
  if (s.size() < 15 || s.size() > 34) return false;
  if (s.starts_with("SA") && s.size() != 24) return false;
  auto is_letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!is_letter(s[0]) || !is_letter(s[1]) || !is_digit(s[2]) || !is_digit(s[3])) return false;
  const std::string rotated = s.substr(4) + s.substr(0, 4);
  unsigned remainder = 0;
  for (const char c : rotated) {
    if (is_digit(c)) {
      // Reducing at each digit keeps the value below 970, so a number of 34 characters cannot
      // overflow.
      remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
    } else {
      // A letter stands for two decimal digits, A for 10 up to Z for 35, fed in one by one: S is
      // 28, so 2 and then 8.
      const unsigned v = static_cast<unsigned>(c - 'A') + 10;
      remainder = (remainder * 10 + v / 10) % 97;
      remainder = (remainder * 10 + v % 10) % 97;
    }
  }
  return remainder == 1;
}

bool validate_match(ValidationKind kind, std::string_view text) {
  switch (kind) {
    case ValidationKind::None:
      return true;
    case ValidationKind::SaudiNationalId:
      return validate_saudi_national_id(text);
    case ValidationKind::Iban:
      return validate_iban(text);
    case ValidationKind::Vat:
      return validate_vat(text);
    case ValidationKind::CrLength:
      return validate_cr_length(text);
    case ValidationKind::Luhn:
      return validate_luhn(text);
  }
  // Reached only by a value outside the listed kinds, which is rejected.
  return false;
}

}  // namespace orvek::regex
