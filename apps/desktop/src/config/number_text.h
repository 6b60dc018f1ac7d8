// Number and text forms used by the reading rules (internal): strict number
// parsing (optional sign, decimal digits; floats also "inf"/"nan"), the
// shortest plain decimal form of a double, saturating and narrowing casts.
// Tested by tests/config/reading_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::config::detail {

// Optional '+' or '-', then one or more ASCII digits; no blanks.
[[nodiscard]] std::optional<std::int64_t> parse_i64(std::string_view text);
// Optional '+', then one or more ASCII digits; no blanks.
[[nodiscard]] std::optional<std::uint64_t> parse_u64(std::string_view text);
// Optional sign, then digits with an optional fraction and exponent (at least
// one digit before or after the point), or "inf", "infinity", "nan" in any case.
[[nodiscard]] std::optional<double> parse_f64(std::string_view text);

// The shortest decimal text that reads back as `value`, never in exponent
// form: 1.0 -> "1", 0.1 -> "0.1", 1e20 -> "100000000000000000000";
// "NaN", "inf", "-inf" for non-finite values.
[[nodiscard]] std::string plain_double(double value);

// Saturating float-to-unsigned conversion: rounded half away from zero;
// negative values and NaN give 0, values beyond the range give the maximum.
[[nodiscard]] std::uint64_t saturating_u64(double value);

// The 32-bit float nearest to `value` (round to nearest even); beyond the
// float range it gives an infinity of the same sign, NaN stays NaN.
[[nodiscard]] float narrow_to_f32(double value);

}  // namespace orvek::config::detail
