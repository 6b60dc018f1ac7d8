// The fields of an entity record, read and written in one place.
//
// Detectors, fusion, masking and the language model pass entities as JSON
// objects whose "start" and "end" are optional offsets into the text. Each
// area accepts its own range of values there, so the reader takes a named
// rule and the area keeps its record shape:
//
//   auto span = entity::read_span<entity::Offsets::Exact>(record);
//   if (span.start && span.end) ...                 // both present and usable
//   std::string label = entity::string_or_empty(record, "label");
//   entity::write_span(out, span.start, span.end);  // null for an absent one
//   out["page"] = entity::optional_json(page);      // likewise
//
// A member that is absent or of another type, and a record that is not an
// object, read as none; reading never fails. Tested by
// tests/fusion/entity_record_test.cpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "handler.h"

namespace zorvin::entity {

// Which JSON values are an offset.
enum class Offsets {
  // An integer that fits a signed 64-bit value; anything else is none.
  Exact,
  // Any number: an integer above the signed range saturates, a fraction or
  // exponent is truncated toward zero and saturated; anything else is none.
  // For answers of the language model, which may write 12.0 for 12.
  Saturating,
  // A non-negative integer, over the whole unsigned 64-bit range; anything
  // else (a negative or fractional number, text, null) is none.
  NonNegative,
};

template <Offsets R>
using Offset = std::conditional_t<R == Offsets::NonNegative, std::uint64_t, std::int64_t>;

template <Offsets R>
struct Span {
  std::optional<Offset<R>> start;
  std::optional<Offset<R>> end;
};

// One offset value read by rule R. Always inlined: masking reads the offsets
// of every entity of a document through it.
template <Offsets R>
[[nodiscard, gnu::always_inline]] inline std::optional<Offset<R>> read_offset(const Json& v) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if constexpr (R == Offsets::NonNegative) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
  } else {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int64_t>(u);
      if constexpr (R == Offsets::Saturating) return kMax;
      return std::nullopt;
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if constexpr (R == Offsets::Saturating) {
      if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (std::isnan(d)) return std::nullopt;
        if (d >= 9223372036854775807.0) return kMax;
        if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
      }
    }
    return std::nullopt;
  }
}

// The member `key` of an object read by rule R; none when absent.
template <Offsets R>
[[nodiscard]] inline std::optional<Offset<R>> read_offset(const Json::object_t& members, std::string_view key) {
  auto it = members.find(key);  // looked up by view: the key is not copied
  return it == members.end() ? std::nullopt : read_offset<R>(it->second);
}

// The record's "start" and "end" read by rule R.
template <Offsets R>
[[nodiscard]] inline Span<R> read_span(const Json::object_t& members) {
  return Span<R>{read_offset<R>(members, "start"), read_offset<R>(members, "end")};
}
template <Offsets R>
[[nodiscard]] inline Span<R> read_span(const Json& record) {
  if (!record.is_object()) return {};
  return read_span<R>(record.get_ref<const Json::object_t&>());
}

// The member `key` of an object when it is a string; nullptr otherwise.
[[nodiscard]] inline const std::string* string_member(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  const auto& members = record.get_ref<const Json::object_t&>();
  auto it = members.find(key);
  return it == members.end() || !it->second.is_string() ? nullptr : &it->second.get_ref<const std::string&>();
}

// A copy of that string, or "" when there is none.
[[nodiscard]] inline std::string string_or_empty(const Json& record, std::string_view key) {
  const std::string* s = string_member(record, key);
  return s ? *s : std::string();
}

// An optional field as the records carry it: the value, or null when there
// is none.
template <class T>
[[nodiscard]] inline Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Sets record["start"] and record["end"], null for an absent offset.
template <class T>
inline void write_span(Json& record, const std::optional<T>& start, const std::optional<T>& end) {
  record["start"] = optional_json(start);
  record["end"] = optional_json(end);
}

}  // namespace zorvin::entity
