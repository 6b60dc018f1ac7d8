// The two roads of the settings zorvin takes from ORVEK, read off one row list.
// Tested by tests/config/zorvin_fields_test.cpp.
#include "config/zorvin_fields.h"

#include <cstdint>
#include <type_traits>

#include <fmt/format.h>

namespace orvek::config {
namespace {

// Each row of `road`, in row order.
template <class F>
void each_field(ZorvinRoad road, F&& f) {
  std::apply([&](const auto&... field) { ((field.road == road ? f(field) : void()), ...); }, zorvin_fields());
}

template <class T>
std::string start_text(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else {
    // fmt writes the shortest form that reads back to the same value, for
    // floats at their own 32-bit precision.
    static_assert(std::is_arithmetic_v<T>);
    return fmt::format("{}", value);
  }
}

}  // namespace

std::vector<std::pair<std::string_view, std::string>> start_environment(const AppConfig& config) {
  std::vector<std::pair<std::string_view, std::string>> out;
  each_field(ZorvinRoad::Start, [&](const auto& field) { out.emplace_back(field.name, start_text(field.of(config))); });
  return out;
}

bool start_settings_differ(const AppConfig& a, const AppConfig& b) {
  bool differ = false;
  each_field(ZorvinRoad::Start, [&](const auto& field) { differ = differ || field.of(a) != field.of(b); });
  return differ;
}

nlohmann::json masking_request_defaults(const AppConfig& config) {
  nlohmann::json out = nlohmann::json::object();
  each_field(ZorvinRoad::MaskingRequest, [&](const auto& field) { out[std::string(field.name)] = field.of(config); });
  return out;
}

void fill_masking_request(nlohmann::json& payload, const nlohmann::json& defaults) {
  for (const auto& [key, value] : defaults.items())
    if (!payload.contains(key)) payload[key] = value;
}

}  // namespace orvek::config
