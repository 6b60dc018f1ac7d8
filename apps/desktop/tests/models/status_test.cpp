// Model and engine status records.
#include <gtest/gtest.h>

#include "models/status.h"

namespace orvek::models {
namespace {

// Checks how a worker's models reply is turned into status rows, and how those rows and the engine
// status are written as JSON. Whole strings are compared, which fixes the key order and shows
// which absent values are left out.
TEST(ModelStatus, RowsFromAModelsStatusReply) {
  const auto data = nlohmann::json::parse(R"({"models_directory":"/m","models":[
    {"name":"gliner","state":"AVAILABLE","detail":"ok","version":"v2"},
    {"state":"AVAILABLE"},
    {"name":7,"state":"AVAILABLE"},
    {"name":"ocr","state":3,"detail":null},
    {"name":"slm","state":""},
    "not an object"
  ]})");
  const auto rows = parse_model_status_entries(data);
  // Of six items three stay: those without a name, with a number as name, or not an object are
  // dropped.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].to_json(), R"({"name":"gliner","state":"AVAILABLE","detail":"ok"})");
  // A state that is not a string becomes UNKNOWN, whereas the empty string below is kept.
  EXPECT_EQ(rows[1].to_json(), R"({"name":"ocr","state":"UNKNOWN"})");
  EXPECT_EQ(rows[2].to_json(), R"({"name":"slm","state":""})");

  for (const char* text : {R"({})", R"({"models":{}})", R"(null)", R"([1])"})
    EXPECT_TRUE(parse_model_status_entries(nlohmann::json::parse(text)).empty()) << text;
}

TEST(ModelStatus, EngineStatusJsonForm) {
  PythonEngineStatus stopped;
  // An absent pid is written as null; an absent error or path is omitted.
  EXPECT_EQ(stopped.to_json(), R"({"running":false,"pid":null,"engine_installed":false,"models":[]})");

  PythonEngineStatus s;
  s.running = true;
  s.pid = 4242;
  s.last_error = "crashed \"twice\"";
  s.engine_path = "/data/ai-engine";
  s.engine_installed = true;
  s.models = {{"ocr", "NOT_FOUND", std::nullopt}, {"gliner", "AVAILABLE", "ready"}};
  EXPECT_EQ(s.to_json(),
            R"({"running":true,"pid":4242,"last_error":"crashed \"twice\"","engine_path":"/data/ai-engine",)"
            R"("engine_installed":true,"models":[{"name":"ocr","state":"NOT_FOUND"},)"
            R"({"name":"gliner","state":"AVAILABLE","detail":"ready"}]})");
}

}  // namespace
}  // namespace orvek::models
