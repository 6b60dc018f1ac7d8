// What the masking tests share: entity records, pages, and masking_apply's
// result as callers read it.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <orvek/protocol/protocol.h>
#include "masking/masking.h"

namespace zorvin::masking::testing {

inline Json entity(const char* text, const char* label, Json extra = Json::object()) {
  Json e = {{"text", text}, {"label", label}};
  for (auto& [k, v] : extra.items()) e[k] = v;
  return e;
}

// The JSON text a result carries written straight (entities_applied, a
// mapping entry's places) read as values.
inline Json wire(Json data) {
  if (data.is_binary()) {
    EXPECT_EQ(data.get_binary().subtype(), orvek::protocol::kRawJsonSubtype);
    const auto& bytes = data.get_binary();
    return Json::parse(std::string(bytes.begin(), bytes.end()));
  }
  if (data.is_object() || data.is_array()) {
    for (auto& member : data) member = wire(std::move(member));
  }
  return data;
}

inline Json apply_ok(const Json& payload, const SidecarConfig& config = SidecarConfig::defaults()) {
  auto r = masking_apply(config, payload);
  EXPECT_TRUE(r.has_value()) << (r ? std::string() : std::string(code_word(r.error().code)) + ": " + r.error().message);
  return r ? wire(*r) : Json();
}

inline Json pages(std::initializer_list<std::pair<int, const char*>> list) {
  Json arr = Json::array();
  for (const auto& [n, t] : list) arr.push_back({{"page_number", n}, {"text", t}});
  return arr;
}

}  // namespace zorvin::masking::testing
