// The protocol's JSON writer, used for payloads and `data` values.
//
// Compact output; strings escaped as append_json_string does (UTF-8 kept,
// only the quote, the backslash and control characters escaped); integers in
// plain decimal; floats in their shortest round-trip form, "1.0" for whole
// values up to 1e16, "0.00001" down to 1e-5 and exponent form ("1e16",
// "1.5e-7") beyond; NaN and infinities as null. Object keys leave in the
// order the Json holds them (byte order for nlohmann::json).
//
// Tested by packages/protocol/tests/records_test.cpp.
#pragma once

#include <expected>
#include <string>

#include "orvek/protocol/protocol.h"

namespace orvek::protocol::detail {

// Appends `value`; fails (leaving `out` partly written) only on a string or
// key that is not valid UTF-8, or on a binary value.
[[nodiscard]] std::expected<void, std::string> append_json_value(std::string& out, const Json& value);

// About the bytes append_json_value writes for `value` (its texts' bytes
// and a few per value; escapes not counted), so that a writer of a large
// value reserves its room once instead of growing it, and copying it, in
// steps.
[[nodiscard]] std::size_t json_size_hint(const Json& value);

// Compact JSON text (as append_json_value writes it) laid out with two
// spaces per level, one member or element per line, ": " after keys, "{}"
// and "[]" for empty containers, no line feed at the end.
[[nodiscard]] std::string indented(std::string_view compact);

// Appends a finite or non-finite double the protocol's way.
void append_double(std::string& out, double value);

// The shortest decimal digits that read back as `value` (finite, non-zero,
// sign ignored) and the decimal exponent of the first digit:
// value = d.ddd × 10^exp10.
void shortest_digits(double value, std::string& digits, int& exp10);

// A float as a reader's message shows it: plain decimal notation with all
// its shortest digits, ".0" after a whole value ("100.0", "0.0000001").
std::string display_double(double value);

}  // namespace orvek::protocol::detail
