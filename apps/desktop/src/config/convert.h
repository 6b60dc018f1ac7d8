// Reading rules of the merged tree (internal): value conversions with their
// fixed failure texts, and the table/list reader shared by every record.
// Tested by tests/config/reading_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/config_error.h"
#include "tree.h"

namespace orvek::config::detail {

template <class T>
using Read = std::expected<T, ConfigError>;
using Status = std::expected<void, ConfigError>;

[[nodiscard]] std::string child_path(const std::string& path, std::string_view name);
[[nodiscard]] std::string index_path(const std::string& path, std::size_t index);

// How a found value is named in conversion failures ("64-bit integer `-5`")
// and in the other failures ("integer `-5`").
[[nodiscard]] std::string describe_for_conversion(const Value& value);
[[nodiscard]] std::string describe_found(const Value& value);

// "invalid type: {found}, expected {expected}" without key path.
[[nodiscard]] ConfigError wrong_form(const Value& value, std::string_view expected);

[[nodiscard]] Read<bool> to_bool(const Value& value, const std::string& path);
[[nodiscard]] Read<std::uint64_t> to_u64(const Value& value, const std::string& path);
[[nodiscard]] Read<std::uint32_t> to_u32(const Value& value, const std::string& path);
[[nodiscard]] Read<float> to_f32(const Value& value, const std::string& path);
[[nodiscard]] Read<std::string> to_text(const Value& value, const std::string& path);
[[nodiscard]] Read<std::optional<std::string>> to_optional_text(const Value& value, const std::string& path);
[[nodiscard]] Read<std::vector<std::string>> to_text_list(const Value& value, const std::string& path);

// The compact JSON form of one value in a section's view (the settings
// commands' answers): texts quoted, floats in their shortest form (null when
// not finite), an absent text null, a list of texts as a JSON array. A
// nested record has its own overload beside its field table.
[[nodiscard]] std::string view_json(bool value);
[[nodiscard]] std::string view_json(std::uint32_t value);
[[nodiscard]] std::string view_json(std::uint64_t value);
[[nodiscard]] std::string view_json(float value);
[[nodiscard]] std::string view_json(const std::string& value);
[[nodiscard]] std::string view_json(const std::optional<std::string>& value);
[[nodiscard]] std::string view_json(const std::vector<std::string>& value);
[[nodiscard]] std::string view_json(const OcrPerformanceConfig& value);
[[nodiscard]] std::string view_json(const OcrOutputConfig& value);
[[nodiscard]] std::string view_json(const ChunkingLegacyConfig& value);

// How a FieldSpec shows its member: view_json of it, or none for a member
// without a view (the sections no settings page shows).
template <class R, auto Member>
[[nodiscard]] constexpr auto show_of() -> std::string (*)(const R&) {
  if constexpr (requires(const R& r) { view_json(r.*Member); }) {
    return [](const R& r) -> std::string { return view_json(r.*Member); };
  } else {
    return nullptr;
  }
}

// One key of a record: its name, whether it has no default, how its value
// is converted into the record, and how the record shows it in its view.
// The field tables list a record's keys in its view's order.
template <class R>
struct FieldSpec {
  std::string_view name;
  bool required;
  Status (*read)(const Value& value, const std::string& path, R& record);
  std::string (*show)(const R& record);
};

// The record's view: {"name": view_json(member), ...} in table order (null
// for a member without a view).
template <class R>
[[nodiscard]] std::string view_of(const R& record, std::span<const FieldSpec<R>> fields) {
  std::string out = "{";
  for (const auto& f : fields) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += f.name;
    out += "\":";
    out += f.show != nullptr ? f.show(record) : std::string("null");
  }
  return out + '}';
}

// Reads a record given as a table or in list form, starting from `record`
// (which holds the defaults). `type_name` is the record's type, as named in
// failures ("AppSection").
template <class R>
[[nodiscard]] Read<R> read_record(const Value& value, const std::string& path, std::string_view type_name,
                                  std::span<const FieldSpec<R>> fields, R record) {
  if (value.kind == Value::Kind::Table) {
    std::vector<bool> present(fields.size(), false);
    for (std::size_t e = 0; e < value.names.size(); ++e) {
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].name != value.names[e]) continue;
        if (auto ok = fields[f].read(value.items[e], child_path(path, fields[f].name), record); !ok) {
          return std::unexpected(std::move(ok).error());
        }
        present[f] = true;
        break;
      }
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (!present[f] && fields[f].required) {
        return std::unexpected(ConfigError("missing field `" + std::string(fields[f].name) + "`"));
      }
    }
    return record;
  }
  if (value.kind == Value::Kind::List) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (f < value.items.size()) {
        if (auto ok = fields[f].read(value.items[f], index_path(path, f), record); !ok) {
          return std::unexpected(std::move(ok).error());
        }
      } else if (fields[f].required) {
        return std::unexpected(ConfigError("invalid length " + std::to_string(value.items.size()) +
                                           ", expected struct " + std::string(type_name) + " with " +
                                           std::to_string(fields.size()) + " elements"));
      }
    }
    return record;
  }
  return std::unexpected(wrong_form(value, "struct " + std::string(type_name)));
}

// read_record over a fixed table of fields.
template <class R, std::size_t N>
[[nodiscard]] Read<R> read_fields(const Value& value, const std::string& path, std::string_view type_name,
                                  const FieldSpec<R> (&fields)[N], R record = R{}) {
  return read_record<R>(value, path, type_name, std::span<const FieldSpec<R>>(fields), std::move(record));
}

}  // namespace orvek::config::detail

// Declares a FieldSpec that converts with `conv` into `record.member`.
#define ORVEK_FIELD(R, member, required, conv)                                                       \
  ::orvek::config::detail::FieldSpec<R> {                                                            \
#member, required,                                                                                 \
        [](const ::orvek::config::detail::Value& v, const std::string& p, R& r) -> ::orvek::config::detail::Status { \
          auto converted = conv(v, p);                                                                 \
          if (!converted) return std::unexpected(std::move(converted).error());                        \
          r.member = std::move(*converted);                                                            \
          return {};                                                                                   \
        }, \
        ::orvek::config::detail::show_of<R, &R::member>() \
  }
