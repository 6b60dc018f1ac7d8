// A JSON array handed on as its text: what passes is written as it came,
// without white space; everything a worker would refuse, or that is not an
// array, is turned away with its reason.
#include <gtest/gtest.h>

#include <string>

#include "orvek/protocol/protocol.h"

namespace {

using orvek::protocol::Json;
using orvek::protocol::raw_json_array;

std::string arrays_within(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string raw_written(const Json& value) {
  std::string out;
  EXPECT_TRUE(orvek::protocol::append_json_value(out, value));
  return out;
}

TEST(RawArray, WellFormedArraysPassWithoutWhiteSpace) {
  struct Case {
    std::string text;
    std::string out;
  };
  const Case cases[] = {
      {"[]", "[]"},
      {" [ ] \r\n", "[]"},
      // json.dumps' separators; white space inside strings and escapes stay.
      {R"([{"text": "05 01\" ]", "start": 3, "conf": 1.50}, null, true])",
       R"([{"text":"05 01\" ]","start":3,"conf":1.50},null,true])"},
      {"[\"\u0633\u0627\u0644\u0645\", \"\\u0633\\\\\"]", "[\"\u0633\u0627\u0644\u0645\",\"\\u0633\\\\\"]"},
      // Keys out of byte order and a number beyond 64 bits are the peer's own to read.
      {R"([{"z":1,"a":2},123456789012345678901234567890])", R"([{"z":1,"a":2},123456789012345678901234567890])"},
      {arrays_within(10), arrays_within(10)},
      // Deeper than the quick reader goes: nlohmann's parser reads it.
      {"[" + arrays_within(80) + "]", "[" + arrays_within(80) + "]"},
  };
  for (const Case& c : cases) {
    auto raw = raw_json_array(c.text, 100, 1 << 20);
    ASSERT_TRUE(raw) << c.text << ": " << raw.error();
    EXPECT_EQ(raw_written(*raw), c.out) << c.text;
    // What is written reads back as the text it came from.
    EXPECT_EQ(Json::parse(raw_written(*raw)), Json::parse(c.text)) << c.text;
  }
}

TEST(RawArray, WhatAPeerWouldRefuseIsTurnedAway) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"entities":[]})", "not a JSON array"},
      {"null", "not a JSON array"},
      {"", "not a JSON array"},
      {"\xEF\xBB\xBF[]", "not a JSON array"},  // a byte order mark
      {"[1,]", "not well-formed JSON"},
      {"[1] [2]", "not well-formed JSON"},
      {"[1],", "not well-formed JSON"},
      {R"(["cut)", "not well-formed JSON"},
      {"[\"\xff\"]", "not well-formed JSON"},          // not UTF-8
      {"[\"\xed\xa0\x80\"]", "not well-formed JSON"},  // an encoded surrogate
      {R"(["\ud800"])", "not well-formed JSON"},       // a lone surrogate escape
      {"[\"a\nb\"]", "not well-formed JSON"},          // a raw line break inside a string
      {R"([tru])", "not well-formed JSON"},
      {arrays_within(101), "nested deeper than 100 levels"},
      {"[" + arrays_within(100) + ",1", "nested deeper than 100 levels"},  // the depth is found before the end
      {"[" + std::string(1 << 20, '1') + "]", "longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    auto raw = raw_json_array(c.text, 100, 1 << 20);
    ASSERT_FALSE(raw) << c.text.substr(0, 80);
    EXPECT_EQ(raw.error(), c.error) << c.text.substr(0, 80);
  }
  EXPECT_TRUE(raw_json_array(arrays_within(100), 100, 1 << 20));
}

}  // namespace
