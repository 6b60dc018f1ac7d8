// The runtime and model commands through the router: argument errors, the
// progress hook, cleanup_temps answered here under Profile B and sent to the
// Python engine otherwise, python_status for both workers, ensure_models on
// the host (loopback server) and through the engine, and the first-run
// bootstrap with its model failures.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway.h"
#include "groups.h"
#include "models/loopback.h"
#include "models/settings.h"
#include "models/support.h"
#include "python/manager.h"
#include "recording_app.h"
#include "sidecar/manager.h"

namespace orvek::commands {
namespace {

namespace fs = std::filesystem;
using models::test::read_file;
using models::test::write_file;
using nlohmann::json;
using testing::Answers;
using testing::RecordingApp;

// "stage|message" of every "models_download_progress" event.
std::vector<std::string> model_stages(const RecordingApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events())
    if (e.name == "models_download_progress") {
      auto p = json::parse(e.payload);
      out.push_back(p["stage"].get<std::string>() + "|" + p["message"].get<std::string>());
    }
  return out;
}

std::size_t install_events(const RecordingApp& app) {
  std::size_t n = 0;
  for (const auto& e : app.events()) n += e.name == "ai_engine_install_progress";
  return n;
}

TEST(ModelsProgressHook, EachLineBecomesOneEvent) {
  struct Case {
    json line;
    std::string payload;
  };
  // The second case shows the rounding: percent 42.6 stays 42.6 in its field but reads 43% in the
  // message. In the third, the name 5, the text percent and the null stage fall back to model,
  // null and downloading, while bytes_done passes through in whatever type it came, 10 here and
  // "x" before. The integer 7 leaves as 7.0.
  const Case cases[] = {
      {{{"kind", "progress"}},
       R"({"stage":"downloading","message":"Downloading model…","name":"model","bytes_done":null,"bytes_total":null,"percent":null})"},
      {{{"kind", "progress"},
        {"data",
         {{"name", "gliner"}, {"percent", 42.6}, {"stage", "fetch"}, {"bytes_done", "x"}, {"bytes_total", {1}}}}},
       R"({"stage":"fetch","message":"Downloading gliner… 43%","name":"gliner","bytes_done":"x","bytes_total":[1],"percent":42.6})"},
      {{{"kind", "progress"}, {"data", {{"name", 5}, {"percent", "50"}, {"stage", nullptr}, {"bytes_done", 10}}}},
       R"({"stage":"downloading","message":"Downloading model…","name":"model","bytes_done":10,"bytes_total":null,"percent":null})"},
      {{{"kind", "progress"}, {"data", "not an object"}},
       R"({"stage":"downloading","message":"Downloading model…","name":"model","bytes_done":null,"bytes_total":null,"percent":null})"},
      {{{"kind", "progress"}, {"data", {{"name", "ocr"}, {"percent", 7}}}},
       R"({"stage":"downloading","message":"Downloading ocr… 7%","name":"ocr","bytes_done":null,"bytes_total":null,"percent":7.0})"},
  };
  for (const Case& c : cases) {
    RecordingApp app;
    models_download_progress_hook(app)(c.line);
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u) << c.line;
    EXPECT_EQ(events[0].name, "models_download_progress");
    EXPECT_EQ(events[0].payload, c.payload) << c.line;
  }
}

// Fixture for the commands. A test prepares files and environment, calls make_state() to build
// managers, app and router from one configuration, then sends commands through call() and looks at
// the answer, the recorded events and the worker processes. make_state() comes before call() and
// the start helpers, which use the pointers it sets.
class RuntimeCommands : public models::test::ProvisionTest {
 protected:
  // The base class goes first, as the paths below hang off its root(). Environment and AppConfig
  // are two separate sources here: the managers start from the AppConfig given to make_state(),
  // while a command that reloads sees these variables.
  void SetUp() override {
    ProvisionTest::SetUp();
    models_dir_ = root() / "models";
    set_env("ORVEK_MODELS__DIRECTORY", models_dir_.string());
    // What a reload reads: the shipped defaults, no user file.
    set_env("ORVEK_CONFIG_DIR", ORVEK_SHIPPED_CONFIG_DIR);
    set_env("ORVEK_USER_CONFIG_DIR", (root() / "user").string());
    // Repeats the binary_path of profile_b_config(), because bootstrap replaces the shared
    // configuration with a reloaded one, which has to name the same worker.
    set_env("ORVEK__ZORVIN__BINARY_PATH", STANDIN_WORKER);
  }
  void TearDown() override {
    router_.reset();
    state_.reset();
    ProvisionTest::TearDown();
  }

  // The three shared objects from one configuration.
  void make_state(const config::AppConfig& cfg) {
    // Everything is replaced on a further call, which tests that loop over configurations use: new
    // managers without a worker and a new app with no events. The router comes last, as it takes
    // both the state and the app.
    state_ = std::make_shared<AppState>();
    state_->python = std::make_shared<runtime::Locked<python::PythonManager>>(cfg);
    state_->sidecar = std::make_shared<runtime::Locked<sidecar::NativeSidecarManager>>(cfg);
    state_->config = std::make_shared<runtime::Locked<config::AppConfig>>(cfg);
    app_ = std::make_shared<RecordingApp>();
    router_ = std::make_unique<Router>(rt_.executor(), state_, app_);
  }
  static config::AppConfig profile_b_config() {
    // The defaults of AppConfig make up Profile B; moving one stage to Python, as python_config()
    // and the slm case do, or clearing zorvin.enabled is enough to leave it.
    config::AppConfig cfg;
    cfg.zorvin.binary_path = STANDIN_WORKER;
    return cfg;
  }
  static config::AppConfig python_config() {
    config::AppConfig cfg = profile_b_config();
    cfg.zorvin.models = config::SidecarBackend::Python;
    return cfg;
  }

  // The installed engine: <data>/ai-engine, whose interpreter is the stand-in in `mode`.
  fs::path install_engine(const std::string& mode = "echo") {
    // main.py holds just the mode, which the interpreter, really the worker binary behind a
    // symlink, plays. A second call rewrites the mode in place, so a loop can go from
    // models_failed to models_refused in the same folder.
    const fs::path dir = data() / "ai-engine";
    write_file(dir / "main.py", "mode=" + mode + "\n");
    write_file(dir / "pyproject.toml", "[project]\nname = \"engine\"\n");
    fs::create_directories(dir / ".venv" / "bin");
    // create_symlink throws when the name is taken, so the link made by an earlier call is kept.
    if (!fs::exists(dir / ".venv" / "bin" / "python"))
      fs::create_symlink(STANDIN_WORKER, dir / ".venv" / "bin" / "python");
    return fs::canonical(dir);
  }

  // Sends one command and blocks until its answer is there. dispatch() has to accept the name; a
  // wait that yields nothing becomes an error answer, so front() is not taken from an empty list
  // and the caller's own checks fail with readable text.
  Answer call(std::string_view name, json args = json::object()) {
    Answers answers;
    EXPECT_TRUE(router_->dispatch(name, std::move(args), answers.reply_into("")));
    auto got = answers.wait(1);
    return got.empty() ? Answer::error("no answer") : got.front().second;
  }

  // Gives nullopt when the manager is not running, has no child, or the child has no id, so a test
  // can use it as plain proof that no engine runs. The coroutine reads this through the lambda
  // object, a temporary that lasts until block_on() returns; the call must therefore stay within
  // that one expression.
  std::optional<int> python_pid() {
    return rt_.block_on([this]() -> runtime::Task<std::optional<int>> {
      auto m = co_await state_->python->lock();
      if (!m->is_running() || !m->child) co_return std::nullopt;
      auto id = m->child->id();
      co_return id ? std::optional<int>(static_cast<int>(*id)) : std::nullopt;
    }());
  }
  bool zorvin_running() {
    return rt_.block_on(
        [this]() -> runtime::Task<bool> { co_return (co_await state_->sidecar->lock())->is_running(); }());
  }
  // Starts the engine directly, without a command, and turns success into an empty string so that
  // a failed check prints the start error. The ASSERT leaves this helper, not the calling test,
  // which is why several tests assert the pid again.
  void start_python() {
    auto ok = rt_.block_on([this]() -> runtime::Task<std::string> {
      auto m = co_await state_->python->lock();
      auto started = co_await m->ensure_started();
      co_return started ? std::string() : started.error();
    }());
    ASSERT_EQ(ok, "");
  }
  void start_zorvin() {
    auto ok = rt_.block_on([this]() -> runtime::Task<std::string> {
      auto m = co_await state_->sidecar->lock();
      auto started = co_await m->ensure_started();
      co_return started ? std::string() : started.error();
    }());
    ASSERT_EQ(ok, "");
  }

  // The loopback server with pins for the ocr and gliner files; `missing`
  // answers 404.
  void serve_models(const std::string& missing = "") {
    // Hashes and served bodies come from the same strings, so a download passes its check without
    // fixed digests in the test. The model is 2000 bytes, and that size is pinned next to its
    // hash.
    const std::string det = "det-network", rec = "rec-network", model = std::string(2000, 'M'),
                      tokenizer = R"({"model":"unigram"})";
    models::ProvisionSettings s;
    // Hub and mirror share one origin, so a path that answers 404 does so for both and a failed
    // download cannot be made good from the mirror.
    s.model_hub_base = s.model_mirror_base = s.ocr_hub_base = server_.origin();
    s.plain_http_bases = {server_.origin()};
    s.pins.gliner_sha256 = models::test::sha256_hex(model);
    s.pins.gliner_size_bytes = model.size();
    s.pins.gliner_files = {{"model.onnx", models::test::sha256_hex(model), model.size(), "/g/model.onnx"},
                           {"tokenizer.json", models::test::sha256_hex(tokenizer), 0, "/g/tokenizer.json"}};
    s.pins.ocr_files = {{"det.onnx", models::test::sha256_hex(det), 0, "/o/det.onnx"},
                        {"rec.onnx", models::test::sha256_hex(rec), 0, "/o/rec.onnx"}};
    models::set_provision_settings(s);
    const std::pair<const char*, std::string> files[] = {
        {"/o/det.onnx", det}, {"/o/rec.onnx", rec}, {"/g/model.onnx", model}, {"/g/tokenizer.json", tokenizer}};
    for (const auto& [path, body] : files) server_.serve(path, body, path == missing ? 404 : 200);
  }

  // Members are destroyed in reverse order, so the runtime outlives the router and the managers
  // that work on it.
  runtime::Runtime rt_{2};
  models::test::LoopbackServer server_;
  fs::path models_dir_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<RecordingApp> app_;
  std::unique_ptr<Router> router_;
};

// Wrong types are refused while the arguments are read. A single bad element is enough: in the
// third case "ocr" is fine and the 1 beside it spoils names.
TEST_F(RuntimeCommands, ArgumentErrorsComeBeforeTheBody) {
  make_state(profile_b_config());
  const std::pair<const char*, json> cases[] = {
      {"cleanup_temps", {{"documentId", 3}}},
      {"ensure_models", {{"names", "ocr"}}},
      {"ensure_models", {{"names", {"ocr", 1}}}},
  };
  for (const auto& [name, args] : cases) {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_NE(a.json.find(fmt::format("invalid args `{}` for command `{}`", args.begin().key(), name)),
              std::string::npos)
        << a.json;
  }
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(RuntimeCommands, CleanupTempsUnderProfileBAnswersHereAndStartsNothing) {
  make_state(profile_b_config());
  std::set<std::string> ids;
  for (const json& args : {json{{"documentId", "doc-1"}}, json{{"documentId", nullptr}}, json::object()}) {
    Answer a = call("cleanup_temps", args);
    ASSERT_TRUE(a.ok) << a.json;
    auto v = json::parse(a.json);
    ids.insert(v["id"].get<std::string>());
    EXPECT_EQ(v["id"].get<std::string>().size(), 36u);
    // The id and the time differ from call to call, so the comparison starts behind the id and is
    // split into the text before and after the timestamp.
    const std::string tail = a.json.substr(a.json.find(R"(,"version")"));
    const std::string doc = args.contains("documentId") && args["documentId"].is_string() ? R"("doc-1")" : "null";
    EXPECT_TRUE(tail.starts_with(R"(,"version":"1.0","success":true,"timestamp":")")) << a.json;
    EXPECT_TRUE(tail.ends_with(R"(","data":{"cleared_chunks":0,"cleared_temp_dirs":0,"document_id":)" + doc +
                               R"(},"error":null})"))
        << a.json;
    EXPECT_TRUE(v["timestamp"].get<std::string>().ends_with("Z"));
  }
  EXPECT_EQ(ids.size(), 3u);  // a fresh id on every call
  EXPECT_FALSE(zorvin_running());
  EXPECT_FALSE(python_pid());
}

TEST_F(RuntimeCommands, CleanupTempsUnderProfileBClearsTheShellsPrivateFolder) {
  make_state(profile_b_config());
  const fs::path tmp = root() / "private-tmp";
  const fs::path outside = root() / "outside.txt";
  write_file(tmp / "ORVEK-paste-1.txt", "Ali 0501234567");
  write_file(tmp / "ORVEK-paste-2.txt", "x");
  write_file(outside, "kept");
  fs::create_symlink(outside, tmp / "link");
  app_->temp_dir_ = tmp;
  auto cleared = [&](const json& args) {
    Answer a = call("cleanup_temps", args);
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json)["data"]["cleared_temp_dirs"].get<int>();
  };
  // The clean-up after one document's export leaves the other jobs' sources.
  EXPECT_EQ(cleared({{"documentId", "doc-1"}}), 0);
  EXPECT_TRUE(fs::exists(tmp / "ORVEK-paste-1.txt"));
  // A clean-up of no one document removes every entry; a link goes, its target stays.
  EXPECT_EQ(cleared({{"documentId", nullptr}}), 3);
  // The 3 is two text files and the link. The folder itself has to stay, and reading the target
  // afterwards proves that the link was removed without being followed.
  EXPECT_TRUE(fs::exists(tmp));
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(read_file(outside), "kept");
  EXPECT_EQ(cleared(json::object()), 0);
  // No private folder (or one that is gone): nothing to count.
  fs::remove_all(tmp);
  EXPECT_EQ(cleared(json::object()), 0);
  app_->temp_dir_.reset();
  EXPECT_EQ(cleared(json::object()), 0);
}

TEST_F(RuntimeCommands, CleanupTempsOtherwiseGoesToThePythonEngineOnly) {
  // Either change leaves Profile B: one stage on Python, or zorvin switched off. In both cases the
  // command goes to the Python engine, even where zorvin is enabled and could be started.
  config::AppConfig one_python = profile_b_config();
  one_python.zorvin.slm = config::SidecarBackend::Python;
  config::AppConfig disabled = profile_b_config();
  disabled.zorvin.enabled = false;
  for (const config::AppConfig& cfg : {one_python, disabled}) {
    make_state(cfg);
    // No engine anywhere: the gateway's own text.
    auto direct = rt_.block_on(ipc_call(*state_, "cleanup_temps", worker::Json::object()));
    ASSERT_FALSE(direct);
    Answer refused = call("cleanup_temps", {{"documentId", "d"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, json(direct.error()).dump());

    // With the engine: its envelope, whatever it says (the stand-in knows no such action).
    install_engine();
    Answer a = call("cleanup_temps", {{"documentId", "d"}});
    ASSERT_TRUE(a.ok) << a.json;
    auto v = json::parse(a.json);
    EXPECT_FALSE(v["success"].get<bool>());
    EXPECT_EQ(v["error"]["message"], "unknown action: cleanup_temps");
    EXPECT_TRUE(python_pid());
    EXPECT_FALSE(zorvin_running());
    fs::remove_all(data() / "ai-engine");
  }
}

// The answer is compared as raw text, which pins the key order and one difference: without an
// engine pid is null but engine_path is left out altogether.
TEST_F(RuntimeCommands, PythonStatusOfTheEngine) {
  make_state(python_config());
  // Not installed, not running: nothing is asked and nothing started.
  Answer idle = call("python_status");
  ASSERT_TRUE(idle.ok) << idle.json;
  EXPECT_EQ(idle.json, R"({"running":false,"pid":null,"engine_installed":false,"models":[]})");
  EXPECT_FALSE(python_pid());

  const fs::path engine = install_engine();
  Answer installed = call("python_status");
  EXPECT_EQ(installed.json, R"({"running":false,"pid":null,"engine_path":)" + json(engine.string()).dump() +
                                R"(,"engine_installed":true,"models":[]})");
  EXPECT_FALSE(python_pid());

  // Running: the rows it reports, those without a text name dropped.
  start_python();
  const auto pid = python_pid();
  ASSERT_TRUE(pid);
  Answer running = call("python_status");
  EXPECT_EQ(running.json, fmt::format(R"({{"running":true,"pid":{},"engine_path":{},"engine_installed":true,)"
                                      R"("models":[{{"name":"ocr","state":"AVAILABLE","detail":"ready"}},)"
                                      R"({{"name":"gliner","state":"UNKNOWN"}}]}})",
                                      *pid, json(engine.string()).dump()));
}

// Here the status describes zorvin: engine_path is the fixed word zorvin, engine_installed is true
// before it was ever started, and pid stays null even while it runs.
TEST_F(RuntimeCommands, PythonStatusUnderProfileBReportsZorvin) {
  make_state(profile_b_config());
  install_engine();  // not looked at under Profile B
  EXPECT_EQ(call("python_status").json,
            R"({"running":false,"pid":null,"engine_path":"zorvin","engine_installed":true,"models":[]})");
  start_zorvin();
  EXPECT_EQ(call("python_status").json,
            R"({"running":true,"pid":null,"engine_path":"zorvin","engine_installed":true,)"
            R"("models":[{"name":"ocr","state":"AVAILABLE","detail":"ready"},{"name":"gliner","state":"UNKNOWN"}]})");
  EXPECT_FALSE(python_pid());
}

// With no watchdog running, status calls alone find a killed worker, keep
// why it ended, and have it running again within a few seconds.
TEST_F(RuntimeCommands, StatusCallsBringAKilledWorkerBack) {
  struct Case {
    config::AppConfig cfg;
    std::string exit_text;
  };
  const Case cases[] = {{profile_b_config(), "native sidecar exited unexpectedly"},
                        {python_config(), "python worker exited unexpectedly"}};
  for (const Case& c : cases) {
    make_state(c.cfg);
    const bool zorvin = c.cfg.zorvin.profile_b();
    if (zorvin) {
      start_zorvin();
    } else {
      install_engine();
      start_python();
    }
    // WorkerProcess is the part both managers share, so one function reads the pid and the last
    // error from either. A missing child or id becomes 0, which the loop below takes as not
    // running.
    auto facts = [](worker::WorkerProcess& w) {
      const auto id = w.child ? w.child->id() : std::nullopt;
      return std::pair<int, std::string>{id ? static_cast<int>(*id) : 0, w.last_error.value_or("")};
    };
    auto pid_and_error = [&]() {
      return rt_.block_on([&]() -> runtime::Task<std::pair<int, std::string>> {
        if (zorvin) {
          auto n = co_await state_->sidecar->lock();
          co_return facts(*n);
        }
        auto p = co_await state_->python->lock();
        co_return facts(*p);
      }());
    };
    const int first = pid_and_error().first;
    // This check must come before kill(): with 0 the signal would go to the test's own process
    // group.
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    // Running again: reported so, by a process other than the killed one.
    bool back = false;
    // Each round asks for the status first and reads the pid after it, because the status call is
    // what notices the dead process and starts the new one. All three conditions count: running
    // could still be reported for the old process, whose pid equals first, and 0 means no process
    // yet. The loop gives up after 5 seconds.
    while (!back && std::chrono::steady_clock::now() - killed < std::chrono::seconds(5)) {
      Answer status = call("python_status");
      ASSERT_TRUE(status.ok) << status.json;
      const int now = pid_and_error().first;
      back = json::parse(status.json)["running"] == true && now != 0 && now != first;
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(back) << c.exit_text;
    EXPECT_TRUE(pid_and_error().second.starts_with(c.exit_text)) << pid_and_error().second;
  }
}

TEST_F(RuntimeCommands, EnsureModelsThroughThePythonEngine) {
  make_state(python_config());
  // The engine cannot be started: its start error, no event.
  Answer refused = call("ensure_models");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(app_->events().empty());

  install_engine();
  Answer a = call("ensure_models");
  ASSERT_TRUE(a.ok) << a.json;
  auto v = json::parse(a.json);
  EXPECT_EQ(v["data"]["names"], json({"ocr", "gliner"}));  // the default set when none is given
  // The first and last stages come from the command itself; the two in between are progress lines
  // of the worker, turned into events by the hook, the first of them with the fallback name model.
  EXPECT_EQ(model_stages(*app_),
            (std::vector<std::string>{"starting|Downloading models…", "downloading|Downloading model…",
                                      "downloading|Downloading gliner… 43%", "done|"}));

  // An empty list and a null are different requests: the list reaches the engine as [], the null
  // is treated like an absent argument and gets the default pair.
  Answer empty = call("ensure_models", {{"names", json::array()}});
  EXPECT_EQ(json::parse(empty.json)["data"]["names"], json::array());  // sent as it came
  Answer explicit_null = call("ensure_models", {{"names", nullptr}});
  EXPECT_EQ(json::parse(explicit_null.json)["data"]["names"], json({"ocr", "gliner"}));
}

// Two levels of success: the command answers ok because the engine replied, while the envelope
// inside says success false with disk full. Even then the last event is done; bootstrap treats the
// same refusal as its own failure and ends with failed.
TEST_F(RuntimeCommands, EnsureModelsReturnsARefusalAsItsEnvelope) {
  make_state(python_config());
  install_engine("models_refused");
  Answer a = call("ensure_models", {{"names", {"slm"}}});
  ASSERT_TRUE(a.ok) << a.json;
  auto v = json::parse(a.json);
  EXPECT_FALSE(v["success"].get<bool>());
  EXPECT_EQ(v["error"]["message"], "disk full");
  EXPECT_EQ(model_stages(*app_).back(), "done|");
}

TEST_F(RuntimeCommands, EnsureModelsOnTheHost) {
  serve_models();
  make_state(profile_b_config());
  Answer a = call("ensure_models", {{"names", {"ocr"}}});
  ASSERT_TRUE(a.ok) << a.json;
  auto v = json::parse(a.json);
  EXPECT_TRUE(v["success"].get<bool>()) << a.json;
  EXPECT_EQ(v["data"]["models"][0]["state"], "AVAILABLE");
  EXPECT_EQ(read_file(models_dir_ / "ocr" / "det.onnx"), "det-network");
  auto stages = model_stages(*app_);
  ASSERT_FALSE(stages.empty());
  EXPECT_TRUE(stages.front().starts_with("starting|")) << stages.front();
  EXPECT_EQ(stages.back(), "done|Models ready");
  EXPECT_FALSE(zorvin_running());  // the host fetches by itself
}

TEST_F(RuntimeCommands, BootstrapUnderProfileBStartsZorvinAndFetchesTheModels) {
  serve_models();
  config::AppConfig stale = profile_b_config();
  // A mark to recognise the old configuration by: the shipped defaults give 30, so reading 30 at
  // the end proves that the reload replaced this object.
  stale.ipc.timeout_seconds = 7;
  make_state(stale);
  Answer a = call("bootstrap_ai_runtime");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, R"({"running":true,"pid":null,"engine_path":"zorvin","engine_installed":true,"models":[]})");
  EXPECT_TRUE(zorvin_running());
  EXPECT_FALSE(python_pid());
  EXPECT_EQ(install_events(*app_), 0u);
  EXPECT_EQ(model_stages(*app_).back(), "done|Models ready");
  EXPECT_TRUE(fs::exists(models_dir_ / "gliner" / "model.onnx"));
  // The reloaded configuration replaced the shared one.
  EXPECT_EQ(rt_.block_on([this]() -> runtime::Task<std::uint64_t> {
    co_return (co_await state_->config->lock())->ipc.timeout_seconds;
  }()),
            30u);
}

TEST_F(RuntimeCommands, BootstrapFailsOnAFailedModelDownloadAndKeepsZorvin) {
  serve_models("/g/model.onnx");
  make_state(profile_b_config());
  models::test::LogCapture log;
  Answer a = call("bootstrap_ai_runtime");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, R"("One or more required models failed to download")");
  EXPECT_TRUE(log.contains("bootstrap model download failed (engine may still run)"));
  EXPECT_TRUE(zorvin_running());  // what was started stays
}

TEST_F(RuntimeCommands, BootstrapFailsOnAConfigurationThatDoesNotLoad) {
  make_state(profile_b_config());
  // Changed after make_state(), so the managers stand and just the reload inside bootstrap fails.
  // It must fail before anything is started or announced, as the last two checks show.
  set_env("ORVEK_CONFIG_DIR", (root() / "absent").string());
  Answer a = call("bootstrap_ai_runtime");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, json("ORVEK_CONFIG_DIR is not a directory: " + (root() / "absent").string()).dump());
  EXPECT_FALSE(zorvin_running());
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(RuntimeCommands, BootstrapRestartsTheInstalledEngineAndFetchesThroughIt) {
  // The reload inside bootstrap reads the environment, so the routing has to be set here as well;
  // python_config() alone would be replaced by a Profile B configuration and zorvin would be
  // started.
  set_env("ORVEK__ZORVIN__MODELS", "python");
  make_state(python_config());
  const fs::path engine = install_engine();
  start_python();
  const auto before = python_pid();
  ASSERT_TRUE(before);

  Answer a = call("bootstrap_ai_runtime");
  ASSERT_TRUE(a.ok) << a.json;
  const auto after = python_pid();
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *before);  // restarted although nothing was installed
  EXPECT_EQ(a.json, fmt::format(R"({{"running":true,"pid":{},"engine_path":{},"engine_installed":true,"models":[]}})",
                                *after, json(engine.string()).dump()));
  EXPECT_EQ(install_events(*app_), 0u);  // ready environment: no install event
  EXPECT_EQ(model_stages(*app_),
            (std::vector<std::string>{"starting|Downloading OCR / GLiNER models…", "downloading|Downloading model…",
                                      "downloading|Downloading gliner… 43%", "done|"}));
  EXPECT_FALSE(zorvin_running());
}

TEST_F(RuntimeCommands, BootstrapCountsOnlyAnExactFailedStateAsAFailure) {
  set_env("ORVEK__ZORVIN__MODELS", "python");
  struct Case {
    const char* mode;
    const char* error;  // none: success
  };
  // A mode with an error text must fail the command, one with nullptr must succeed. models_refused
  // shows that the engine's own message is passed on instead of the general one.
  const Case cases[] = {
      {"models_failed", "One or more required models failed to download"},
      {"models_lower_failed", nullptr},
      {"models_refused", "disk full"},
  };
  for (const Case& c : cases) {
    make_state(python_config());
    install_engine(c.mode);
    models::test::LogCapture log;
    Answer a = call("bootstrap_ai_runtime");
    EXPECT_EQ(a.ok, c.error == nullptr) << c.mode << ": " << a.json;
    const std::string last = model_stages(*app_).back();
    if (c.error) {
      EXPECT_EQ(a.json, json(c.error).dump()) << c.mode;
      EXPECT_EQ(last, std::string("failed|") + c.error) << c.mode;
      EXPECT_TRUE(log.contains("bootstrap model download failed (engine may still run)")) << c.mode;
      EXPECT_TRUE(python_pid()) << c.mode;  // the restarted engine stays
    } else {
      EXPECT_EQ(last, "done|") << c.mode;
    }
  }
}

}  // namespace
}  // namespace orvek::commands
