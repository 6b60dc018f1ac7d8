// The strict request reader: accepted forms and the fixed fault descriptions.
#include <gtest/gtest.h>

#include "orvek/protocol/protocol.h"

using orvek::protocol::IpcRequest;
using orvek::protocol::Json;

namespace {

TEST(RequestReader, ReadsRequestsInTheirAcceptedForms) {
  // Space around the record is dropped, Unicode space such as U+3000 included. Keys may come in
  // any order, and unknown ones are skipped even when repeated. An array is read by position: id,
  // version, action, timestamp, payload. The version's value is not checked here: "2" passes.
  struct Case {
    const char* line;
    const char* action;
    // A payload that is absent and one that is null both read as null.
    Json payload;
  } cases[] = {
      {R"(  {"id":"a","version":"1.0","action":"ping","timestamp":"t"}	)", "ping", nullptr},
      {R"({"id":"a","version":"1.0","action":"ping","timestamp":"t","payload":null})", "ping", nullptr},
      {R"({"payload":{"x":[1,{"y":"z"}]},"timestamp":"t","action":"go","version":"2","id":"a"})", "go",
       Json{{"x", Json::array({1, Json{{"y", "z"}}})}}},
      {R"({"id":"a","version":"1.0","action":"ping","timestamp":"t","trace":{"span":[1,2,{"deep":true}]},"trace":1})",
       "ping", nullptr},
      {"\u3000{\"id\":\"a\",\"version\":\"1.0\",\"action\":\"\u0634\u062e\u0635\",\"timestamp\":\"t\"}\u2029",
       "\u0634\u062e\u0635", nullptr},
      {R"(["a","1.0","ping","t",[1,2]])", "ping", Json::array({1, 2})},
      {R"({"id":"a","version":"1.0","action":"p","timestamp":"t","payload":"text"})", "p", "text"},
  };
  for (const auto& c : cases) {
    auto req = IpcRequest::from_json_line(c.line);
    // The streamed error() is evaluated only when the assertion fails, which is when the request
    // holds an error instead of a value.
    ASSERT_TRUE(req) << c.line << " -> " << req.error();
    EXPECT_EQ(req->id, "a");
    EXPECT_EQ(req->action, c.action);
    EXPECT_EQ(req->payload, c.payload) << c.line;
  }
}

TEST(RequestReader, FaultsCarryFixedDescriptionsAndAColumn) {
  struct Case {
    std::string line;
    // Only the start of the message is fixed here, so "not json" can leave the rest of the wording
    // open; the next test pins whole messages and columns.
    std::string expected_prefix;
  } cases[] = {
      {R"({"id":5,"version":"1.0","action":"ping","timestamp":"t"})",
       "INVALID_REQUEST: invalid type: integer `5`, expected a string"},
      {R"({"id":"a","version":"1.0","timestamp":"t"})", "INVALID_REQUEST: missing field `action`"},
      {R"({"id":"a","id":"b","version":"1.0","action":"p","timestamp":"t"})", "INVALID_REQUEST: duplicate field `id`"},
      {R"({"id":"a","version":"1.0","action":"p","timestamp":"t"}{"id":"b"})", "INVALID_REQUEST: trailing characters"},
      {R"("just text")", "INVALID_REQUEST: invalid type: string \"just text\", expected struct IpcRequest"},
      {"42", "INVALID_REQUEST: invalid type: integer `42`, expected struct IpcRequest"},
      {R"({"id":null,"version":"1.0","action":"p","timestamp":"t"})",
       "INVALID_REQUEST: invalid type: null, expected a string"},
      {R"({"id":"a","version":["x"],"action":"p","timestamp":"t"})",
       "INVALID_REQUEST: invalid type: sequence, expected a string"},
      {R"({"id":"a","version":"1","action":{},"timestamp":"t"})",
       "INVALID_REQUEST: invalid type: map, expected a string"},
      {R"({"id":"a","version":"1","action":"p","timestamp":1.5})",
       "INVALID_REQUEST: invalid type: floating point `1.5`, expected a string"},
      {"not json", "INVALID_REQUEST: "},
      {R"(["a","1.0"])", "INVALID_REQUEST: invalid length 2"},
  };
  for (const auto& c : cases) {
    auto req = IpcRequest::from_json_line(c.line);
    ASSERT_FALSE(req) << c.line;
    // rfind from position 0 makes this a prefix check.
    EXPECT_EQ(req.error().rfind(c.expected_prefix, 0), 0u) << c.line << " -> " << req.error();
    EXPECT_NE(req.error().find(" at line 1 column "), std::string::npos) << req.error();
  }
  // A line of nothing but blanks gets its own message, with neither the INVALID_REQUEST code nor a
  // column.
  EXPECT_EQ(IpcRequest::from_json_line(" \t\r").error(), "empty request line");
}

// Columns count the characters read up to the fault: a number's end (not
// the character after it), the opening bracket of a container that is not a
// text (excluded), the closing brace of an object missing a key, the closing
// quote of a repeated key, and the first character after the record.
TEST(RequestReader, FaultColumnsAndTheWordingOfFoundValues) {
  // Completes a record whose id is at fault, so that every other field is in order and the message
  // can only concern the id.
  const std::string rest = R"(,"version":"1.0","action":"p","timestamp":"t"})";
  // A complete record of 55 characters: whatever follows directly is reported at column 56, and
  // after one space at column 57.
  const std::string full = R"({"id":"a","version":"1.0","action":"p","timestamp":"t"})";
  // Column example: {"id":5 is seven characters long, so the integer's fault is at 7, while
  // {"id":{ stops before the bracket, at 6. An integer past 64 bits, 18446744073709551616, is
  // described as a floating point. Found numbers are spelled out in full, 1e300 with its 300
  // zeros, unlike in response lines, which use an exponent there. A number too large for a double
  // is refused even inside the payload.
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {R"({"id":5)" + rest, "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":-12)" + rest, "invalid type: integer `-12`, expected a string at line 1 column 9"},
      {R"({"id":true)" + rest, "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {R"({"id":{"k":1})" + rest, "invalid type: map, expected a string at line 1 column 6"},
      {R"({"id":"a","version":["x"],"action":"p","timestamp":"t"})",
       "invalid type: sequence, expected a string at line 1 column 20"},
      {R"({"id":"a","version":"1","action":"p","timestamp":1.5})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 52"},
      {R"({"id":1e2)" + rest, "invalid type: floating point `100.0`, expected a string at line 1 column 9"},
      {R"({"id":18446744073709551616)" + rest,
       "invalid type: floating point `18446744073709552000.0`, expected a string at line 1 column 26"},
      {R"({"id":1e300)" + rest,
       "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected a string at line 1 column 11"},
      {R"({"id":2.5e-7)" + rest, "invalid type: floating point `0.00000025`, expected a string at line 1 column 12"},
      {"42", "invalid type: integer `42`, expected struct IpcRequest at line 1 column 2"},
      {R"({"id":"a","version":"1","action":"p","timestamp":"t","payload":[1e400]})",
       "number out of range at line 1 column 69"},
      {R"({"id":-1e999)" + rest, "number out of range at line 1 column 12"},
      {R"({"id":"a","version":"1.0","timestamp":"t"})", "missing field `action` at line 1 column 42"},
      {R"({"id":"a","id":"b","version":"1.0","action":"p","timestamp":"t"})",
       "duplicate field `id` at line 1 column 14"},
      {full + R"({"id":"b"})", "trailing characters at line 1 column 56"},
      {full + R"( "a long trailing string")", "trailing characters at line 1 column 57"},
      {full + " 12345", "trailing characters at line 1 column 57"},
      {full + "true", "trailing characters at line 1 column 56"},
  };
  for (const auto& c : cases) {
    auto req = IpcRequest::from_json_line(c.line);
    ASSERT_FALSE(req) << c.line;
    // The whole message is compared, so nothing may follow the column.
    EXPECT_EQ(req.error(), "INVALID_REQUEST: " + c.message) << c.line;
  }
}

TEST(RequestReader, DepthLimitCountsTheRequestAsFirstLevel) {
  // The brackets are balanced and the record is otherwise valid, so depth is the only thing that
  // can refuse it.
  auto nested = [](int levels) {  // payload nesting: request (1) + levels arrays
    return R"({"id":"a","version":"1","action":"p","timestamp":"t","payload":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}";
  };
  // 126 arrays and the request itself make 127 levels, the deepest accepted; one array more makes
  // 128 and is refused.
  EXPECT_TRUE(IpcRequest::from_json_line(nested(126)));
  auto deep = IpcRequest::from_json_line(nested(127));
  ASSERT_FALSE(deep);
  // The prefix ends before the column's number, which is left open here.
  EXPECT_EQ(deep.error().rfind("INVALID_REQUEST: recursion limit exceeded at line 1 column ", 0), 0u) << deep.error();
  // Depth is counted in skipped members too, and a huge nesting cannot overflow the stack.
  std::string skipped = R"({"id":"a","version":"1","action":"p","timestamp":"t","x":)" + std::string(100000, '[');
  // The brackets are never closed, so the line is refused in any case; what counts is that the
  // call returns.
  EXPECT_FALSE(IpcRequest::from_json_line(skipped));
}

// Fault messages go into replies, so they are text whatever the line held:
// a character of several bytes is quoted whole, stray bytes become U+FFFD.
TEST(RequestReader, FaultMessagesAreAlwaysText) {
  // The quoted text starts at the key and ends with the character at fault. For tr followed by an
  // accented e, that is both bytes of the e, at column 9. The emoji takes four bytes but is still
  // reported at column 7, where it begins. The lone byte FF and the lead byte C3 without its
  // second byte each become one U+FFFD, and the brace after C3 is not swallowed into the message.
  struct Case {
    std::string line;
    std::string expected;
  } cases[] = {
      {"{\"id\":tr\u00e9}",
       "INVALID_REQUEST: syntax error while parsing value - invalid literal; last read: '\"id\":tr\u00e9' at line 1 "
       "column 9"},
      {"{\"id\":\U0001F600,\"x\":1}",
       "INVALID_REQUEST: syntax error while parsing value - invalid literal; last read: '\"id\":\U0001F600' at line 1 "
       "column 7"},
      {"{\"id\":\xff}",
       "INVALID_REQUEST: syntax error while parsing value - invalid literal; last read: '\"id\":\uFFFD' at line 1 "
       "column 7"},
      {"{\"id\":\xc3}",
       "INVALID_REQUEST: syntax error while parsing value - invalid literal; last read: '\"id\":\uFFFD' at line 1 "
       "column 7"},
  };
  for (const auto& c : cases) {
    auto req = IpcRequest::from_json_line(c.line);
    ASSERT_FALSE(req) << c.line;
    // Full equality also shows that no stray byte is left beside the replacement character.
    EXPECT_EQ(req.error(), c.expected);
  }
}

}  // namespace
