// Nesting depth of JSON text without building it, with the outermost
// object's member still found, and of values already built.
#include <gtest/gtest.h>

#include <string>

#include "orvek/protocol/nesting.h"

namespace {

using nlohmann::json;
using orvek::protocol::json_depth;
using orvek::protocol::outline_json;

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(Nesting, DepthAndIdOfATable) {
  struct Case {
    std::string text;
    int depth;
    json id;  // null: no member found
  };
  const Case cases[] = {
      {R"({"id":"7","args":{"a":[1,[2]]}})", 4, "7"},
      {R"({"args":{"t":"[[[[{{{{"},"id":3})", 2, 3},               // brackets in a string do not count
      {R"({"args":{"t":"quote \" [[[["},"id":"x y"})", 2, "x y"},  // an escaped quote stays in the string
      {R"({"args":{"text":"a\ud800b"},"id":"s"})", 2, "s"},        // a lone surrogate elsewhere
      {R"({"\u0069d":"escaped key"})", 1, "escaped key"},          // the key as decoded
      {R"({"id":{"n":1},"x":[]})", 2, json{{"n", 1}}},
      {R"({"args":{"id":"inner"}})", 2, nullptr},  // not the outermost object's
      {R"(["id","7"])", 1, nullptr},
      {R"({"id":"a")", 1, "a"},                                          // cut short after the member
      {R"({"id":"a)", 1, nullptr},                                       // cut short inside it
      {R"({"id":tru,"x":1})", 1, nullptr},                               // not JSON
      {"{\"args\":" + nested(200) + ",\"id\":\"after\"}", 11, "after"},  // capped at limit + 1
      {"{\"id\":\"cut\",\"args\":" + std::string(100000, '['), 11, "cut"},
      {"{\"id\":" + nested(50) + "}", 11, nullptr},  // the member itself too deep
      {"42", 0, nullptr},
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    auto o = outline_json(c.text, "id", 10);
    EXPECT_EQ(o.depth, c.depth) << c.text.substr(0, 80);
    if (c.id.is_null())
      EXPECT_FALSE(o.member) << c.text.substr(0, 80);
    else
      EXPECT_EQ(o.member.value_or(json("none")), c.id) << c.text.substr(0, 80);
  }
  // Exactly at the limit is not past it.
  EXPECT_EQ(outline_json("{\"a\":" + nested(126) + "}", "id", 127).depth, 127);
  EXPECT_EQ(outline_json("{\"a\":" + nested(127) + "}", "id", 127).depth, 128);
}

TEST(Nesting, DepthOfBuiltValues) {
  json deep = json::array();
  json* at = &deep;
  for (int i = 1; i < 130; ++i) {  // an object and an array more each time
    json& member = at->emplace_back(json::object());
    at = &(member["k"] = json::array());
  }
  EXPECT_EQ(json_depth(json(5), 127), 0);
  EXPECT_EQ(json_depth(json::object(), 127), 1);
  EXPECT_EQ(json_depth(json{{"a", {1, 2, {{"b", json::array()}}}}}, 127), 4);
  EXPECT_EQ(json_depth(deep, 127), 128);
  EXPECT_EQ(json_depth(deep, 1000), 259);
}

}  // namespace
