// Answers: values keep their key order, envelopes their fixed keys, errors
// reach the page as JSON strings even with bad bytes.
#include <gtest/gtest.h>

#include "commands/answer.h"

namespace orvek::commands {
namespace {

TEST(Answer, ValuesAndErrors) {
  nlohmann::ordered_json section = {{"enabled", true}, {"default_strategy", "placeholder"}};
  EXPECT_EQ(Answer::value(section).json, R"({"enabled":true,"default_strategy":"placeholder"})");
  EXPECT_TRUE(Answer::value(nlohmann::json(nullptr)).ok);
  EXPECT_EQ(Answer::value(nlohmann::json(nullptr)).json, "null");

  auto err = Answer::error("IPC request 1 timed out after 30s\n--- worker stderr ---\nx");
  EXPECT_FALSE(err.ok);
  EXPECT_EQ(err.json, R"("IPC request 1 timed out after 30s\n--- worker stderr ---\nx")");

  auto doc = Answer::error_object({{"error", "NOT_FOUND"}, {"message", "a.pdf"}});
  EXPECT_EQ(doc.json, R"({"error":"NOT_FOUND","message":"a.pdf"})");
}

TEST(Answer, UnserialisableValueRejects) {
  auto a = Answer::value(nlohmann::json(std::string("bad \xff byte")));
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(nlohmann::json::parse(a.json).is_string());
  // A bad byte inside an error text is replaced, never dropped.
  EXPECT_TRUE(nlohmann::json::parse(Answer::error("x\xff").json).is_string());
}

TEST(Answer, EnvelopeKeepsItsKeyOrder) {
  auto reply = protocol::IpcResponse::fail("r1", "GLINER_DISABLED", "off");
  reply.timestamp = "2026-01-01T00:00:00.000Z";
  EXPECT_EQ(Answer::envelope(reply).json,
            R"({"id":"r1","version":"1.0","success":false,"timestamp":"2026-01-01T00:00:00.000Z","data":null,)"
            R"("error":{"code":"GLINER_DISABLED","message":"off"}})");
}

}  // namespace
}  // namespace orvek::commands
