// The request loop through the real binary: one response per request line,
// nothing else on standard output, and the exit paths.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <orvek/testkit/testkit.h>

#include "process.h"

namespace fs = std::filesystem;
using nlohmann::json;
using zorvin::testing::ZorvinProcess;

namespace {

// The parts are pasted in without escaping, so a caller can send a broken payload on purpose. An
// empty payload leaves the key out, while "null" sends "payload":null, which is a different
// request.
std::string request(const std::string& id, const std::string& action, const std::string& payload = "") {
  return R"({"id":")" + id + R"(","version":"1.0","action":")" + action + R"(","timestamp":"t")" +
         (payload.empty() ? "" : R"(,"payload":)" + payload) + "}";
}

TEST(Service, InlineActionsAndRouting) {
  ZorvinProcess proc;
  // A null code marks a row that must succeed and is compared by its data. The other rows are
  // compared by code and full message.
  struct Case {
    const char* action;
    json data;         // expected data when the action succeeds
    const char* code;  // expected error code otherwise
    const char* message;
  } cases[] = {
      {"ping", {{"message", "pong"}}, nullptr, nullptr},
      {"version", {{"version", "0.1.0"}, {"worker", "Zorvin"}}, nullptr, nullptr},
      {"cleanup_temps", {{"cleaned", 0}}, nullptr, nullptr},
      {"Ping", nullptr, "UNKNOWN_ACTION", "Unknown action: Ping"},
      {"", nullptr, "UNKNOWN_ACTION", "Unknown action: "},
      {"validate_document", nullptr, "NOT_IMPLEMENTED", "validate_document deferred to host/Python until cutover"},
      {"get_hardware", nullptr, "NOT_IMPLEMENTED", "get_hardware deferred to host/Python until cutover"},
  };
  for (const auto& c : cases) {
    json r = proc.call(c.action);
    ASSERT_TRUE(r.is_object()) << c.action;
    EXPECT_EQ(r["version"], "1.0");
    if (c.code == nullptr) {
      EXPECT_EQ(r["success"], true) << r.dump();
      EXPECT_EQ(r["data"], c.data);
      EXPECT_TRUE(r["error"].is_null());
    } else {
      EXPECT_EQ(r["success"], false) << r.dump();
      EXPECT_TRUE(r["data"].is_null());
      EXPECT_EQ(r["error"]["code"], c.code);
      EXPECT_EQ(r["error"]["message"], c.message);
    }
  }
  json health = proc.call("health");
  EXPECT_EQ(health["data"]["runtime"], "native");
  EXPECT_EQ(health["data"]["status"], "ready");
  EXPECT_EQ(health["data"]["uptime"], 0);
  // Every area's actions are in the table: none is unknown.
  for (const char* action : {"chunk_info", "fusion_health", "masking_info", "gliner_info", "slm_health", "ocr_info",
                             "ocr_health", "models_status"}) {
    json r = proc.call(action);
    // Only the routing is tested: an action may fail with another code of its own. A success has a
    // null error, and the empty string then stands in for the code so that the comparison holds.
    EXPECT_NE(r["error"].is_object() ? r["error"]["code"] : json(""), "UNKNOWN_ACTION") << action;
  }
  json ocr = proc.call("ocr_info");
  EXPECT_EQ(ocr["data"]["engine"], "rapidocr-onnx");
  EXPECT_EQ(ocr["data"]["low_confidence_threshold"], 0.5);
  EXPECT_EQ(ocr["data"]["languages"], json::array({"ar", "en"}));
}

TEST(Service, LineHandlingAndExactOutputBytes) {
  ZorvinProcess proc;
  // Eight lines go in. The first three hold only white space and get no answer, the other five get
  // one each. The line ending in \r\n and the null payload are both valid requests.
  std::string input = "   \n\r\n\t \n" + request("a", "ping") + "\r\n" + "not json\n" + request("b", "ping", "null") +
                      "\n" + R"({"id":7,"version":"1","action":"ping","timestamp":"t"})" + "\n" +
                      request("c", "version");  // no final newline
  proc.send_raw(input);
  // The last request has no newline, so the end of input is what completes it.
  proc.close_stdin();
  std::string out = proc.drain_stdout();
  EXPECT_EQ(proc.wait(), 0);

  std::vector<json> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    ASSERT_NE(nl, std::string::npos) << "every response ends with a newline";
    lines.push_back(json::parse(out.substr(start, nl - start)));
    start = nl + 1;
  }
  // The five answers are a, the line that is not JSON, b, the numeric id and c, in the order they
  // were sent.
  ASSERT_EQ(lines.size(), 5u) << out;
  EXPECT_EQ(lines[0]["id"], "a");
  // A line that cannot be parsed has no id to repeat, so the answer carries "unknown".
  EXPECT_EQ(lines[1]["id"], "unknown");
  EXPECT_EQ(lines[1]["error"]["code"], "INVALID_REQUEST");
  // rfind with position 0 tries only the start of the string, so this is a test for a prefix. The
  // rest of the message is left open.
  EXPECT_EQ(lines[1]["error"]["message"].get<std::string>().rfind("INVALID_REQUEST: ", 0), 0u);
  EXPECT_EQ(lines[2]["id"], "b");
  EXPECT_EQ(lines[3]["error"]["message"].get<std::string>().rfind("INVALID_REQUEST: invalid type: integer `7`", 0), 0u);
  EXPECT_EQ(lines[4]["id"], "c");
  // Envelope keys in their fixed order.
  EXPECT_EQ(out.rfind(R"({"id":"a","version":"1.0","success":true,"timestamp":")", 0), 0u) << out;
}

TEST(Service, ShutdownEndsWithoutReadingFurtherLines) {
  ZorvinProcess proc;
  // Both lines are sent at once, so the ping is already on its way when the shutdown is answered.
  // Standard input stays open, so the exit comes from the action and not from the end of input.
  proc.send_raw(request("s", "shutdown") + "\n" + request("after", "ping") + "\n");
  auto line = proc.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(json::parse(*line)["data"], json({{"message", "shutting down"}}));
  EXPECT_EQ(proc.wait(), 0);
  EXPECT_EQ(proc.drain_stdout(), "");
}

TEST(Service, InvalidUtf8EndsTheProcessWithAMessage) {
  ZorvinProcess proc;
  // The byte 0xFF cannot occur in UTF-8. Unlike a line that is merely bad JSON, it gets no answer
  // and ends the serving: "a" is answered before it, "b" behind it is not, and the exit code is
  // still 0.
  proc.send_raw(request("a", "ping") + "\n" + "{\"id\":\"\xff\"}\n" + request("b", "ping") + "\n");
  std::string out = proc.drain_stdout();
  EXPECT_EQ(proc.wait(), 0);
  EXPECT_NE(out.find(R"("id":"a")"), std::string::npos);
  EXPECT_EQ(out.find(R"("id":"b")"), std::string::npos);
  EXPECT_NE(proc.stderr_text().find("zorvin: failed reading stdin: "), std::string::npos);
}

TEST(Service, HugeAndDeepLinesAreAnsweredAndServingGoesOn) {
  ZorvinProcess proc;
  // 8 << 20 is 8388608 characters in one line. The ping still answers with a plain "pong", so the
  // payload does not come back in the answer.
  std::string big(8 << 20, 'x');
  proc.send_raw(request("big", "ping", "\"" + big + "\"") + "\n");
  // The 200000 brackets are never closed. The parser must stop at its depth limit, for recursion
  // that followed them all could exhaust the stack and end the process.
  proc.send_raw(request("deep", "ping", std::string(200000, '[')) + "\n");
  auto first = proc.read_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(*first)["data"]["message"], "pong");
  auto second = json::parse(*proc.read_line());
  EXPECT_EQ(second["error"]["message"].get<std::string>().rfind("INVALID_REQUEST: recursion limit exceeded", 0), 0u);
  EXPECT_EQ(proc.call("ping")["data"]["message"], "pong");
}

TEST(Service, ReloadConfigReadsTheFilesAgain) {
  orvek::testkit::ScratchDir scratch("zorvin-reload");
  const fs::path& dir = scratch.path();
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the next line makes the process read it.
  std::ofstream(dir / "user.toml") << "[slm]\nenabled = false\n";
  ZorvinProcess proc({{"ORVEK_USER_CONFIG_DIR", dir.string()}});
  EXPECT_EQ(proc.call("reload_config")["data"], json({{"reloaded", true}, {"slm_enabled", false}}));
  // The same process must now report the new value, so a setting kept from start-up or from the
  // first reload would fail here.
  std::ofstream(dir / "user.toml") << "[slm]\nenabled = true\n";
  EXPECT_EQ(proc.call("reload_config")["data"], json({{"reloaded", true}, {"slm_enabled", true}}));
}

TEST(Service, ModelActionsThroughTheBinary) {
  orvek::testkit::ScratchDir scratch("zorvin-models-bin");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir / "ocr");
  fs::create_directories(dir / "pack");
  // One byte is enough for AVAILABLE: the files are looked for but not loaded.
  std::ofstream(dir / "ocr" / "any.onnx") << "x";
  std::ofstream(dir / "pack" / "a.onnx") << "x";
  std::ofstream(dir / "registry.json")
      << R"({"models":[{"name":"pack","version":"1","type":"ocr","path":"pack"},{"name":"","version":"1","type":"t","path":""},{"name":"up","version":"1","type":"t","path":"../x"}]})";
  ZorvinProcess proc({{"ORVEK_MODELS__DIRECTORY", dir.string()}});

  json status = proc.call("models_status")["data"];
  // The registry lists three models and the answer holds four, with "ocr" first. An entry with
  // problems stays in the list and reports all of them, as the one with both name and path empty
  // shows.
  ASSERT_EQ(status["models"].size(), 4u) << status.dump();
  EXPECT_EQ(status["models"][0]["state"], "AVAILABLE");
  EXPECT_EQ(status["models"][0]["detail"], "RapidOCR ONNX language packs");
  EXPECT_EQ(status["models"][1]["state"], "AVAILABLE");
  EXPECT_EQ(status["models"][1]["detail"], "weights present (not loaded)");
  EXPECT_EQ(status["models"][2]["problems"], json::array({"name is empty", "path is empty"}));
  EXPECT_EQ(status["models"][3]["problems"], json::array({"path must not contain '..'"}));
  EXPECT_EQ(status["models_directory"], dir.string());

  // Names are lower-cased but not trimmed: "GLiNER" becomes "gliner", while " gliner" with its
  // leading space is an unknown name.
  json ensure = proc.call("models_ensure", {{"names", {"OCR", "pack", " gliner", "GLiNER"}}})["data"]["models"];
  ASSERT_EQ(ensure.size(), 4u);
  EXPECT_EQ(ensure[0]["name"], "ocr");
  EXPECT_EQ(ensure[0]["state"], "AVAILABLE");
  // models_status calls the same pack available, so the two actions judge by different rules and
  // one answer does not predict the other.
  EXPECT_EQ(ensure[1]["detail"], "directory exists but no model weights found");
  EXPECT_EQ(ensure[2]["state"], "FAILED");
  EXPECT_EQ(ensure[2]["detail"], "unknown model name");
  EXPECT_EQ(ensure[3]["name"], "gliner");
  EXPECT_EQ(ensure[3]["detail"], "directory missing");

  // One element that is not a string is enough to refuse the whole list, so "a" gets no answer of
  // its own.
  for (json bad : {json{{"names", "gliner"}}, json{{"names", {"a", 1}}}}) {
    json r = proc.call("models_ensure", bad);
    EXPECT_EQ(r["error"]["code"], "INVALID_REQUEST");
    EXPECT_EQ(r["error"]["message"], "names must be an array of strings");
  }
  // An empty list is not an error and selects the default models, of which there are two.
  json defaults = proc.call("models_ensure", {{"names", json::array()}})["data"]["models"];
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(defaults[1]["name"], "gliner");

  // Lower-casing of the names does not follow the user's language.
  ZorvinProcess turkish(
      {{"ORVEK_MODELS__DIRECTORY", dir.string()}, {"LC_ALL", "tr_TR.UTF-8"}, {"LANG", "tr_TR.UTF-8"}});
  json names = turkish.call("models_ensure", {{"names", {"GLINER", "PACK"}}})["data"]["models"];
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0]["name"], "gliner");
  EXPECT_EQ(names[1]["name"], "pack");
  EXPECT_EQ(names[1]["state"], "NOT_FOUND");
}

}  // namespace
