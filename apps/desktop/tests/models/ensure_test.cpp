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

// 3004 bytes. Served as the GLiNER model, with the pinned size and digest worked out from this
// same string in SetUp.
const std::string kModel = std::string(3000, 'M') + "onnx";
const std::string kTokenizer = R"({"model":"unigram"})";
const std::string kSpm = "spm-bytes";
const std::string kDet = "det-network";
const std::string kRec = "rec-network";
const std::string kGguf = "GGUF-bytes";
constexpr const char* kSlmPath = "/bartowski/Qwen2.5-3B-Instruct-GGUF/resolve/main/Qwen2.5-3B-Instruct-Q4_K_M.gguf";

// Points the hub, mirror and OCR addresses at one loopback server and pins the digests of the
// small strings above, so a run goes through the real steps of fetching, testing and placing
// files. Tests alter a pin or a route and then call run().
class Ensure : public test::ProvisionTest {
 protected:
  void SetUp() override {
    ProvisionTest::SetUp();
    models_ = root() / "models";
    // run() passes a default AppConfig, so this variable is what decides where the models go.
    set_env("ORVEK_MODELS__DIRECTORY", models_.string());
    ProvisionSettings s;
    s.model_hub_base = s.model_mirror_base = s.ocr_hub_base = server_.origin();
    s.plain_http_bases = {server_.origin()};
    // Kept apart from the file list below: the hub route, taken when that list is empty, tests
    // model.onnx against this digest.
    s.pins.gliner_sha256 = sha256_hex(kModel);
    s.pins.gliner_size_bytes = kModel.size();
    s.pins.slm_sha256 = sha256_hex(kGguf);
    // Name, digest, size and path of each file. A size of 0 does not demand an empty file: the
    // tokenizer is pinned with 0 and accepted with its real bytes. The empty digest of spm.model
    // is accepted as well.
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
      // Stage and message are joined as "stage|message", so a test can compare an event with one
      // string.
      events_.push_back(j["stage"].get<std::string>() + "|" + j["message"].get<std::string>());
    };
  }

  // Clears the events first, so events_ and downloads() describe the latest run only. No list at
  // all means the default models, OCR and GLiNER; an empty list asks for none and succeeds.
  protocol::IpcResponse run(std::optional<std::vector<std::string>> names = std::nullopt) {
    events_.clear();
    return ensure_models_host(names, config::AppConfig{}, ctx_);
  }
  // (name, state, detail) of every result.
  static std::vector<std::string> results(const protocol::IpcResponse& r) {
    // The response must carry data, which is dereferenced unchecked. A run that fails before it
    // reaches any model has none.
    std::vector<std::string> out;
    for (const auto& m : (*r.data)["models"])
      out.push_back(m["name"].get<std::string>() + "|" + m["state"].get<std::string>() + "|" +
                    m["detail"].get<std::string>());
    return out;
  }
  // A child's settings: the OCR model as the one file `pin`, from the parent's
  // `origin`, into the models folder named by the variable `models_variable`.
  void fetch_ocr_from(const char* origin, FilePinValue pin, const char* models_variable) {
    // The child's own SetUp has already pointed the settings at a server of its own, so the
    // origin, the allowed plain address, the pins and the folder are all replaced here. The named
    // variable must be set, since getenv's result is passed straight on.
    auto s = provision_settings();
    s.ocr_hub_base = origin;
    s.plain_http_bases = {origin};
    s.pins.ocr_files = {std::move(pin)};
    set_provision_settings(s);
    set_env("ORVEK_MODELS__DIRECTORY", std::getenv(models_variable));
  }
  std::size_t downloads() const {
    std::size_t n = 0;
    // The comparison adds 1 for each file whose download was announced, whether or not it
    // succeeded.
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
  // Two OCR files and three GLiNER files.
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
  // Mixed case and an unknown name in the middle: the results keep the order of the request, and
  // "Slm" is still handled after "foo" has failed.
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
  // A file already in place is not trusted by its name; its digest does not match, so it is
  // fetched again.
  write_file(models_ / "ocr" / "det.onnx", "stale");  // replaced
  server_.serve("/o/rec.onnx", "tampered");           // fails after download
  auto r = run(std::vector<std::string>{"ocr"});
  ASSERT_FALSE(r.success);
  EXPECT_EQ(read_file(models_ / "ocr" / "det.onnx"), kDet);
  EXPECT_FALSE(fs::exists(models_ / "ocr" / "rec.onnx"));
  // det.onnx was repaired first, yet the model as a whole fails with the text of the file that
  // could not be verified.
  EXPECT_EQ(results(r)[0], "ocr|FAILED|SHA-256 mismatch for rec.onnx: expected " + sha256_hex(kRec) + ", got " +
                               sha256_hex("tampered"));
}

TEST_F(Ensure, GlinerManifestRouteOptionalAndRequiredFiles) {
  test::LogCapture log;
  // spm.model is optional, so a 404 costs only a log line and the model still counts as available.
  server_.serve("/g/spm.model", "gone", 404);
  auto r = run(std::vector<std::string>{"gliner"});
  EXPECT_TRUE(r.success);
  EXPECT_EQ(results(r)[0], "gliner|AVAILABLE|downloaded GLiNER from CDN manifest");
  EXPECT_TRUE(log.contains("optional GLiNER CDN file skipped"));

  // With the files still in place the next run would answer "already present" and never fetch the
  // altered tokenizer.
  fs::remove_all(models_ / "gliner");
  server_.serve("/g/tokenizer.json", "{}");
  r = run(std::vector<std::string>{"gliner"});
  EXPECT_EQ(results(r)[0], "gliner|FAILED|tokenizer.json sha256 mismatch after CDN download");
  EXPECT_FALSE(fs::exists(models_ / "gliner" / "tokenizer.json"));
}

TEST_F(Ensure, GlinerHubRouteWhenTheManifestListsNothing) {
  auto s = provision_settings();
  // An empty file list is what sends the run to the hub route.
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
  // The hub serves only the model and the tokenizer; the five other files this route asks for are
  // skipped, one line each.
  EXPECT_EQ(log.count("optional GLiNER file skipped"), 5u);

  fs::remove_all(models_ / "gliner");
  // One byte more than the pinned model is enough to change the digest, and the rejected file must
  // not stay under its final name.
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
  // Both models are refused on their missing digest before a single request is made.
  EXPECT_EQ(server_.seen().size(), 0u);

  // A recognition file whose pinned digest could never pass is refused before it is fetched.
  const std::pair<std::string, std::string> cases[] = {
      {"", "SHA-256 digest is empty; refusing to install unverified archive rec.onnx"},
      {" \t", "SHA-256 digest is empty; refusing to install unverified archive rec.onnx"},
      {"abc", "SHA-256 digest is not a valid 64-char hex string"},
  };
  for (const auto& [sha, text] : cases) {
    fs::remove(models_ / "ocr_manifest.json");
    // Entry 1 is rec.onnx. det.onnx keeps its valid pin, so the run gets past it and the refusal
    // concerns this file alone.
    s.pins.ocr_files[1].sha256 = sha;
    set_provision_settings(s);
    r = run(std::vector<std::string>{"ocr"});
    EXPECT_EQ(results(r), std::vector<std::string>{"ocr|FAILED|" + text});
    EXPECT_EQ(server_.hits("/o/rec.onnx"), 0u);
    EXPECT_FALSE(fs::exists(models_ / "ocr" / "rec.onnx"));
    for (const auto& e : events_) EXPECT_NE(e, "downloading|Downloading rec.onnx…");
    // Shows that the run did reach the OCR files, so the missing rec.onnx is due to its pin and
    // not to an earlier stop.
    ASSERT_TRUE(fs::exists(models_ / "ocr" / "det.onnx"));
  }
}

TEST_F(Ensure, RunsWithNothingToFetchDoNotWaitForAStalledOne) {
  // Puts the OCR files in place, so that asking for them later needs no download.
  ASSERT_TRUE(run(std::vector<std::string>{"ocr"}).success);
  server_.serve_stalled("/g/model.onnx", 0, 0, /*before_head=*/true);
  // The other thread gets a context of its own: ctx_ appends to events_ without a lock, and this
  // thread goes on using it.
  DownloadContext quiet;
  std::atomic<bool> stalled_done{false};
  std::thread stalled([&] {
    (void)ensure_models_host(std::vector<std::string>{"gliner"}, config::AppConfig{}, quiet);
    stalled_done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Goes on only once the other run has sent its request and is held by the server; otherwise the
  // quick runs might finish before it had begun to wait.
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
  // Had the other run already ended, the short times above would prove nothing.
  EXPECT_FALSE(stalled_done.load());
  // Must come before join, because the other thread is still waiting for this server.
  server_.release();
  stalled.join();
}

// This test program run again as a child process for `test` alone, with
// `env` added to its environment and its standard output and error
// discarded; the child writes to its end of `from_child` as descriptor 3.
// Everything it needs is made before fork: the child only execs.
class Child {
 public:
  Child(const std::string& test, const std::vector<std::string>& env) {
    // The link names the running executable, so the child is this very test program, started with
    // a filter for one test.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), env.begin(), env.end());
    // Filled only once env_text is complete: it holds pointers into those strings, and adding
    // another could move them. execve needs the null at the end.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=Ensure." + test;
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    // Descriptors are opened close-on-exec, so the child keeps only the copies made with dup2,
    // which do not inherit the flag.
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int from_child[2];
    // Leaves pid_ at -1, so started() is false; the caller has to check that before using the
    // child.
    if (devnull < 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // dup2 onto the same number does nothing and would leave close-on-exec set, so a pipe end
      // that already is descriptor 3 has its flag cleared by hand.
      if (from_child[1] == 3)
        ::fcntl(3, F_SETFD, 0);
      else
        ::dup2(from_child[1], 3);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
      ::execve(self.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(from_child[1]);
    ::close(devnull);
    // The parent has closed its copy of the writing end, so read() sees the end of the stream once
    // the child has closed its own.
    from_child_ = from_child[0];
  }
  // A copy would kill and reap the same process and close the same descriptor a second time.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // After wait() pid_ is -1, so a process that has been reaped is not signalled again under a
    // number the system may have given away.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    if (from_child_ >= 0) ::close(from_child_);
  }

  [[nodiscard]] bool started() const { return pid_ > 0 && from_child_ >= 0; }
  // Up to `n` bytes the child wrote (fewer once it has closed its end).
  std::string read(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    // A pipe may hand over the bytes in pieces, so reading goes on until n have come, the other
    // end is closed or an error occurs.
    while (got < n) {
      const ssize_t r = ::read(from_child_, out.data() + got, n - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // Needs a child that is still unreaped: with pid_ at -1 the signal would go to every process
  // this one may signal. It does not reap, so wait() has to follow.
  void kill() const { ::kill(pid_, SIGKILL); }
  // The child's wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as reaped, so wait() serves once for each child.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
};

// Six bytes, the count that both child tests compare their write with.
constexpr std::string_view kReady = "ready\n";

// The child side of the test below: one ensure run against the origin it is given.
TEST_F(Ensure, KilledRunChild) {
  const char* origin = std::getenv("KILL_TEST_ORIGIN");
  // In an ordinary run of the whole program there is no parent to work for, so the test skips
  // itself.
  if (origin == nullptr) GTEST_SKIP() << "run by KilledRunsNeverLeaveAnUntestedFile";
  // The pinned digest belongs to other bytes, so no download can pass and det.onnx must never
  // appear.
  fetch_ocr_from(origin, {"det.onnx", sha256_hex("not what is served"), 0, "/big.onnx"}, "KILL_TEST_MODELS");
  if (::write(3, kReady.data(), kReady.size()) != 6) std::_Exit(2);  // the parent's pipe
  // Repeats until the parent kills it, so that even the late kills fall on a run in progress.
  for (;;) (void)ensure_models_host(std::vector<std::string>{"ocr"}, config::AppConfig{}, {});
}

TEST_F(Ensure, KilledRunsNeverLeaveAnUntestedFile) {
  // A file big enough that its transfer and digest take a few milliseconds,
  // served with a digest that never matches; the child is killed at spread
  // moments of its runs, and the model's name must never hold a file.
  server_.serve("/big.onnx", std::string(8 << 20, 'b'));
  const fs::path models = root() / "kill-models";
  const fs::path ocr_file = models / "ocr" / "det.onnx";
  const std::vector<std::string> env = {"KILL_TEST_ORIGIN=" + server_.origin(), "KILL_TEST_MODELS=" + models.string()};
  for (int i = 0; i < 50; ++i) {
    Child child("KilledRunChild", env);
    ASSERT_TRUE(child.started());
    // Waiting for the line keeps the start of the process out of the delay below.
    ASSERT_EQ(child.read(kReady.size()), kReady) << "the child did not start";  // its runs start now
    // From 1 ms in the first round to 1000 + 800 × 49 = 40200 µs in the last, so the kills reach
    // different steps of a run.
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + 800 * i));
    child.kill();
    (void)child.wait();
    EXPECT_FALSE(fs::exists(ocr_file)) << "after a kill at run " << i;
  }
  EXPECT_GT(server_.hits("/big.onnx"), 10u);  // the kills fell on runs that had started downloading
}

// The child side of the test below: one ensure run of the OCR model, its
// results written to the parent's pipe.
TEST_F(Ensure, SharedRunChild) {
  const char* origin = std::getenv("SHARED_TEST_ORIGIN");
  if (origin == nullptr) GTEST_SKIP() << "run by TwoProcessesEnsuringOneModelBothSucceed";
  fetch_ocr_from(origin, {"det.onnx", sha256_hex(kDet), 0, "/slow/det.onnx"}, "SHARED_TEST_MODELS");
  if (::write(3, kReady.data(), kReady.size()) != 6) std::_Exit(2);
  const auto r = ensure_models_host(std::vector<std::string>{"ocr"}, config::AppConfig{}, {});
  std::string out;
  if (!r.data) out = "error: " + (r.error ? r.error->message : std::string()) + "\n";
  // results() needs data, so a response without it writes only the error line above.
  for (const auto& line : r.data ? results(r) : std::vector<std::string>{}) out += line + "\n";
  if (::write(3, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::_Exit(2);
  // Ends at once, without the test framework's own exit code, so the status tells the parent only
  // how the run went.
  std::_Exit(r.success ? 0 : 1);
}

TEST_F(Ensure, TwoProcessesEnsuringOneModelBothSucceed) {
  // The first request is answered only once both runs have started, so the
  // second comes while the first is downloading.
  std::atomic<bool> open{false};
  server_.route("/slow/det.onnx", [&](const httplib::Request&, httplib::Response& res) {
    // The deadline lets the handler answer even if the test stops before it opens the gate.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!open && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.set_content(kDet, "application/octet-stream");
  });
  const fs::path models = root() / "shared-models";
  const std::vector<std::string> env = {"SHARED_TEST_ORIGIN=" + server_.origin(),
                                        "SHARED_TEST_MODELS=" + models.string()};
  Child first("SharedRunChild", env);
  Child second("SharedRunChild", env);
  ASSERT_TRUE(first.started() && second.started());
  // Both lines are awaited first, so the time allowed for the first request does not include
  // starting the processes.
  ASSERT_EQ(first.read(kReady.size()), kReady);
  ASSERT_EQ(second.read(kReady.size()), kReady);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_.hits("/slow/det.onnx") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the other run reaches the model
  open = true;

  for (Child* child : {&first, &second}) {
    // Asks for more than the line holds, so read() returns at the child's exit and any extra
    // output would show up in the comparison.
    EXPECT_EQ(child->read(4096), "ocr|AVAILABLE|OCR ONNX packs ready\n");
    const int status = child->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(server_.hits("/slow/det.onnx"), 1u);  // the second found the file the first put in place
  EXPECT_EQ(read_file(models / "ocr" / "det.onnx"), kDet);
  // The run that waited must not leave a partial file of its own either.
  for (const auto& e : fs::directory_iterator(models / "ocr")) EXPECT_NE(e.path().extension(), ".part") << e.path();
}

TEST_F(Ensure, ModelsDirectoryThatCannotBeCreated) {
  // A plain file stands where a parent folder is needed, so creating "file/models" fails whatever
  // rights the test runs with.
  write_file(root() / "file", "x");
  set_env("ORVEK_MODELS__DIRECTORY", (root() / "file" / "models").string());
  auto r = run();
  EXPECT_FALSE(r.success);
  // When a model fails the response still lists the results; here the run stops before the first
  // model, so there is only an error.
  EXPECT_FALSE(r.data.has_value());
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message.rfind("cannot create models dir: Not a directory", 0), 0u) << r.error->message;
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(r.id.size(), 36u);
}

}  // namespace
}  // namespace orvek::models
