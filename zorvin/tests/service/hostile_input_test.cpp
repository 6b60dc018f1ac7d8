// Input meant to break the service, through the real binary: after each bad
// line or odd start-up the service still answers the next request.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <orvek/text/text.h>

#include "process.h"

namespace fs = std::filesystem;
using nlohmann::json;
using zorvin::testing::ZorvinProcess;

namespace {

const std::string kPing = R"({"id":"p","version":"1.0","action":"ping","timestamp":"t"})";

void expect_ping_answered(ZorvinProcess& proc) {
  json pong = proc.call("ping");
  EXPECT_EQ(pong["data"]["message"], "pong") << pong.dump();
}

// A syntax fault at a character of several bytes: the message quotes the
// whole character (the reply must be text), and serving goes on.
TEST(HostileInput, SyntaxFaultsAtWideCharactersAreAnswered) {
  struct Case {
    std::string line;
    std::string quoted;  // what the message must quote, whole
  } cases[] = {
      {"{\"id\":tr\u00e9}", "tr\u00e9"},
      {"{\"id\":\u00e9}", "\u00e9"},
      {"{\"id\":\u0639\u0644\u064a}", "\u0639"},
      {"{\"id\":\u200b}", "\u200b"},
      {"{\"id\":\U0001F600}", "\U0001F600"},
      {"{\"id\":\"1\"}\u00e9", ""},
      {"[\u00e9]", "\u00e9"},
  };
  ZorvinProcess proc;
  for (const auto& c : cases) {
    ASSERT_TRUE(proc.send_raw(c.line + "\n"));
    auto line = proc.read_line(std::chrono::seconds(20));
    ASSERT_TRUE(line) << "no answer to " << c.line << "; stderr: " << proc.stderr_text();
    EXPECT_TRUE(orvek::text::is_valid_utf8(*line)) << *line;
    json r = json::parse(*line);
    EXPECT_EQ(r["id"], "unknown");
    EXPECT_EQ(r["error"]["code"], "INVALID_REQUEST");
    const std::string message = r["error"]["message"];
    EXPECT_EQ(message.rfind("INVALID_REQUEST: ", 0), 0u) << message;
    if (!c.quoted.empty()) {
      EXPECT_NE(message.find(c.quoted + "'"), std::string::npos) << message;
    }
  }
  expect_ping_answered(proc);
  proc.close_stdin();
  EXPECT_EQ(proc.wait(), 0);
  EXPECT_EQ(proc.stderr_text(), "");
}

// Started with standard error closed (a launcher that drops it), the
// service still serves, and its own messages go nowhere.
TEST(HostileInput, ServesWithStandardErrorClosed) {
  orvek::testkit::ScratchDir scratch("zorvin-noerr");
  const fs::path script = scratch / "zorvin.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nexec 2>&-\nexec '" << ZORVIN_BIN << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  {
    ZorvinProcess proc({}, {}, script.string());
    ASSERT_TRUE(proc.send_raw("{\"id\":\u00e9}\n"));
    auto bad = proc.read_line(std::chrono::seconds(20));
    ASSERT_TRUE(bad);
    EXPECT_EQ(json::parse(*bad)["error"]["code"], "INVALID_REQUEST");
    expect_ping_answered(proc);
    // A handler that writes to standard error still answers.
    json health = proc.call("health");
    EXPECT_EQ(health["data"]["status"], "ready");
    ASSERT_TRUE(proc.send_raw("\xff\n"));  // the read failure is reported on the closed stream
    EXPECT_EQ(proc.wait(), 0);
  }
}

// Names the service reads at start and for the model actions, pointing at a
// FIFO or at /dev/zero: the service starts, answers, and sees no model.
TEST(HostileInput, FilesThatAreNoFilesNeitherBlockNorExhaust) {
  orvek::testkit::ScratchDir scratch("zorvin-odd");
  const fs::path root = scratch.path();
  const fs::path models = root / "models";
  for (const char* dir : {"config", "user", "models/gliner", "models/slm", "models/ocr"})
    fs::create_directories(root / dir);
  ASSERT_EQ(::mkfifo((root / "config/default.toml").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / "config/development.toml");
  fs::create_symlink("/dev/zero", root / "user/user.toml");
  fs::create_symlink("/dev/zero", models / "registry.json");
  ASSERT_EQ(::mkfifo((models / "gliner/model.onnx").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((models / "slm/model.gguf").c_str(), 0600), 0);
  {
    ZorvinProcess proc({{"ORVEK_CONFIG_DIR", (root / "config").string()},
                        {"ORVEK_USER_CONFIG_DIR", (root / "user").string()},
                        {"ORVEK_MODELS__DIRECTORY", models.string()}});
    json status = proc.call("models_status", nullptr, std::chrono::seconds(20));
    ASSERT_EQ(status["success"], true) << status.dump();
    ASSERT_EQ(status["data"]["models"].size(), 1u) << status.dump();  // the recognition row only
    json reload = proc.call("reload_config", nullptr, std::chrono::seconds(20));
    EXPECT_EQ(reload["data"]["reloaded"], true);
    json gliner = proc.call("gliner_reload_model", nullptr, std::chrono::seconds(20));
    EXPECT_EQ(gliner["error"]["code"], "MODEL_NOT_FOUND") << gliner.dump();
    json ensure = proc.call("models_ensure", {{"names", {"gliner", "slm"}}}, std::chrono::seconds(20));
    EXPECT_TRUE(ensure.is_object()) << ensure.dump();
    expect_ping_answered(proc);
    proc.close_stdin();
    EXPECT_EQ(proc.wait(), 0);
  }
}

}  // namespace
