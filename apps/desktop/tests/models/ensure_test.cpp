// The model ensure flow against a loopback server with pins made for the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "models/download.h"
#include "models/loopback.h"
#include "models/settings.h"
#include "models/support.h"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::sha256_hex;
using test::write_file;

const std::string kModel = std::string(3000, 'M') + "onnx";
const std::string kTokenizer = R"({"model":"unigram"})";
const std::string kSpm = "spm-bytes";
const std::string kDet = "det-network";
const std::string kRec = "rec-network";
const std::string kGguf = "GGUF-bytes";
constexpr const char* kSlmPath = "/bartowski/Qwen2.5-3B-Instruct-GGUF/resolve/main/Qwen2.5-3B-Instruct-Q4_K_M.gguf";

class Ensure : public test::ProvisionTest {
 protected:
  void SetUp() override {
    ProvisionTest::SetUp();
    models_ = root() / "models";
    set_env("ORVEK_MODELS__DIRECTORY", models_.string());
    ProvisionSettings s;
    s.model_hub_base = s.model_mirror_base = s.ocr_hub_base = server_.origin();
    s.plain_http_bases = {server_.origin()};
    s.pins.gliner_sha256 = sha256_hex(kModel);
    s.pins.gliner_size_bytes = kModel.size();
    s.pins.slm_sha256 = sha256_hex(kGguf);
    s.pins.gliner_files = {{"model.onnx", sha256_hex(kModel), kModel.size(), "/g/model.onnx"},
                           {"tokenizer.json", sha256_hex(kTokenizer), 0, "/g/tokenizer.json"},
                           {"spm.model", "", 0, "/g/spm.model"}};
    s.pins.ocr_files = {{"det.onnx", sha256_hex(kDet), 0, "/o/det.onnx"},
                        {"rec.onnx", sha256_hex(kRec), 0, "/o/rec.onnx"}};
    set_provision_settings(s);
    server_.serve("/g/model.onnx", kModel);
    server_.serve("/g/tokenizer.json", kTokenizer);
    server_.serve("/g/spm.model", kSpm);
    server_.serve("/o/det.onnx", kDet);
    server_.serve("/o/rec.onnx", kRec);
    server_.serve(kSlmPath, kGguf);
    ctx_.sink = [this](std::string_view, std::string_view payload) {
      auto j = nlohmann::json::parse(payload);
      events_.push_back(j["stage"].get<std::string>() + "|" + j["message"].get<std::string>());
    };
  }

  protocol::IpcResponse run(std::optional<std::vector<std::string>> names = std::nullopt) {
    events_.clear();
    return ensure_models_host(names, config::AppConfig{}, ctx_);
  }
  // (name, state, detail) of every result.
  static std::vector<std::string> results(const protocol::IpcResponse& r) {
    std::vector<std::string> out;
    for (const auto& m : (*r.data)["models"])
      out.push_back(m["name"].get<std::string>() + "|" + m["state"].get<std::string>() + "|" +
                    m["detail"].get<std::string>());
    return out;
  }
  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.starts_with("downloading|Downloading ");
    return n;
  }

  test::LoopbackServer server_;
  fs::path models_;
  DownloadContext ctx_;
  std::vector<std::string> events_;
};

TEST_F(Ensure, DefaultRunDownloadsOcrAndGlinerThenFindsThemPresent) {
  auto r = run();
  ASSERT_TRUE(r.success) << r.to_json_line().value_or("");
  EXPECT_EQ(results(r), (std::vector<std::string>{"ocr|AVAILABLE|OCR ONNX packs ready",
                                                  "gliner|AVAILABLE|downloaded GLiNER from CDN manifest"}));
  EXPECT_EQ((*r.data)["models_directory"], models_.string());
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(events_.front(), "starting|Ensuring models under " + models_.string() + "…");
  EXPECT_EQ(events_.back(), "done|Models ready");
  EXPECT_EQ(downloads(), 5u);
  EXPECT_EQ(read_file(models_ / "ocr" / "rec.onnx"), kRec);
  EXPECT_EQ(read_file(models_ / "gliner" / "model.onnx"), kModel);
  EXPECT_EQ(read_file(models_ / "gliner" / "spm.model"), kSpm);  // empty digest: taken untested
  EXPECT_EQ(server_.hits(kSlmPath), 0u);                         // slm only when asked for
  // The reply's data keys leave in byte order.
  const std::string line = r.to_json_line().value();
  EXPECT_NE(line.find(R"({"detail":"OCR ONNX packs ready","name":"ocr","state":"AVAILABLE"})"), std::string::npos);

  fs::remove(models_ / "gliner" / "spm.model");  // other tokenizer files are not needed
  r = run();
  EXPECT_TRUE(r.success);
  EXPECT_EQ(results(r), (std::vector<std::string>{"ocr|AVAILABLE|OCR ONNX packs ready",
                                                  "gliner|AVAILABLE|GLiNER already present"}));
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(Ensure, NamesAreLowerCasedUnknownOnesFailAndTheRestGoesOn) {
  auto r = run(std::vector<std::string>{"OCR", "foo", "Slm"});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(results(r), (std::vector<std::string>{"ocr|AVAILABLE|OCR ONNX packs ready", "foo|FAILED|unknown model name",
                                                  "slm|AVAILABLE|SLM ready"}));
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->code, "MODELS_ENSURE_FAILED");
  EXPECT_EQ(r.error->message, "One or more required models failed to download");
  EXPECT_EQ(events_.back(), "failed|One or more models failed to download");
  EXPECT_EQ(read_file(models_ / "slm" / "Qwen2.5-3B-Instruct-Q4_K_M.gguf"), kGguf);

  r = run(std::vector<std::string>{});
  EXPECT_TRUE(r.success);
  EXPECT_TRUE((*r.data)["models"].empty());
  EXPECT_EQ(events_.back(), "done|Models ready");
}

TEST_F(Ensure, WrongDigestsBeforeAndAfterDownload) {
  write_file(models_ / "ocr" / "det.onnx", "stale");  // replaced
  server_.serve("/o/rec.onnx", "tampered");           // fails after download
  auto r = run(std::vector<std::string>{"ocr"});
  ASSERT_FALSE(r.success);
  EXPECT_EQ(read_file(models_ / "ocr" / "det.onnx"), kDet);
  EXPECT_FALSE(fs::exists(models_ / "ocr" / "rec.onnx"));
  EXPECT_EQ(results(r)[0], "ocr|FAILED|SHA-256 mismatch for rec.onnx: expected " + sha256_hex(kRec) + ", got " +
                               sha256_hex("tampered"));
}

TEST_F(Ensure, GlinerManifestRouteOptionalAndRequiredFiles) {
  test::LogCapture log;
  server_.serve("/g/spm.model", "gone", 404);
  auto r = run(std::vector<std::string>{"gliner"});
  EXPECT_TRUE(r.success);
  EXPECT_EQ(results(r)[0], "gliner|AVAILABLE|downloaded GLiNER from CDN manifest");
  EXPECT_TRUE(log.contains("optional GLiNER CDN file skipped"));

  fs::remove_all(models_ / "gliner");
  server_.serve("/g/tokenizer.json", "{}");
  r = run(std::vector<std::string>{"gliner"});
  EXPECT_EQ(results(r)[0], "gliner|FAILED|tokenizer.json sha256 mismatch after CDN download");
  EXPECT_FALSE(fs::exists(models_ / "gliner" / "tokenizer.json"));
}

TEST_F(Ensure, GlinerHubRouteWhenTheManifestListsNothing) {
  auto s = provision_settings();
  s.pins.gliner_files.clear();
  set_provision_settings(s);
  const std::string hub = "/Orvek/orvek-gliner-saudi-pii-v2-onnx/resolve/main/";
  server_.serve(hub + "model.onnx", kModel);
  server_.serve(hub + "tokenizer.json", kTokenizer);
  test::LogCapture log;
  auto r = run(std::vector<std::string>{"gliner"});
  EXPECT_EQ(results(r)[0], "gliner|AVAILABLE|downloaded GLiNER from Hugging Face (dev fallback)");
  EXPECT_TRUE(
      log.contains("gliner_manifest.json missing; falling back to Hugging Face Orvek/orvek-gliner-saudi-pii-v2-onnx"));
  EXPECT_EQ(log.count("optional GLiNER file skipped"), 5u);

  fs::remove_all(models_ / "gliner");
  server_.serve(hub + "model.onnx", kModel + "x");
  r = run(std::vector<std::string>{"gliner"});
  ASSERT_FALSE(r.success);
  EXPECT_EQ(results(r)[0].rfind("gliner|FAILED|SHA-256 mismatch for model.onnx: expected ", 0), 0u) << results(r)[0];
  EXPECT_FALSE(fs::exists(models_ / "gliner" / "model.onnx"));
}

TEST_F(Ensure, MissingDigestsFailClosedWithoutNetwork) {
  auto s = provision_settings();
  s.pins.slm_sha256.clear();
  s.pins.gliner_sha256.clear();
  set_provision_settings(s);
  auto r = run(std::vector<std::string>{"slm", "gliner"});
  EXPECT_EQ(results(r), (std::vector<std::string>{"slm|FAILED|registry missing sha256 (fail-closed)",
                                                  "gliner|FAILED|registry missing sha256 (fail-closed)"}));
  EXPECT_EQ(server_.seen().size(), 0u);

  // A recognition file whose pinned digest could never pass is refused before it is fetched.
  const std::pair<std::string, std::string> cases[] = {
      {"", "SHA-256 digest is empty; refusing to install unverified archive rec.onnx"},
      {" \t", "SHA-256 digest is empty; refusing to install unverified archive rec.onnx"},
      {"abc", "SHA-256 digest is not a valid 64-char hex string"},
  };
  for (const auto& [sha, text] : cases) {
    fs::remove(models_ / "ocr_manifest.json");
    s.pins.ocr_files[1].sha256 = sha;
    set_provision_settings(s);
    r = run(std::vector<std::string>{"ocr"});
    EXPECT_EQ(results(r), std::vector<std::string>{"ocr|FAILED|" + text});
    EXPECT_EQ(server_.hits("/o/rec.onnx"), 0u);
    EXPECT_FALSE(fs::exists(models_ / "ocr" / "rec.onnx"));
    for (const auto& e : events_) EXPECT_NE(e, "downloading|Downloading rec.onnx…");
    ASSERT_TRUE(fs::exists(models_ / "ocr" / "det.onnx"));
  }
}

TEST_F(Ensure, RunsWithNothingToFetchDoNotWaitForAStalledOne) {
  ASSERT_TRUE(run(std::vector<std::string>{"ocr"}).success);
  server_.serve_stalled("/g/model.onnx", 0, 0, /*before_head=*/true);
  DownloadContext quiet;
  std::atomic<bool> stalled_done{false};
  std::thread stalled([&] {
    (void)ensure_models_host(std::vector<std::string>{"gliner"}, config::AppConfig{}, quiet);
    stalled_done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_.hits("/g/model.onnx") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_.hits("/g/model.onnx"), 1u);

  // An empty list, and files present with their digests, answer while the other run waits.
  for (const auto& names : {std::vector<std::string>{}, std::vector<std::string>{"ocr"}}) {
    const auto started = std::chrono::steady_clock::now();
    auto r = run(names);
    EXPECT_TRUE(r.success);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(downloads(), 0u);
  }
  EXPECT_FALSE(stalled_done.load());
  server_.release();
  stalled.join();
}

// The child side of the test below: one ensure run against the origin it is given.
TEST_F(Ensure, KilledRunChild) {
  const char* origin = std::getenv("KILL_TEST_ORIGIN");
  if (origin == nullptr) GTEST_SKIP() << "run by KilledRunsNeverLeaveAnUntestedFile";
  auto s = provision_settings();
  s.ocr_hub_base = origin;
  s.plain_http_bases = {origin};
  s.pins.ocr_files = {{"det.onnx", sha256_hex("not what is served"), 0, "/big.onnx"}};
  set_provision_settings(s);
  set_env("ORVEK_MODELS__DIRECTORY", std::getenv("KILL_TEST_MODELS"));
  if (::write(3, "ready\n", 6) != 6) std::_Exit(2);  // the parent's pipe
  for (;;) (void)ensure_models_host(std::vector<std::string>{"ocr"}, config::AppConfig{}, {});
}

TEST_F(Ensure, KilledRunsNeverLeaveAnUntestedFile) {
  // A file big enough that its transfer and digest take a few milliseconds,
  // served with a digest that never matches; the child is killed at spread
  // moments of its runs, and the model's name must never hold a file.
  server_.serve("/big.onnx", std::string(8 << 20, 'b'));
  const fs::path models = root() / "kill-models";
  const fs::path ocr_file = models / "ocr" / "det.onnx";
  // Everything the child needs is made before fork: it only execs.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.push_back("KILL_TEST_ORIGIN=" + server_.origin());
  env_text.push_back("KILL_TEST_MODELS=" + models.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=Ensure.KilledRunChild";
  char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devnull, 0);
  for (int i = 0; i < 50; ++i) {
    int ready_pipe[2];
    ASSERT_EQ(::pipe2(ready_pipe, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (ready_pipe[1] == 3)
        ::fcntl(3, F_SETFD, 0);
      else
        ::dup2(ready_pipe[1], 3);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
      ::execve(self.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(ready_pipe[1]);
    char ready[6] = {};
    const ssize_t got = ::read(ready_pipe[0], ready, sizeof ready);  // the child's runs start now
    ::close(ready_pipe[0]);
    ASSERT_EQ(got, 6) << "the child did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + 800 * i));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_FALSE(fs::exists(ocr_file)) << "after a kill at run " << i;
  }
  ::close(devnull);
  EXPECT_GT(server_.hits("/big.onnx"), 10u);  // the kills fell on runs that had started downloading
}

TEST_F(Ensure, ModelsDirectoryThatCannotBeCreated) {
  write_file(root() / "file", "x");
  set_env("ORVEK_MODELS__DIRECTORY", (root() / "file" / "models").string());
  auto r = run();
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.data.has_value());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message.rfind("cannot create models dir: Not a directory", 0), 0u) << r.error->message;
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(r.id.size(), 36u);
}

}  // namespace
}  // namespace orvek::models
