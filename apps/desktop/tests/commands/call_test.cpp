// Reading a call's text: an array the command only hands on arrives as its
// own bytes, written compactly, and the call means what its text means;
// everything else is read as the parser reads it; a broken, too deep or too
// long array is refused.
#include <gtest/gtest.h>

#include <string>

#include <orvek/protocol/protocol.h>

#include "commands/call.h"

namespace orvek::commands {
namespace {

using nlohmann::json;

bool is_carried(const json& v) { return v.is_binary() && v.get_binary().subtype() == protocol::kRawJsonSubtype; }

std::string call_written(const json& v) {
  std::string out;
  EXPECT_TRUE(protocol::append_json_value(out, v));
  return out;
}

// The value with every carried text read back as a value.
json carried_as_tree(const json& v) {
  if (is_carried(v)) return json::parse(call_written(v));
  if (v.is_structured()) {
    json out = v;
    for (auto it = out.begin(); it != out.end(); ++it) *it = carried_as_tree(*it);
    return out;
  }
  return v;
}

std::string call_arrays_within(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(Call, PassedOnArraysArriveAsTheirBytesAndMeanWhatTheTextSays) {
  struct Case {
    std::string text;
    const char* entities;  // the bytes carried, or null: a value as parsed
  };
  const Case cases[] = {
      {R"({"id": "1", "command": "masking_export", "args": {"format": "txt", "entities": [{"text": "05 01", "start": 3}],
          "pages": [{"page_number": 1, "text": "x"}]}})",
       R"([{"text":"05 01","start":3}])"},
      {R"({"command":"masking_export","args":{"entities":[]}})", "[]"},
      // A key written with escapes is the key it decodes to, the command's name too.
      {R"({"command":"masking_expor\u0074","args":{"entit\u0069es":[1, "]"],"format":"docx"}})", R"([1,"]"])"},
      // Given twice: the last counts, as for the parser.
      {R"({"command":"masking_export","args":{"entities":[1],"format":"txt","entities":[2, 3]}})", "[2,3]"},
      {R"({"command":"masking_export","args":{"entities":[1]},"args":{"entities":[4]}})", "[4]"},
      {R"({"args":{"entities":[5]},"command":"masking_export"})", "[5]"},
      // Anything but an array, another command's key, or one deeper down: parsed as before.
      {R"({"command":"masking_export","args":{"entities":null,"format":"txt"}})", nullptr},
      {R"({"command":"masking_export","args":{"entities":{"a":[1]}}})", nullptr},
      {R"({"command":"masking_export","args":{"pages":[{"entities":[1]}],"format":"txt"}})", nullptr},
      {R"({"command":"masking_demask","args":{"entities":[1],"mapping":[]}})", nullptr},
      {R"({"command":"plugin:fs|exists","args":{"entities":[1]}})", nullptr},
      {R"({"command":"nope","args":{"entities":[1]}})", nullptr},
      {R"({"command":7,"args":{"entities":[1]}})", nullptr},
      {R"({"command":"masking_export","args":[{"entities":[1]}]})", nullptr},
  };
  for (const Case& c : cases) {
    auto call = read_call(c.text);
    ASSERT_TRUE(call) << c.text << ": " << call.error();
    ASSERT_TRUE(call->is_object()) << c.text;
    EXPECT_EQ(carried_as_tree(*call), json::parse(c.text)) << c.text;
    const json* entities = nullptr;
    if (auto args = call->find("args"); args != call->end() && args->is_object() && args->contains("entities"))
      entities = &(*args)["entities"];
    if (c.entities != nullptr) {
      ASSERT_NE(entities, nullptr) << c.text;
      ASSERT_TRUE(is_carried(*entities)) << c.text;
      EXPECT_EQ(call_written(*entities), c.entities) << c.text;
    } else if (entities != nullptr) {
      EXPECT_FALSE(is_carried(*entities)) << c.text;
    }
  }
}

TEST(Call, BrokenTextIsNoValueAndABadArrayIsRefused) {
  const std::string broken[] = {
      R"({"command":"masking_export","args":{"entities":[1,],"format":"txt"}})",
      R"({"command":"masking_export","args":{"entities":["a\ud800b"]}})",
      "{\"command\":\"masking_export\",\"args\":{\"entities\":[\"\xff\"]}}",
      R"({"command":"masking_export","args":{"entities":[1]},"format":})",  // the array is fine, the rest is not
      R"({"command":"masking_export","args":{"entities":[1]}} trailing)",
      R"({"command":"masking_export","args":{"entities":[1)",
  };
  for (const std::string& text : broken) {
    auto call = read_call(text);
    ASSERT_TRUE(call) << text;
    EXPECT_TRUE(call->is_discarded()) << text;
  }
  // Deeper than a worker's request line allows the array to stand.
  auto deep = read_call(R"({"command":"masking_export","args":{"entities":)" + call_arrays_within(126) + "}}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "invalid args `entities` for command `masking_export`: nested deeper than 125 levels");
  auto deepest_allowed =
      read_call(R"({"command":"masking_export","args":{"entities":)" + call_arrays_within(125) + "}}");
  ASSERT_TRUE(deepest_allowed);
  EXPECT_TRUE(is_carried((*deepest_allowed)["args"]["entities"]));
}

}  // namespace
}  // namespace orvek::commands
