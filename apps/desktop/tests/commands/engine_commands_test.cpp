// The engine commands through the router: argument errors before anything
// is sent, and the gateway's error text passed on unchanged, with no prefix.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "gateway.h"
#include "python/manager.h"
#include "recording_app.h"
#include "sidecar/manager.h"

namespace orvek::commands {
namespace {

using testing::Answers;
using testing::RecordingApp;

// Sends engine commands through a real Router while no engine can be started, so the answers come
// from argument checking or from the gateway's failure to reach a worker. SetUp fills the shared
// state with managers built on one configuration, and call dispatches a command and waits for its
// answer. The first test looks for the offending key in the error text, and the second compares
// each answer with what route_ipc returns for the same state.
class EngineCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    config::AppConfig cfg;
    cfg.zorvin.enabled = false;  // every action goes to the Python engine
    cfg.zorvin.binary_path = "/nonexistent/zorvin";
    state_->python = std::make_shared<runtime::Locked<python::PythonManager>>(cfg);
    state_->sidecar = std::make_shared<runtime::Locked<sidecar::NativeSidecarManager>>(cfg);
    state_->config = std::make_shared<runtime::Locked<config::AppConfig>>(cfg);
  }
  // An empty wait becomes an error Answer, because front() on an empty list would be undefined
  // behaviour.
  Answer call(std::string_view name, nlohmann::json args) {
    Answers answers;
    EXPECT_TRUE(router_.dispatch(name, std::move(args), answers.reply_into("")));
    auto got = answers.wait(1);
    return got.empty() ? Answer::error("no answer") : got.front().second;
  }

  // Members are built in the order declared and router_ takes both rt_'s executor and state_, so
  // router_ has to stay last.
  runtime::Runtime rt_{2};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  Router router_{rt_.executor(), state_, std::make_shared<RecordingApp>()};
};

TEST_F(EngineCommands, ArgumentErrorsComeBeforeAnyRequest) {
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* key;
  };
  const Case cases[] = {
      {"chunk_document", {{"documentId", nullptr}, {"pages", nlohmann::json::array()}}, "documentId"},
      {"chunk_document", {{"documentId", "d"}}, "pages"},
      {"gliner_detect", {{"documentId", "d"}}, "chunks"},
      {"slm_detect", {{"documentId", 3}, {"chunks", nlohmann::json::array()}}, "documentId"},
      {"fusion_merge", {{"documentId", false}}, "documentId"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.json.find(fmt::format("invalid args `{}` for command `{}`", c.key, c.command)), std::string::npos)
        << a.json;
  }
}

TEST_F(EngineCommands, GatewayTextsComeBackUnchanged) {
  // The worker cannot be started here: each command rejects with exactly the
  // gateway's text for its own action.
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"chunk_info", nlohmann::json::object()},          {"fusion_health", nlohmann::json::object()},
      {"gliner_reload_model", nlohmann::json::object()}, {"gliner_detect", {{"chunks", nullptr}, {"labels", nullptr}}},
      {"fusion_merge", nlohmann::json::object()},
  };
  // The direct call sends an empty object while the command sends its own arguments, so only the
  // action name is common to the two texts.
  for (const auto& [name, args] : calls) {
    auto direct = rt_.block_on(route_ipc(*state_, name, worker::Json::object(), 1));
    ASSERT_FALSE(direct) << name;
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    // An answer is JSON text, so the plain error is dumped as a JSON string, quotes and escapes
    // included, before comparing.
    EXPECT_EQ(a.json, nlohmann::json(direct.error()).dump()) << name;
  }
}

}  // namespace
}  // namespace orvek::commands
