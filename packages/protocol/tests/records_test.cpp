// Writing responses and requests, and ORVEK's response reader.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include "orvek/protocol/protocol.h"
#include "orvek/text/text.h"

using namespace orvek::protocol;

namespace {

// The timestamp differs from run to run, so it becomes a bare T and the rest of the line can be
// compared byte for byte. The result is no longer JSON and serves only for comparing text.
std::string without_timestamp(std::string line) {
  return std::regex_replace(line, std::regex(R"("timestamp":"[^"]*")"), R"("timestamp":T)");
}

// Comparing whole lines fixes the key order, the lack of spaces and the lack of a final newline.
// It also shows that the unused one of data and error is written as null, not left out.
TEST(Records, ResponseLinesHaveAllSixKeysInOrder) {
  EXPECT_EQ(without_timestamp(*IpcResponse::ok("x", Json{{"message", "pong"}}).to_json_line()),
            R"({"id":"x","version":"1.0","success":true,"timestamp":T,"data":{"message":"pong"},"error":null})");
  // An empty object still counts as data: it is written as {}, not null.
  EXPECT_EQ(without_timestamp(*IpcResponse::ok("x", Json::object()).to_json_line()),
            R"({"id":"x","version":"1.0","success":true,"timestamp":T,"data":{},"error":null})");
  // The message holds a real newline, while the raw string expects a backslash and an n, so a
  // newline in a message cannot split the record over two lines.
  EXPECT_EQ(
      without_timestamp(*IpcResponse::fail("unknown", "INVALID_REQUEST", "bad\nline").to_json_line()),
      R"({"id":"unknown","version":"1.0","success":false,"timestamp":T,"data":null,"error":{"code":"INVALID_REQUEST","message":"bad\nline"}})");
}

TEST(Records, ValuesAreWrittenTheProtocolWay) {
  // The keys are given out of order and must come out sorted. 0.4f widens to the double
  // 0.4000000059604645, and NaN, which JSON cannot express, becomes null.
  Json data = {{"z", 1}, {"a", "\u0634/\x7f\x01\"\\"}, {"f", 0.4f}, {"w", 2.0}, {"n", std::nan("")}, {"big", 1e300}};
  auto line = IpcResponse::ok("x", data).to_json_line();
  ASSERT_TRUE(line);
  // The Arabic letter, the slash and the byte 7F pass unescaped; the control byte 01, the quote
  // and the backslash are escaped.
  EXPECT_NE(line->find("\"data\":{\"a\":\"\u0634/\x7f"
                       R"(\u0001\"\\","big":1e300,"f":0.4000000059604645,"n":null,"w":2.0,"z":1})"),
            std::string::npos)
      << *line;
  // Invalid UTF-8 cannot be written.
  EXPECT_FALSE(IpcResponse::ok("x", Json{{"k", std::string("\xff")}}).to_json_line());
}

TEST(Records, RawJsonIsWrittenAsItStands) {
  // Written elsewhere (keys out of byte order, a float's own form): the
  // bytes pass unchanged, in a response line and in the indented form.
  const Json data = {{"a", raw_json(R"([{"z":1,"b":1.50}])")}, {"b", 1}};
  auto line = IpcResponse::ok("x", data).to_json_line();
  ASSERT_TRUE(line);
  // Parsing and rewriting the raw part would put b before z and turn 1.50 into 1.5, so this match
  // fails unless the bytes are copied.
  EXPECT_NE(line->find(R"("data":{"a":[{"z":1,"b":1.50}],"b":1})"), std::string::npos) << *line;
  EXPECT_EQ(*indented_json(Json{{"a", raw_json("[]")}}), "{\n  \"a\": []\n}");
  // Binary values of any other subtype have no JSON form.
  EXPECT_FALSE(IpcResponse::ok("x", Json{{"a", Json::binary({1, 2})}}).to_json_line());
}

TEST(Records, IndentedJsonKeepsTheValueFormsAndLaysThemOut) {
  // The string under y holds a comma, braces, a colon and quotes, at which a layout step working
  // on the written text must not break the line.
  Json doc = {{"b", {{"x", 2.0}, {"y", "a,{b}: \"c\""}}}, {"a", Json::array({1, Json::object(), Json::array()})}};
  auto text = indented_json(doc);
  ASSERT_TRUE(text);
  // Each level indents by two spaces, empty containers stay closed on one line, and no newline
  // follows the last brace.
  EXPECT_EQ(*text,
            "{\n  \"a\": [\n    1,\n    {},\n    []\n  ],\n  \"b\": {\n    \"x\": 2.0,\n"
            "    \"y\": \"a,{b}: \\\"c\\\"\"\n  }\n}");
  EXPECT_EQ(*indented_json(Json::object()), "{}");
  EXPECT_FALSE(indented_json(Json{{"k", std::string("\xff")}}));
}

// Among these cases fixed notation runs from 1e-5 to 1e15, while 1e-6 and 1e16 take an exponent.
// 1234567890123456.7 is stored as ...456.75, for which one decimal is enough, hence the .8.
// Negative zero keeps its sign, and the infinities become null.
TEST(Records, FloatsTakeTheirShortestFormWithFixedNotationInTheMiddleRange) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {100.0, "100.0"},
      {-2.5, "-2.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8"},
      {1e16, "1e16"},
      {1.2345678901234568e17, "1.2345678901234568e17"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {-1.5e-7, "-1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {static_cast<double>(0.4f), "0.4000000059604645"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    auto line = IpcResponse::ok("x", Json::array({c.value})).to_json_line();
    ASSERT_TRUE(line);
    // The brackets on both sides pin the whole number; without them 1e16 would also be found
    // inside a longer text such as 1e160.
    EXPECT_NE(line->find(std::string(R"("data":[)") + c.text + "],"), std::string::npos) << c.text << " in " << *line;
  }
  // Integers stay integers, whatever their size.
  auto ints = IpcResponse::ok("x", Json::array({std::int64_t{-9223372036854775807 - 1}, UINT64_MAX})).to_json_line();
  // A detour through double would round the unsigned maximum up to 18446744073709551616.
  EXPECT_NE(ints->find(R"("data":[-9223372036854775808,18446744073709551615])"), std::string::npos) << *ints;
}

TEST(Records, TimestampsAndIdsHaveTheirForms) {
  struct Case {
    std::time_t t;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00"},
      {951782400, "2000-02-29T00:00:00"},  // a leap day
      {1798761599, "2026-12-31T23:59:59"},
      {4102444800, "2100-01-01T00:00:00"},
  };
  // utc_seconds gives whole seconds in UTC, with neither a fraction nor a Z.
  for (const Case& c : cases) EXPECT_EQ(utc_seconds(c.t), c.text) << c.t;
  EXPECT_TRUE(std::regex_match(timestamp_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  // The time is now's, across second changes (ISO texts sort as times do).
  auto iso = [](std::chrono::system_clock::time_point t) {
    // Seconds and milliseconds are both taken from this one count, so they belong to the same
    // instant even at a second's edge.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t secs = ms / 1000;
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return std::string(text);
  };
  // 1100 ms is longer than a second, so the loop is sure to span a second change. The steady clock
  // bounds it whatever happens to the system time.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1100);
       std::chrono::steady_clock::now() < until;) {
    const std::string before = iso(std::chrono::system_clock::now());
    const std::string stamp = timestamp_now();
    const std::string after = iso(std::chrono::system_clock::now());
    // Equality is allowed, since all three readings may fall in the same millisecond.
    ASSERT_LE(before, stamp);
    ASSERT_LE(stamp, after);
  }
  // The pattern fixes the version digit 4 and the variant digit, which is 8, 9, a or b.
  auto id = uuid_v4();
  EXPECT_TRUE(
      std::regex_match(id, std::regex(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")))
      << id;
  EXPECT_NE(id, uuid_v4());
}

TEST(Records, RequestRoundTripsThroughTheStrictReader) {
  auto req = IpcRequest::make("gliner_detect", Json{{"chunks", Json::array()}});
  auto line = req.to_json_line();
  ASSERT_TRUE(line);
  // rfind from position 0 can only match at the start, so this is a prefix check: id is the first
  // key.
  EXPECT_EQ(line->rfind(R"({"id":")", 0), 0u);
  auto back = IpcRequest::from_json_line(*line);
  ASSERT_TRUE(back);
  // make chose this id itself, so it can only be compared with the request's own copy.
  EXPECT_EQ(back->id, req.id);
  EXPECT_EQ(back->payload, req.payload);
  // A null payload is written out as a key, not dropped.
  EXPECT_NE(IpcRequest::make("ping", nullptr).to_json_line()->find(R"("payload":null)"), std::string::npos);
}

TEST(Records, ResponseReaderAcceptsOnlyResponses) {
  // The unknown key extra is ignored, and a null data reads as no data at all.
  auto r = IpcResponse::from_json_line(
      R"({"id":"1","version":"1.0","success":false,"timestamp":"t","data":null,"error":{"code":"C","message":"m"},"extra":1})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->data);
  EXPECT_EQ(r->error->code, "C");
  // In turn: no id, success as a string, an error without its message, an error that is not an
  // object, and text that is not JSON.
  const char* refused[] = {
      R"({"version":"1.0","success":true,"timestamp":"t"})",
      R"({"id":"1","version":"1.0","success":"yes","timestamp":"t"})",
      R"({"id":"1","version":"1.0","success":true,"timestamp":"t","error":{"code":"C"}})",
      R"({"id":"1","version":"1.0","success":true,"timestamp":"t","error":"x"})",
      "garbage",
  };
  for (const char* line : refused) EXPECT_FALSE(IpcResponse::from_json_line(line)) << line;
}

TEST(Records, Utf8Validation) {
  EXPECT_TRUE(orvek::text::is_valid_utf8("plain ascii text, long enough for the fast path"));
  EXPECT_TRUE(orvek::text::is_valid_utf8("\u0634\u062e\u0635 \U0001F600"));
  // In turn: an overlong slash, a UTF-16 surrogate, a code point above U+10FFFF, a three-byte
  // character cut short, and a byte that UTF-8 never uses.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82", "\xff"})
    EXPECT_FALSE(orvek::text::is_valid_utf8(bad)) << bad;
}

}  // namespace
