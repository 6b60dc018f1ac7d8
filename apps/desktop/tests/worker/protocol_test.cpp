// The desktop's request writer and strict response reader.
#include <set>

#include <gtest/gtest.h>

#include "worker/protocol.h"

namespace orvek::worker {
namespace {

// Builds request lines and parses response lines, comparing exact text, since both are a wire
// format shared with another process. Requests go from make_request to to_json_line; responses go
// through parse_response_line, which gives either a filled response or a message naming the fault,
// and to_command_result turns a response back into JSON text. Absent optional fields stay empty
// after parsing and become null only when written out again.
TEST(WorkerProtocol, RequestsGetFreshIdsAndMillisecondTimestampsInKeyOrder) {
  auto a = make_request("ping", Json::object(), "1.0");
  auto b = make_request("ping", Json::object(), "1.0");
  EXPECT_NE(a.id, b.id);
  for (const auto* r : {&a, &b}) {
    EXPECT_EQ(r->id.size(), 36u);
    // A fatal check, because the next line indexes position 19: ten characters of date, the T and
    // eight of time come before the dot.
    ASSERT_EQ(r->timestamp.size(), 24u) << r->timestamp;  // YYYY-MM-DDTHH:MM:SS.mmmZ
    EXPECT_EQ(r->timestamp[19], '.');
    EXPECT_EQ(r->timestamp.back(), 'Z');
  }
  auto line = to_json_line(a);
  ASSERT_TRUE(line);
  // The whole line is compared, which pins the order of the outer fields: id, version, action,
  // timestamp, payload. That order is not alphabetical, unlike the keys inside the payload.
  EXPECT_EQ(*line, R"({"id":")" + a.id + R"(","version":"1.0","action":"ping","timestamp":")" + a.timestamp +
                       R"(","payload":{}})");
  // Keys go in as b, a and must come out as a, b, so the text does not depend on insertion order.
  Json payload = Json::object();
  payload["b"] = 1;
  payload["a"] = 2;
  auto sorted = to_json_line(make_request("x", payload, "1.0"));
  ASSERT_TRUE(sorted);
  EXPECT_NE(sorted->find(R"("payload":{"a":2,"b":1})"), std::string::npos);
}

TEST(WorkerProtocol, ValidResponsesAndWhatTheyHold) {
  // Blanks around the object are accepted, and data and error may be left out.
  auto bare = parse_response_line(R"(  {"id":"1","version":"1.0","success":true,"timestamp":"t"}  )");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->id, "1");
  EXPECT_TRUE(bare->success);
  EXPECT_FALSE(bare->data);
  EXPECT_FALSE(bare->error);
  auto result = to_command_result(*bare);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, R"({"id":"1","version":"1.0","success":true,"timestamp":"t","data":null,"error":null})");

  // Unknown fields are ignored at the top level (kind, extra) and inside error (more). The version
  // is kept as sent, and data survives even though success is false.
  auto full = parse_response_line(
      R"({"kind":"result","extra":[1,{"x":2}],"id":"7","version":"2.0","success":false,"timestamp":"t",)"
      R"("data":{"z":[1,{"b":true,"a":null}],"y":"نص"},"error":{"code":"E","message":"m","more":{}}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->version, "2.0");
  ASSERT_TRUE(full->data);
  // Sorting reaches nested objects, while array elements keep their places.
  EXPECT_EQ(full->data->dump(), R"({"y":"نص","z":[1,{"a":null,"b":true}]})");
  ASSERT_TRUE(full->error);
  EXPECT_EQ(full->error->code, "E");
  EXPECT_EQ(full->error->message, "m");

  // An explicit null reads the same as a missing field.
  auto nulls =
      parse_response_line(R"({"id":"1","version":"1","success":true,"timestamp":"t","data":null,"error":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->data);
  EXPECT_FALSE(nulls->error);
  // The data field may be any JSON value, not just an object.
  auto scalar = parse_response_line(R"({"id":"1","version":"1","success":true,"timestamp":"t","data":5})");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(*scalar->data, 5);
}

TEST(WorkerProtocol, InvalidResponsesNameTheirFault) {
  struct Case {
    const char* line;
    const char* message;  // exact, or the start of it when `prefix`
    bool prefix = false;
  };
  // The order runs from missing fields to wrong types, duplicates, wrong shapes and faults inside
  // error. A repeated key is refused, so neither value silently wins, and a second JSON value
  // after the object makes the whole line invalid.
  const Case cases[] = {
      {"   ", "empty response line"},
      {R"({"version":"1","success":true,"timestamp":"t"})", "missing field `id`"},
      {R"({"id":"1","success":true,"timestamp":"t"})", "missing field `version`"},
      {R"({"id":"1","version":"1","timestamp":"t"})", "missing field `success`"},
      {R"({"id":"1","version":"1","success":true})", "missing field `timestamp`"},
      {R"({"id":5,"version":"1","success":true,"timestamp":"t"})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"1","version":"1","success":"yes","timestamp":"t"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"1","id":"2","version":"1","success":true,"timestamp":"t"})", "duplicate field `id`"},
      {R"({"id":"1","version":"1","success":true,"timestamp":"t","data":1,"data":2})", "duplicate field `data`"},
      {R"([1,2])", "invalid type: sequence, expected struct IpcResponse"},
      {R"("text")", "invalid type: string \"text\", expected struct IpcResponse"},
      {R"({"id":"1","version":"1","success":true,"timestamp":"t","error":"bad"})",
       "invalid type: string \"bad\", expected struct IpcError"},
      {R"({"id":"1","version":"1","success":false,"timestamp":"t","error":{"message":"m"}})", "missing field `code`"},
      {R"({"id":"1","version":"1","success":false,"timestamp":"t","error":{"code":"C"}})", "missing field `message`"},
      {R"({"id":"1","version":"1","success":false,"timestamp":"t","error":{"code":1,"message":"m"}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":"1","version":"1","success":false,"timestamp":"t","error":{"code":"C","code":"D","message":"m"}})",
       "duplicate field `code`"},
      {R"({"id":"1","version":"1","success":true,"timestamp":"t"} {})", "parse error", true},
      {"not json", "parse error", true},
  };
  for (const auto& c : cases) {
    auto r = parse_response_line(c.line);
    // Fatal, since the error is read next and exists only when parsing failed.
    ASSERT_FALSE(r) << c.line;
    // Syntax faults are compared by their start alone, so the rest of the parser's wording may
    // vary. Searching backwards from position 0 can match only at the very beginning, which makes
    // it a starts-with test.
    if (c.prefix)
      EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << c.line << " -> " << r.error();
    else
      EXPECT_EQ(r.error(), c.message) << c.line;
  }
}

}  // namespace
}  // namespace orvek::worker
