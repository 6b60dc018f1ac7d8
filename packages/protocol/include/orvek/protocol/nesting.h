// How deeply JSON nests, found without building a value, so that a line a
// peer would refuse (or that would exhaust the stack of code walking the
// value) is turned away first, and a refused line can still be answered for
// its id.
//
//   auto outline = orvek::protocol::outline_json(line, "id", kMaxDepth);
//   if (outline.depth > kMaxDepth) reply(outline.member, "nested deeper than 127 levels");
//   orvek::protocol::json_depth(payload, kMaxDepth);   // of a value built already
//
// The text need not be well-formed: brackets inside strings do not count,
// and whatever else the text holds is skipped. Depth counts the outermost
// container as 1 (a scalar is 0), as protocol.h's kMaxDepth does.
// Tested by packages/protocol/tests/nesting_test.cpp.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvek::protocol {

struct JsonOutline {
  int depth = 0;  // the deepest nesting, at most limit + 1
  // The member `key` of the outermost object, when the text has one whose
  // value is well-formed JSON nested no deeper than the limit.
  std::optional<nlohmann::json> member;
};

// One pass over `text`, in constant memory.
[[nodiscard]] JsonOutline outline_json(std::string_view text, std::string_view key, int limit);

// The nesting depth of `value`, at most limit + 1; walks without recursion.
[[nodiscard]] int json_depth(const nlohmann::json& value, int limit);

}  // namespace orvek::protocol
