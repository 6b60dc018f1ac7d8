// Nesting depth of JSON text and values. Tested by tests/nesting_test.cpp.
#include "orvek/protocol/nesting.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "orvek/protocol/json_events.h"

namespace orvek::protocol {

// Scans the text once without building the whole document: brackets give the depth, and only the
// value of the outermost member named `key` is parsed.
JsonOutline outline_json(std::string_view text, std::string_view key, int limit) {
  JsonOutline out;
  int depth = 0;
  bool top_object = false;
  // Inside the outermost object: what comes next, and where the wanted
  // member's value began.
  enum class Next { Key, Colon, Value } next = Next::Key;
  bool wanted = false;
  std::size_t value_start = std::string_view::npos;
  bool member_too_deep = false;
  // Parses the slice from value_start up to `end`. The first occurrence that parses is kept and
  // later duplicates are ignored. A value that went past the limit is not parsed at all.
  auto finish_member = [&](std::size_t end) {
    if (value_start == std::string_view::npos) return;
    if (!member_too_deep && !out.member) {
      auto value = nlohmann::json::parse(text.substr(value_start, end - value_start), nullptr, false);
      if (!value.is_discarded()) out.member = std::move(value);
    }
    value_start = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // A backslash skips two characters, so an escaped quote does not end the string. In cut-off
      // text j can pass the end, hence the std::min below.
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (depth == 1 && top_object && next == Next::Key) {
        const auto body = decode_json_string(text.substr(i + 1, std::min(j, text.size()) - i - 1));
        wanted = body && *body == key;
        next = Next::Colon;
      }
      i = j;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        if (depth == 0) top_object = c == '{';
        ++depth;
        if (depth > limit) {
          // Depth is reported as limit + 1 however deep the text goes, but the scan continues so
          // that other members are still found.
          out.depth = limit + 1;
          member_too_deep = member_too_deep || value_start != std::string_view::npos;
        } else {
          out.depth = std::max(out.depth, depth);
        }
        break;
      case '}':
      case ']':
        // Must run before the depth drops. In {"a":1} the value starts at index 5 and ends before
        // the brace at 6, leaving "1".
        if (depth == 1) finish_member(i);
        if (depth > 0) --depth;
        break;
      case ':':
        if (depth == 1 && top_object && next == Next::Colon) {
          next = Next::Value;
          if (wanted) value_start = i + 1;
        }
        break;
      case ',':
        if (depth == 1) {
          finish_member(i);
          next = Next::Key;
        }
        break;
      default:
        break;
    }
  }
  if (depth == 1) finish_member(text.size());  // a line cut short after its member
  return out;
}

int json_depth(const nlohmann::json& value, int limit) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  // An explicit stack keeps deep values from using up the call stack. The root counts as level 1,
  // so [[1]] has depth 2.
  std::vector<std::pair<const nlohmann::json*, int>> stack{{&value, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (deepest > limit) return limit + 1;
    // Scalars add no level and are not pushed.
    for (const auto& child : *node)
      if (child.is_structured()) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace orvek::protocol
