// The model ensure flow against a loopback server with pins made for the test.
#include <gtest/gtest.h>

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
