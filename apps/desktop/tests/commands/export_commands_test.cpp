// The export, demask and mapping commands through the router: argument and
// path errors before any worker is contacted; the stand-in worker as the
// Python engine, whose envelope comes back unchanged; the real zorvin for
// TXT, JSON, PDF and DOCX exports, read back with pdftotext and unzip, for
// the configured masking defaults of a request that names no option, and
// for a demask round trip, with skipped entities in the envelope and no
// spelling in a saved JSON export; mapping protection round trips and
// refusals.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "commands/call.h"
#include "crypto/credential_store.h"
#include "engine_fixture.h"
#include "gateway.h"
#include "groups.h"
#include "masking_export_test_util.h"
#include "python/manager.h"
#include "recording_app.h"
#include "sidecar/manager.h"
#include "utils/runtime_paths_testing.h"

namespace orvek::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using documents::masking_export::testing::decoded_content;
using documents::masking_export::testing::document_xml;
using documents::masking_export::testing::make_docx;
using documents::masking_export::testing::run;
using documents::masking_export::testing::shell_quote;
using documents::masking_export::testing::unzip_all;
using testing::Answers;
using testing::RecordingApp;

constexpr const char* kStandinStamp = "2026-01-01T00:00:00.000Z";  // the stand-in's fixed timestamp

// Each of the three values occurs once in kPages, two on page 1 and the Arabic one on page 2.
// Tests that send both lists therefore count on three mapping entries.
const Json kEntities = Json::array({{{"text", "Salem Al-Otaibi"}, {"label", "PERSON"}},
                                    {{"text", "0501234567"}, {"label", "PHONE"}},
                                    {{"text", "سالم العتيبي"}, {"label", "PERSON"}}});
const Json kPages = Json::array({{{"page_number", 1}, {"text", "Patient Salem Al-Otaibi, phone 0501234567."}},
                                 {{"page_number", 2}, {"text", "المريض سالم العتيبي من الرياض"}}});

class ExportCommands : public ::testing::Test {
 protected:
  // Prepares the environment, the folders and cfg_ but builds no manager, which leaves a test free
  // to alter cfg_ before it calls use_config.
  void SetUp() override {
    // Values inherited from the shell that runs the tests would otherwise reach this process and
    // the workers it starts.
    for (const char* v : {"ORVEK_MODELS__DIRECTORY", "MODEL_PATH", "ORVEK_ZORVIN", "ORVEK_STANDIN_MODE"}) ::unsetenv(v);
    ::setenv("ORVEK_AI_ENGINE_DIR", fx_.engine("engine", "echo").c_str(), 1);
    fs::create_directories(fx_.root() / "models");
    cfg_.models.directory = (fx_.root() / "models").string();
    cfg_.logging.directory = (fx_.root() / "logs").string();
    cfg_.zorvin.binary_path = ZORVIN_BIN;
    // Hands out a plain pointer to a member, so TearDown has to take it back before store_ is
    // destroyed.
    testing::set_mapping_credential_store(&store_);
    store_.set_failing(true);  // the key file is the only record
  }
  void TearDown() override {
    testing::set_mapping_credential_store(nullptr);
    stop_workers();
  }
  // Does nothing when use_config was never called, as in the mapping test, because there are no
  // managers to lock then.
  void stop_workers() {
    if (!state_->python) return;
    // The coroutine reaches this through the closure, which is a temporary. That holds because
    // block_on waits for the task within the same full expression; a task kept for later would
    // outlive its closure.
    rt_.block_on([this]() -> runtime::Task<void> {
      {
        // The inner braces release the Python manager's lock before the sidecar's lock is awaited,
        // so the two are not held together.
        auto p = co_await state_->python->lock();
        p->client.reset();
        p->child.reset();  // killed when dropped
      }
      auto n = co_await state_->sidecar->lock();
      n->client.reset();
      n->child.reset();
    }());
  }

  // Replaces both managers and the configuration in state_ together, so all three come from the
  // same cfg_. Call it after the last change to cfg_. Before a second call run stop_workers, which
  // can only reach the managers that state_ still holds.
  void use_config() {
    state_->python = std::make_shared<runtime::Locked<python::PythonManager>>(cfg_);
    state_->sidecar = std::make_shared<runtime::Locked<sidecar::NativeSidecarManager>>(cfg_);
    state_->config = std::make_shared<runtime::Locked<config::AppConfig>>(cfg_);
  }
  // ZORVIN_BIN is fixed when the tests are compiled, but the file may be absent when they run; the
  // tests that need it then skip.
  static bool zorvin_built() { return fs::exists(ZORVIN_BIN); }

  // Returns as soon as one answer is there. If six waits bring none, it makes up an error Answer,
  // so the test fails on its own checks instead of hanging.
  Answer call(std::string_view name, Json args) {
    Answers answers;
    EXPECT_TRUE(router_.dispatch(name, std::move(args), answers.reply_into("")));
    for (int i = 0; i < 6; ++i) {  // up to a minute: a worker start and a PDF build
      auto got = answers.wait(1);
      if (!got.empty()) return got.front().second;
    }
    return Answer::error("no answer");
  }
  // The answer's value, keys in the order they were written.
  static nlohmann::ordered_json value(const Answer& a) {
    // An ok answer only means that an envelope came back; the envelope may still say success
    // false. Refusals such as argument and path errors arrive with ok false and a bare JSON
    // string. EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_TRUE(a.ok) << a.json;
    return nlohmann::ordered_json::parse(a.json);
  }
  // Counts a manager as running when it holds a client, read under that manager's lock. The
  // pointers are not checked, so use_config must have been called first. The sidecar's lock is
  // taken only when the Python manager has no client.
  bool worker_running() {
    return rt_.block_on([this]() -> runtime::Task<bool> {
      bool any = (co_await state_->python->lock())->client != nullptr;
      any = any || (co_await state_->sidecar->lock())->client != nullptr;
      co_return any;
    }());
  }

  // Declared first so that the scratch folder outlives the state, the runtime and the router,
  // which are destroyed before it.
  python::testing::EngineFixture fx_;  // runtime paths under a scratch folder
  config::AppConfig cfg_;
  crypto::MemoryCredentialStore store_;
  runtime::Runtime rt_{2};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  Router router_{rt_.executor(), state_, std::make_shared<RecordingApp>()};
};

// Takes the object by value, so one base request can serve several cases without a change in one
// showing up in another.
Json with(Json object, const char* key, Json value) {
  object[key] = std::move(value);
  return object;
}

// Compares the key list as a whole, so a missing, extra or misplaced key fails alike. It needs
// ordered_json: plain Json sorts its keys and would list data first whatever the engine wrote.
void expect_envelope_order(const nlohmann::ordered_json& e) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : e.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "version", "success", "timestamp", "data", "error"}));
}

TEST_F(ExportCommands, ArgumentErrorsComeFirst) {
  // No command here gets as far as an engine, but worker_running at the end needs managers to look
  // at.
  use_config();
  struct Case {
    const char* command;
    Json args;
    const char* key;
  };
  // A null entities value counts as given: the third case passes that check and fails on
  // preserveLength, where the string "true" is no boolean. The last case misspells its key, which
  // is reported as the missing mapping.
  const Case cases[] = {
      {"masking_export", {{"entities", Json::array()}}, "format"},
      {"masking_export", {{"format", "txt"}}, "entities"},
      {"masking_export", {{"format", "txt"}, {"entities", nullptr}, {"preserveLength", "true"}}, "preserveLength"},
      {"masking_export", {{"format", 5}, {"entities", nullptr}}, "format"},
      {"masking_demask", {{"text", "x"}}, "mapping"},
      {"masking_demask", {{"mapping", nullptr}, {"sourcePath", 3}}, "sourcePath"},
      {"protect_demask_mapping", Json::object(), "mapping"},
      {"unprotect_demask_mapping", {{"maping", Json::array()}}, "mapping"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_NE(a.json.find(fmt::format("invalid args `{}` for command `{}`", c.key, c.command)), std::string::npos)
        << a.json;
  }
  // Checked once after all the cases, since a client opened by any one of them would still be held
  // here.
  EXPECT_FALSE(worker_running());
}

TEST_F(ExportCommands, PathChecksRejectBeforeAnyWorkerIsContacted) {
  documents::masking_export::testing::TempDir dir;
  const fs::path pdf = dir.write("scan.pdf", "%PDF-1.4");
  const fs::path exe = dir.write("tool.exe", "MZ");
  // One byte over the limit set below: 1024 * 1024 + 1 is 1048577, the figure the expected message
  // quotes.
  const fs::path big = dir.write("big.docx", std::string(1024 * 1024 + 1, 'x'));
  cfg_.documents.max_size_mb = 1;
  use_config();
  // Carries text as well as a document format, so the cases show that text does not stand in for
  // the path a document demask needs.
  const Json doc = {{"mapping", Json::array()}, {"format", "DOCX"}, {"text", "t"}};
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  };
  // A null or absent path counts as not given, while a blank one is an error of its own. The '..'
  // case names a folder "a" that was never made, yet the answer is about the component and not
  // about a missing file. Messages about missing files quote the file name without its folder. A
  // .pdf is refused for not being .docx, but .exe already fails as an unsupported extension.
  const Case cases[] = {
      {"masking_export", {{"format", "txt"}, {"entities", nullptr}, {"sourcePath", "   "}}, "path must not be empty"},
      {"masking_export",
       {{"format", "pdf"}, {"entities", nullptr}, {"sourcePath", (dir.path() / "missing.docx").string()}},
       "path does not exist: missing.docx"},
      {"masking_export",
       {{"format", "docx"}, {"entities", nullptr}, {"sourcePath", (dir.path() / "a/../scan.pdf").string()}},
       "path must not contain '..' components"},
      {"masking_demask", doc, "masked DOCX path required for document demask"},
      {"masking_demask",
       {{"mapping", nullptr}, {"format", "Document"}, {"sourcePath", nullptr}},
       "masked DOCX path required for document demask"},
      {"masking_demask",
       {{"mapping", nullptr}, {"format", "document"}, {"sourcePath", " \t"}},
       "path must not be empty"},
      {"masking_demask", with(doc, "sourcePath", pdf.string()), "document demask requires a .docx path"},
      {"masking_demask", with(doc, "sourcePath", exe.string()), "extension .exe is not supported"},
      {"masking_demask", with(doc, "sourcePath", big.string()), "file is 1048577 bytes; limit is 1 MB"},
      {"masking_demask", with(doc, "sourcePath", (dir.path() / "gone.docx").string()),
       "path does not exist: gone.docx"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    // The whole answer is compared, so a prefix or an added detail would fail the case.
    EXPECT_EQ(a.json, Json(c.expected).dump()) << c.args.dump();
  }
  EXPECT_FALSE(worker_running());
}

TEST_F(ExportCommands, PythonEngineRepliesComeBackUnchanged) {
  // The stand-in plays the Python engine and refuses what it does not know,
  // naming the action: the refusal is the answer, as the stand-in wrote it.
  auto expect_python_reply = [&](const Answer& a, const char* action) {
    auto e = value(a);
    expect_envelope_order(e);
    EXPECT_EQ(e["timestamp"], kStandinStamp);
    EXPECT_FALSE(e["success"].get<bool>());
    EXPECT_TRUE(e["data"].is_null());
    EXPECT_EQ(e["error"]["code"], "UNKNOWN_ACTION");
    EXPECT_EQ(e["error"]["message"], std::string("unknown action: ") + action);
  };
  // zorvin disabled: every format, whatever [zorvin].masking says.
  cfg_.zorvin.enabled = false;
  use_config();
  // This request and the next take the document and the text format in turn, and both must reach
  // the engine under the command's own name, which the refusal repeats.
  expect_python_reply(call("masking_export", {{"format", "docx"}, {"entities", kEntities}, {"pages", kPages}}),
                      "masking_export");
  expect_python_reply(call("masking_export", {{"format", "TXT"}, {"entities", nullptr}, {"text", "x"}}),
                      "masking_export");
  // The text form ignores a source path that does not exist.
  expect_python_reply(
      call("masking_demask", {{"text", "[PHONE-1]"}, {"mapping", Json::array()}, {"sourcePath", "/nonexistent/x"}}),
      "masking_demask");
  stop_workers();

  // zorvin enabled but masking routed to Python: documents and text alike.
  cfg_.zorvin.enabled = true;
  // zorvin itself is switched on now, so this setting alone decides that masking goes to the
  // Python engine.
  cfg_.zorvin.masking = config::SidecarBackend::Python;
  use_config();
  expect_python_reply(call("masking_export", {{"format", "PDF"}, {"entities", kEntities}, {"pages", kPages}}),
                      "masking_export");
  expect_python_reply(call("masking_export", {{"format", "json"}, {"entities", kEntities}, {"pages", kPages}}),
                      "masking_export");
}

TEST_F(ExportCommands, GatewayTextsComeBackUnchanged) {
  cfg_.zorvin.binary_path = "/nonexistent/zorvin";
  use_config();
  // The expected text is taken from the gateway instead of being spelled out, so a change of its
  // wording does not break the test. It is asked for masking_apply, yet both export formats and
  // the demask below must give the same text.
  auto direct = rt_.block_on(route_ipc(*state_, "masking_apply", Json::object(), 1));
  ASSERT_FALSE(direct);
  for (const char* format : {"pdf", "txt"}) {
    Answer a = call("masking_export", {{"format", format}, {"entities", kEntities}, {"pages", kPages}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, Json(direct.error()).dump()) << format;
  }
  Answer d = call("masking_demask", {{"text", "x"}, {"mapping", Json::array()}});
  EXPECT_EQ(d.json, Json(direct.error()).dump());
}

TEST_F(ExportCommands, ZorvinTextExportsAndDemaskRoundTrip) {
  if (!zorvin_built()) GTEST_SKIP() << "zorvin is not built";
  use_config();
  // TXT, in upper case: lower-cased only to choose the branch.
  auto txt = value(call("masking_export", {{"format", "TXT"},
                                           {"documentId", "d1"},
                                           {"pages", kPages},
                                           {"entities", kEntities},
                                           {"strategy", "synthetic"},
                                           {"preserveLength", false},
                                           {"placeholder", nullptr}}));
  expect_envelope_order(txt);
  ASSERT_TRUE(txt["success"].get<bool>()) << txt.dump();
  // Kept for the demask further down, which must use this text together with the mapping of the
  // same reply, because the mapping lists the replacements made in this run.
  const std::string masked = txt["data"]["content"];
  EXPECT_NE(masked.find("[PHONE-SYN-1]"), std::string::npos) << masked;  // the strategy was sent
  for (const char* original : {"Salem Al-Otaibi", "0501234567", "سالم العتيبي"})
    EXPECT_EQ(masked.find(original), std::string::npos) << original;

  // JSON: the worker's document of the masking run.
  auto json = value(call("masking_export", {{"format", "json"}, {"text", "Call 0501234567"}, {"entities", kEntities}}));
  ASSERT_TRUE(json["success"].get<bool>()) << json.dump();
  // The content is a JSON document held as a string inside the envelope, hence the second parse.
  auto doc = Json::parse(json["data"]["content"].get<std::string>());
  EXPECT_NE(doc["masked_text"].get<std::string>().find("[PHONE-1]"), std::string::npos) << doc.dump();

  // Demask the TXT export with its mapping; "TEXT" is the text form.
  auto back =
      value(call("masking_demask", {{"text", masked}, {"mapping", txt["data"]["mapping"]}, {"format", "TEXT"}}));
  ASSERT_TRUE(back["success"].get<bool>()) << back.dump();
  const std::string restored = back["data"]["text"];
  // Masking and demasking together must bring back all three values, including the Arabic one from
  // page 2.
  for (const char* original : {"Salem Al-Otaibi", "0501234567", "سالم العتيبي"})
    EXPECT_NE(restored.find(original), std::string::npos) << restored;

  // A worker failure is a reply: masking with no text at all.
  auto empty = value(call("masking_export", {{"format", "txt"}, {"entities", kEntities}}));
  // Neither text nor pages were sent. The worker's error arrives as an ok answer whose envelope
  // reports the failure, unlike the bare strings of the path checks.
  EXPECT_FALSE(empty["success"].get<bool>());
  EXPECT_EQ(empty["error"]["code"], "EMPTY_TEXT");
}

TEST_F(ExportCommands, ARequestThatNamesNoOptionTakesTheConfiguredMaskingDefaults) {
  if (!zorvin_built()) GTEST_SKIP() << "zorvin is not built";
  // The phone number "0501234567" (10 characters) in "Call 0501234567".
  auto is_hex = [](const std::string& r) { return r.find_first_not_of("0123456789abcdef") == std::string::npos; };
  struct Case {
    const char* what;
    const char* strategy;  // configured [masking]
    const char* placeholder;
    bool preserve_length;
    Json given;  // options of the request itself
    // The hash cases test only length and alphabet, so no digest has to be written down here; the
    // others compare with an exact string.
    std::function<bool(const std::string&)> replacement_ok;
    const char* report_strategy;
  };
  // Ten block characters, one for each digit of the phone number. Each takes three bytes in UTF-8,
  // so this string is 30 bytes long although it shows ten characters.
  const std::string blocks = [] {
    std::string b;
    for (int i = 0; i < 10; ++i) b += "\u2588";
    return b;
  }();
  // A placeholder gets its number inside the brackets: "[X]" becomes "[X-1]", and "[X-SYN-1]"
  // under the synthetic strategy. A hash is cut to the 10 characters of the phone number when
  // length is kept and has all 64 hex digits otherwise. In "given options win" the configuration
  // keeps the length but the request says false, so 64 digits are expected. With explicit nulls
  // the configured blackbox still applies.
  const Case cases[] = {
      {"blackbox", "blackbox", "[REDACTED]", true, Json::object(), [&](const std::string& r) { return r == blocks; },
       "blackbox"},
      {"own placeholder", "placeholder", "[X]", true, Json::object(), [](const std::string& r) { return r == "[X-1]"; },
       "placeholder"},
      {"hash, length kept", "hash", "[REDACTED]", true, Json::object(),
       [&](const std::string& r) { return r.size() == 10 && is_hex(r); }, "hash"},
      {"hash, full digest", "hash", "[REDACTED]", false, Json::object(),
       [&](const std::string& r) { return r.size() == 64 && is_hex(r); }, "hash"},
      {"a given strategy wins",
       "blackbox",
       "[X]",
       true,
       {{"strategy", "synthetic"}},
       [](const std::string& r) { return r == "[X-SYN-1]"; },
       "synthetic"},
      {"given options win",
       "hash",
       "[X]",
       true,
       {{"preserveLength", false}, {"placeholder", "[Y]"}},
       [&](const std::string& r) { return r.size() == 64 && is_hex(r); },
       "hash"},
      {"null is not given",
       "blackbox",
       "[X]",
       true,
       {{"strategy", nullptr}, {"placeholder", nullptr}},
       [&](const std::string& r) { return r == blocks; },
       "blackbox"},
  };
  for (const Case& c : cases) {
    cfg_.masking.default_strategy = c.strategy;
    cfg_.masking.placeholder = c.placeholder;
    cfg_.masking.preserve_length = c.preserve_length;
    use_config();
    Json args = {{"format", "txt"},
                 {"text", "Call 0501234567"},
                 {"entities", Json::array({{{"text", "0501234567"}, {"label", "PHONE"}}})}};
    // Adds the case's own options on top of the base request. A null is sent as null and not
    // dropped, which is what the last case is about.
    for (const auto& [k, v] : c.given.items()) args[k] = v;
    auto e = value(call("masking_export", args));
    ASSERT_TRUE(e["success"].get<bool>()) << c.what << ": " << e.dump();
    ASSERT_EQ(e["data"]["mapping"].size(), 1u) << c.what;
    // The replacement is read from the mapping and then used to rebuild the expected content, so
    // mapping and masked text must agree even where the value is a hash.
    const std::string replacement = e["data"]["mapping"][0]["replacement"];
    EXPECT_TRUE(c.replacement_ok(replacement)) << c.what << ": " << replacement;
    EXPECT_EQ(e["data"]["content"], "Call " + replacement) << c.what;
    EXPECT_EQ(e["data"]["report"]["strategy"], c.report_strategy) << c.what;
    // The next round puts new managers into state_, after which the workers of this one could no
    // longer be reached from here.
    stop_workers();
  }
}

TEST_F(ExportCommands, ZorvinDocumentExportsReadBackWithIndependentTools) {
  if (!zorvin_built()) GTEST_SKIP() << "zorvin is not built";
  documents::masking_export::testing::TempDir dir;
  use_config();
  // Runs one export, checks what all successful document exports share, and returns the envelope's
  // id, its data and the path of the decoded file. The arguments are taken by value because the
  // call moves from them.
  auto exported = [&](Json args, const std::string& name) {
    auto e = value(call("masking_export", std::move(args)));
    expect_envelope_order(e);
    EXPECT_EQ(e["version"], "1.0");
    EXPECT_EQ(e["id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(e["success"].get<bool>()) << e.dump();
    EXPECT_TRUE(e["error"].is_null());
    // Dumped and parsed again to get plain Json, whose comparisons do not depend on key order.
    Json data = Json::parse(e["data"].dump());
    EXPECT_EQ(data["encoding"], "base64");
    EXPECT_TRUE(data["path"].is_null());
    // Also holds for the PDF request with a fourth entity: "Khalid" is on no page, so it gets no
    // mapping entry.
    EXPECT_EQ(data["mapping"].size(), 3u);
    return std::make_pair(e["id"].get<std::string>(), std::make_pair(data, dir.write(name, decoded_content(data))));
  };
  auto no_original = [](const std::string& text) {
    for (const char* original : {"Salem Al-Otaibi", "0501234567", "سالم العتيبي"})
      EXPECT_EQ(text.find(original), std::string::npos) << original << " in " << text;
  };

  // PDF: built here from zorvin's masking, whatever the case of the format;
  // an entity on no page is named in the envelope.
  Json with_absent = kEntities;
  // Has an id of its own, so the skipped entry can be checked to carry the id, label and text of
  // the request.
  with_absent.push_back({{"id", "e9"}, {"text", "Khalid"}, {"label", "PERSON"}});
  auto [pdf_id, pdf] = exported({{"format", "PDF"}, {"pages", kPages}, {"entities", with_absent}}, "out.pdf");
  EXPECT_EQ(pdf.first["entities_skipped"],
            Json::parse(R"([{"id":"e9","label":"PERSON","reason":"not_found","text":"Khalid"}])"));
  EXPECT_EQ(pdf.first["format"], "pdf");
  EXPECT_EQ(pdf.first["mode"], "rebuild");
  EXPECT_EQ(pdf.first["mime_type"], "application/pdf");
  // The final dash sends the text to standard output, from where run returns it. UTF-8 output
  // matters for no_original: in another encoding the Arabic name could be present and not be
  // found.
  const std::string pdf_text = run("pdftotext -enc UTF-8 " + shell_quote(pdf.second.string()) + " -");
  EXPECT_NE(pdf_text.find("[PHONE-1]"), std::string::npos) << pdf_text;
  EXPECT_NE(pdf_text.find("[PERSON-1]"), std::string::npos) << pdf_text;
  no_original(pdf_text);

  // DOCX without a source: a new document.
  auto [docx_id, rebuilt] = exported({{"format", "docx"}, {"pages", kPages}, {"entities", kEntities}}, "new.docx");
  EXPECT_NE(docx_id, pdf_id);  // a fresh id per export
  EXPECT_EQ(rebuilt.first["mode"], "rebuild");
  // The main text of a DOCX is in this part. If it is missing, at throws and the test fails there.
  const std::string body = unzip_all(rebuilt.second).at("word/document.xml");
  EXPECT_NE(body.find("[PHONE-1]"), std::string::npos) << body;
  no_original(body);

  // DOCX with its source: masked in place, the other parts kept.
  const std::string source_body =
      "<w:p><w:r><w:t>Patient Salem Al-Otaibi, phone 0501234567.</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>المريض سالم العتيبي من الرياض</w:t></w:r></w:p>";
  // The upper-case extension checks that such a source is accepted. The extra part has nothing to
  // mask and serves to show that an in-place export carries other parts over.
  const fs::path source = dir.write(
      "Source.DOCX", make_docx({{"word/document.xml", document_xml(source_body)}, {"word/extra.xml", "<x>kept</x>"}}));
  auto [inplace_id, inplace] = exported(
      {{"format", "docx"}, {"pages", kPages}, {"entities", kEntities}, {"sourcePath", source.string()}}, "in.docx");
  // With a source path the mode changes from rebuild to inplace, though pages and entities are the
  // same as before.
  EXPECT_EQ(inplace.first["mode"], "inplace");
  auto parts = unzip_all(inplace.second);
  EXPECT_EQ(parts.at("word/extra.xml"), "<x>kept</x>");
  EXPECT_NE(parts.at("word/document.xml").find("[PHONE-1]"), std::string::npos);
  no_original(parts.at("word/document.xml"));

  // masking_apply's own failure comes back as its reply; no file is built.
  auto empty = value(call("masking_export", {{"format", "pdf"}, {"entities", kEntities}}));
  EXPECT_FALSE(empty["success"].get<bool>());
  EXPECT_EQ(empty["error"]["code"], "EMPTY_TEXT");
  EXPECT_TRUE(empty["data"].is_null());

  // zorvin demasks text only: a document demask without text is its refusal.
  auto demask =
      value(call("masking_demask",
                 {{"mapping", inplace.first["mapping"]}, {"format", "DOCX"}, {"sourcePath", inplace.second.string()}}));
  // The path passes the command's own checks, as it names an existing .docx file, so this failure
  // comes from the worker and concerns the absent text.
  EXPECT_FALSE(demask["success"].get<bool>());
  EXPECT_EQ(demask["error"]["code"], "EMPTY_TEXT");
}

// The page's findings as the runner and the bridge read them, the call's own
// bytes, give the export their values give.
TEST_F(ExportCommands, FindingsCarriedAsTheirTextExportAsTheirValues) {
  if (!zorvin_built()) GTEST_SKIP() << "zorvin is not built";
  documents::masking_export::testing::TempDir dir;
  use_config();
  const fs::path source =
      dir.write("source.docx",
                make_docx({{"word/document.xml",
                            document_xml("<w:p><w:r><w:t>Patient Salem Al-Otaibi, phone 0501234567.</w:t></w:r>"
                                         "</w:p><w:p><w:r><w:t>المريض سالم العتيبي من الرياض</w:t></w:r></w:p>")}}));
  for (const std::string format : {"txt", "json", "docx", "pdf"}) {
    Json args = {{"format", format}, {"pages", kPages}, {"entities", kEntities}};
    if (format == "docx") args["sourcePath"] = source.string();
    // Laid out with white space, as a peer may write it.
    auto read = read_call(Json{{"command", "masking_export"}, {"args", args}}.dump(2));
    ASSERT_TRUE(read && read->is_object()) << format;
    // Makes sure that the findings really travel as raw bytes. If read_call had parsed them into
    // values, both exports below would take the same route and their equality would prove nothing.
    ASSERT_TRUE((*read)["args"]["entities"].is_binary()) << format;
    auto by_value = value(call("masking_export", args));
    auto by_text = value(call("masking_export", std::move((*read)["args"])));
    ASSERT_TRUE(by_value["success"].get<bool>()) << by_value.dump();
    // These two fields belong to the single call and differ between runs; everything else has to
    // match.
    for (auto* e : {&by_value, &by_text}) {
      e->erase("id");
      e->erase("timestamp");
    }
    if (format == "docx" || format == "pdf") {
      // A built file: the same parts (a PDF's text), whatever the time it was built.
      auto read_back = [&](const nlohmann::ordered_json& e, const char* name) {
        // Each side gets a file name of its own, so the second export does not overwrite the
        // first.
        const fs::path file = dir.write(name + ("." + format), decoded_content(Json::parse(e["data"].dump())));
        return format == "docx" ? Json(unzip_all(file))
                                : Json(run("pdftotext -enc UTF-8 " + shell_quote(file.string()) + " -"));
      };
      EXPECT_EQ(read_back(by_text, "text"), read_back(by_value, "value")) << format;
      EXPECT_EQ(by_text["data"]["mode"], format == "docx" ? "inplace" : "rebuild");
      // The built bytes have been compared by what they contain and may differ otherwise, so they
      // are taken out before the full comparison. For txt and json the content stays in and must
      // be identical.
      for (auto* e : {&by_value, &by_text}) (*e)["data"].erase("content");
    }
    EXPECT_EQ(by_text, by_value) << format;
  }
}

TEST_F(ExportCommands, SavedExportsHoldNoOriginal) {
  if (!zorvin_built()) GTEST_SKIP() << "zorvin is not built";
  documents::masking_export::testing::TempDir dir;
  use_config();
  regex::RegexSettings rules;
  rules.rules_dir = std::string(ORVEK_SHIPPED_CONFIG_DIR) + "/regex";
  auto engine = regex::RegexEngine::from_config(rules, regex::RegexPaths{});
  ASSERT_TRUE(engine) << engine.error().text();
  // use_config does not set the regex engine, so the test installs it in state_ itself. The result
  // was checked just above, because taking the value out of a failed one is not allowed.
  state_->regex = std::make_shared<BlockingLock<regex::RegexEngine>>(std::move(*engine));
  const std::vector<std::string> originals = {"Salem Al-Otaibi", "0501234567", "سالم العتيبي"};
  Json entities = kEntities;
  // Plants each original in two more fields, metadata.note and reason, so a saved file that
  // dropped only text would still give it away. The source field holds nothing private and is
  // expected to survive.
  for (Json& e : entities) e.update({{"metadata", {{"note", e["text"]}}}, {"reason", e["text"]}, {"source", "regex"}});

  // JSON: the file the user saves lists replacements, not what they replaced,
  // nor the other spellings of a value (here one broken over a line).
  Json pages = kPages;
  // Adds a second spelling of the first name, with a line break in the middle. That makes four
  // places for three values: two on page 1 and one each on pages 2 and 3.
  pages.push_back({{"page_number", 3}, {"text", "Signed: Salem\nAl-Otaibi"}});
  auto json = value(call("masking_export", {{"format", "json"}, {"pages", pages}, {"entities", entities}}));
  ASSERT_TRUE(json["success"].get<bool>()) << json.dump();
  const std::string content = json["data"]["content"];
  for (const std::string& original : originals) EXPECT_EQ(content.find(original), std::string::npos) << content;
  // Pins the layout of the saved file: two-space indentation, with the entities as its first key.
  EXPECT_TRUE(content.starts_with("{\n  \"entities\": [\n    {\n")) << content;
  const Json doc = Json::parse(content);
  ASSERT_EQ(doc["entities"].size(), 4u);  // one per place
  for (const Json& e : doc["entities"]) {
    EXPECT_FALSE(e.contains("text") || e.contains("metadata") || e.contains("reason")) << e.dump();
    EXPECT_EQ(e["source"], "regex");
  }
  ASSERT_EQ(doc["mapping"].size(), 3u);
  // Looks for the first word alone, because a search for the full name with a space would miss the
  // spelling that is broken over a line.
  EXPECT_EQ(content.find("Salem"), std::string::npos) << content;
  // The reply must contain spellings, or their absence from the saved file below would show
  // nothing about their removal.
  const Json& reply_mapping = json["data"]["mapping"];
  EXPECT_TRUE(std::any_of(reply_mapping.begin(), reply_mapping.end(), [](const Json& m) {
    return m.contains("spellings");
  })) << reply_mapping.dump();
  for (const Json& m : doc["mapping"]) {
    EXPECT_FALSE(m.contains("original") || m.contains("spellings")) << m.dump();
    EXPECT_TRUE(m.contains("replacement")) << m.dump();
  }
  EXPECT_EQ(json["data"]["mapping"].size(), 3u);  // the reply's own mapping, kept for demasking
  EXPECT_TRUE(json["data"]["mapping"][0].contains("original"));

  // DOCX in place: a phone number only in a part that import never read
  // (no relationship names it) is replaced there by its category's
  // placeholder; the file stays in place either way.
  const std::string body = "<w:p><w:r><w:t>Patient Salem Al-Otaibi, phone 0501234567.</w:t></w:r></w:p>";
  // The header number is not among the request's entities, so its replacement cannot come from
  // their mapping. The second pair has a header without a number, which must come through
  // unchanged.
  for (auto [header, kept] : {std::pair{"call 0551234567", "call [رقم هاتف]"}, {"page", "page"}}) {
    const fs::path source =
        dir.write("in.docx", make_docx({{"word/document.xml", document_xml(body)},
                                        {"word/header1.xml", std::string("<w:hdr><w:p><w:r><w:t>") + header +
                                                                 "</w:t></w:r></w:p></w:hdr>"}}));
    auto e =
        value(call("masking_export",
                   {{"format", "docx"}, {"pages", kPages}, {"entities", kEntities}, {"sourcePath", source.string()}}));
    ASSERT_TRUE(e["success"].get<bool>()) << e.dump();
    EXPECT_EQ(e["data"]["mode"], "inplace") << header;
    // This holds for a null field and for an absent one, since operator[] on a non-const object
    // adds a missing key as null.
    EXPECT_EQ(e["data"]["rebuild"], nullptr) << header;
    const fs::path out = dir.write("out.docx", decoded_content(Json::parse(e["data"].dump())));
    const auto entries = documents::masking_export::testing::python_zip_entries(out);
    // Searches the bytes of every entry and not just the main text, so a value left in any other
    // part of the package is found too.
    for (const auto& [name, bytes] : entries) {
      for (const char* v : {"0551234567", "0501234567", "Salem Al-Otaibi"})
        EXPECT_EQ(bytes.find(v), std::string::npos) << v << " in " << name;
    }
    // The surrounding tags make the match cover the whole text of the run, with nothing extra
    // before or after it.
    EXPECT_NE(entries.at("word/header1.xml").find(std::string("<w:t>") + kept + "</w:t>"), std::string::npos)
        << entries.at("word/header1.xml");
  }

  // Blocks of equal length for two values demask to neither.
  const std::string blocks = "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588";
  auto back =
      value(call("masking_demask", {{"text", "ID " + blocks + ", phone " + blocks},
                                    {"mapping",
                                     {{{"label", "ID"}, {"original", "1098765432"}, {"replacement", blocks}},
                                      {{"label", "PHONE"}, {"original", "0501234567"}, {"replacement", blocks}}}}}));
  ASSERT_TRUE(back["success"].get<bool>()) << back.dump();
  // Both originals have ten digits and so share one replacement, which leaves no way to tell which
  // block string was which. The text therefore stays as it is, both entries count as skipped, and
  // one warning covers the pair.
  EXPECT_EQ(back["data"]["text"], "ID " + blocks + ", phone " + blocks);
  EXPECT_EQ(back["data"]["skipped"], 2);
  EXPECT_EQ(back["data"]["warnings"].size(), 1u);
}

// Never calls use_config, so the two mapping commands are exercised without managers or a
// configuration in state_.
TEST_F(ExportCommands, MappingProtectionRoundTripAndRefusals) {
  const Json plain = Json::array({{{"label", "PERSON"}, {"original", "سالم العتيبي"}, {"replacement", "[PERSON-1]"}},
                                  {{"label", "PHONE"},
                                   {"original", "0501234567"},
                                   {"replacement", "[PHONE-1]"},
                                   {"page", 1},
                                   {"start", 4},
                                   {"end", 14}}});
  const fs::path key = fx_.root() / "data" / "keys" / "demask_map_aes_v1.key";

  // Not an array: no entries, but the key is made all the same.
  EXPECT_EQ(call("protect_demask_mapping", {{"mapping", Json::object()}}).json, "[]");
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask leaves out the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Answer sealed_answer = call("protect_demask_mapping", {{"mapping", plain}});
  ASSERT_TRUE(sealed_answer.ok) << sealed_answer.json;
  const Json sealed = Json::parse(sealed_answer.json);
  ASSERT_EQ(sealed.size(), 2u);
  // The original is emptied but its field stays, while the ciphertext and its nonce go into fields
  // of their own. A 12-byte nonce, the usual size for GCM, takes 16 characters in base64.
  for (const Json& e : sealed) {
    EXPECT_EQ(e["original"], "");
    EXPECT_EQ(e["enc"], "aes-gcm-v1");
    EXPECT_FALSE(e["original_enc"].get<std::string>().empty());
    EXPECT_EQ(e["nonce"].get<std::string>().size(), 16u);
  }
  EXPECT_EQ(sealed_answer.json.find("0501234567"), std::string::npos);
  // Position fields are not encrypted and stay readable in the sealed entry.
  EXPECT_EQ(sealed[1]["start"], 4);

  Answer opened = call("unprotect_demask_mapping", {{"mapping", sealed}});
  ASSERT_TRUE(opened.ok) << opened.json;
  // Full equality also shows that the encryption fields are gone again and that page, start and
  // end came through.
  EXPECT_EQ(Json::parse(opened.json), plain);

  // Damaged entries.
  auto damaged = [&](auto change) {
    Json copy = sealed;
    change(copy[0]);
    return call("unprotect_demask_mapping", {{"mapping", copy}}).json;
  };
  auto text = [](const char* t) { return Json(t).dump(); };
  EXPECT_EQ(damaged([](Json& e) {
              std::string c = e["original_enc"];
              // Swaps one character for another that is valid in base64 and certain to differ.
              // Decoding still works, and it is GCM's authentication that rejects the changed
              // ciphertext.
              c[2] = c[2] == 'A' ? 'B' : 'A';
              e["original_enc"] = c;
            }),
            text("crypto: AES-GCM decrypt failed"));
  EXPECT_EQ(damaged([](Json& e) { e.erase("original_enc"); }), text("crypto: missing original_enc on encrypted entry"));
  // Four base64 characters decode to three bytes, so this nonce is well formed but too short.
  EXPECT_EQ(damaged([](Json& e) { e["nonce"] = "AAAA"; }), text("crypto: invalid demask nonce length"));
  EXPECT_EQ(damaged([](Json& e) { e["original_enc"] = "@@not base64@@"; }),
            text("crypto: invalid demask ciphertext encoding"));

  // Another user's key folder: a new key there, which opens nothing.
  const fs::path other = fx_.root() / "other";
  // Moves the key folder while the process runs. The next request must use the new folder, where
  // the key that sealed these entries does not exist.
  utils::init_runtime_paths(std::nullopt, fx_.root() / "user", other);
  EXPECT_EQ(call("unprotect_demask_mapping", {{"mapping", sealed}}).json, text("crypto: AES-GCM decrypt failed"));
  EXPECT_TRUE(fs::exists(other / "keys" / "demask_map_aes_v1.key"));

  // No data folder fixed: protection is refused; a plain list still passes.
  utils::testing::reset_runtime_paths();
  // With the paths reset there is no folder to read a key from or to create one in, so sealing
  // stops with an error instead of returning the originals unprotected.
  EXPECT_EQ(call("protect_demask_mapping", {{"mapping", plain}}).json, text("crypto: demask map key unavailable"));
  EXPECT_EQ(call("unprotect_demask_mapping", {{"mapping", sealed}}).json, text("crypto: demask map key unavailable"));
  // Entries without encryption fields need no key, so a plain mapping is returned as it came even
  // now.
  EXPECT_EQ(Json::parse(call("unprotect_demask_mapping", {{"mapping", plain}}).json), plain);
}

}  // namespace
}  // namespace orvek::commands
