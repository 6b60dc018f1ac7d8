// Check-digit validators for matched spans: Saudi national identity numbers,
// IBANs (ISO 7064 MOD 97-10), Saudi VAT numbers, commercial registrations
// (ten digits that are not an identity number) and Luhn numbers of 13 to 19
// digits. Pure functions; Arabic-Indic (U+0660..U+0669) and Extended
// Arabic-Indic (U+06F0..U+06F9) digits count as ASCII digits.
//
//   validate_match(ValidationKind::Luhn, "4111 1111 1111 1111")  -> true
//   validate_saudi_national_id("١٠٠٠٠٠٠٠٠٨")                     -> true
//
// Safe for concurrent use. Tested by tests/regex/validator_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include "regex/models.h"

namespace orvek::regex {

[[nodiscard]] std::string normalize_western_digits(std::string_view text);
[[nodiscard]] std::string extract_digits(std::string_view text);

[[nodiscard]] bool validate_saudi_national_id(std::string_view text);
[[nodiscard]] bool validate_iban(std::string_view text);
[[nodiscard]] bool validate_vat(std::string_view text);
[[nodiscard]] bool validate_cr_length(std::string_view text);
[[nodiscard]] bool validate_luhn(std::string_view text);

// Normalises the digits and runs the validator of `kind` (true for none).
[[nodiscard]] bool validate_match(ValidationKind kind, std::string_view text);

}  // namespace orvek::regex
