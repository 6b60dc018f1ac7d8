// The document commands through the router: argument errors and path
// refusals before anything runs, the events and answers of imports of
// generated TXT, DOCX and PDF files, the recognition worker's start and its
// failure, scanned PDFs and an image through the real zorvin, cancellation,
// the open dialog and the two section getters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/commands.h"
#include "documents/manager.h"
#include "documents/pdf_ocr.h"
#include "fixtures.h"
#include "python/manager.h"
#include "recording_app.h"
#include "sidecar/manager.h"
#include "zorvin_worker.h"

namespace orvek::commands {
namespace {

namespace fs = std::filesystem;
using documents::testing::ScratchDir;
using testing::Answers;
using Json = nlohmann::ordered_json;

// Records events and lets a test act when one arrives (on the thread that
// sends it: the extraction's).
class HookedApp : public testing::RecordingApp {
 public:
  // The hook runs before the event is recorded and on the sender's thread, so the sender waits
  // until it returns. The payload is parsed before the base class takes the text by move; the
  // other order would parse a moved-from string.
  bool emit_json(std::string_view event, std::string payload_json) override {
    if (on_event) on_event(event, Json::parse(payload_json));
    return RecordingApp::emit_json(event, std::move(payload_json));
  }
  std::function<void(std::string_view, const Json&)> on_event;
};

// A recorded event with its payload parsed. The ordered JSON type keeps the keys as they were
// sent, so dump() can be compared with an exact text.
struct Event {
  std::string name;
  Json payload;
};

// Drives the commands through one router over one AppState. build() swaps the managers inside that
// state and leaves the state object in place, so a test can change the configuration midway and
// keep using `router_`.
class DocumentCommands : public ::testing::Test {
 protected:
  // The environment is set before build() makes the managers. The starting configuration has
  // zorvin off, a missing executable and an engine folder that is not created, so no real worker
  // can start unless a test calls build() with native_config().
  void SetUp() override {
    ::unsetenv("ORVEK_MODELS__DIRECTORY");
    ::unsetenv("MODEL_PATH");
    ::unsetenv("ORVEK_ZORVIN");
    ::setenv("ORVEK_AI_ENGINE_DIR", (dir_.path() / "no-engine").c_str(), 1);
    fs::create_directories(dir_.path() / "models");
    config::AppConfig cfg;
    cfg.zorvin.enabled = false;
    cfg.zorvin.binary_path = "/nonexistent/zorvin";
    cfg.models.directory = (dir_.path() / "models").string();
    build(cfg);
  }

  // The state objects from one configuration; the zorvin manager gets
  // `native_copy` when given (to see that an import refreshes it).
  void build(const config::AppConfig& cfg, std::optional<config::AppConfig> native_copy = std::nullopt) {
    // Each call replaces the managers and the configuration together, so nothing from the previous
    // configuration is left in these fields. Call it between imports, not during one.
    state_->python = std::make_shared<runtime::Locked<python::PythonManager>>(cfg);
    state_->sidecar = std::make_shared<runtime::Locked<sidecar::NativeSidecarManager>>(native_copy.value_or(cfg));
    state_->config = std::make_shared<runtime::Locked<config::AppConfig>>(cfg);
    documents::DocumentManager manager(cfg.documents, cfg.ocr);
    // The flag has to be taken before the manager is moved into its lock on the next line. Flag
    // and manager are replaced as a pair; a flag kept from an older manager would cancel nothing
    // in the new one.
    state_->document_cancel = manager.cancel_flag();
    state_->documents = std::make_shared<runtime::Locked<documents::DocumentManager>>(std::move(manager));
  }
  // zorvin serving recognition from the real executable.
  config::AppConfig native_config() const {
    config::AppConfig cfg;
    cfg.zorvin.binary_path = ZORVIN_BINARY;
    cfg.models.directory = (dir_.path() / "models").string();
    return cfg;
  }

  // Waits as long as the command takes (recognition under load may take
  // longer than the recording helpers wait); ctest's time-out bounds it.
  Answer call(std::string_view name, nlohmann::json args) {
    // A promise cannot be copied, so the reply callback shares it through a pointer, which lets
    // the callback itself be copied. The promise takes one value: a second answer to the same call
    // would throw from set_value().
    auto done = std::make_shared<std::promise<Answer>>();
    auto answer = done->get_future();
    EXPECT_TRUE(router_.dispatch(name, std::move(args), [done](Answer a) { done->set_value(std::move(a)); }));
    return answer.get();
  }
  Answer extract(const fs::path& path) { return call("extract_document", {{"path", path.string()}}); }

  std::vector<Event> events() const {
    std::vector<Event> out;
    for (const auto& e : app_->events()) out.push_back({e.name, Json::parse(e.payload)});
    return out;
  }
  // Shortens events to `name:stage`, for example `document_extracting:preprocessing`, for tests
  // that care about the sequence and not the numbers. It expects a `stage` text in the payload.
  static std::vector<std::string> names(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name + ":" + e.payload["stage"].get<std::string>());
    return out;
  }
  // Does not wait for the lock: a held lock reads as false too, so ask after the command has
  // answered.
  bool sidecar_running() {
    auto m = state_->sidecar->try_lock();
    return m && (*m)->is_running();
  }

  // Members are destroyed in reverse order. This one comes first, so the variables are put back
  // after the others are gone, and `router_` comes last because it is built from the runtime, the
  // state and the app above it.
  orvek::testkit::SavedEnvironment environment_;  // as it was, after each test
  ScratchDir dir_;
  runtime::Runtime rt_{2};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<HookedApp> app_ = std::make_shared<HookedApp>();
  Router router_{rt_.executor(), state_, app_};
};

// Parses a refused answer. Argument errors arrive as a JSON string and document errors as an
// object with `error` and `message`, so callers compare with either form.
Json rejection(const Answer& a) {
  EXPECT_FALSE(a.ok) << a.json;
  return Json::parse(a.json);
}

TEST_F(DocumentCommands, ArgumentErrorsAndPathRefusalsSendNoEvent) {
  for (const char* command : {"validate_document_path", "extract_document"}) {
    Answer missing = call(command, nlohmann::json::object());
    EXPECT_EQ(rejection(missing),
              fmt::format("invalid args `path` for command `{0}`: command {0} missing required key path", command));
    Answer wrong = call(command, {{"path", 7}});
    // rfind() with position 0 can match at the start alone, so this tests the prefix. The rest of
    // the message belongs to the argument decoder and has its own tests.
    EXPECT_EQ(
        rejection(wrong).get<std::string>().rfind(fmt::format("invalid args `path` for command `{}`: ", command), 0),
        0u)
        << wrong.json;
  }

  // The folder has an allowed extension, so its refusal comes from not being a file. In the same
  // way `tool.exe` exists, which leaves its extension as the reason.
  fs::create_directories(dir_.path() / "folder.txt");
  const auto tool = dir_.write("tool.exe", "MZ");
  const auto good = dir_.write("good.txt", "hello");
  // Messages carry the file name and not the full path. The folder `x` is not created, so the `..`
  // case also shows the order of the checks: it answers PERMISSION_DENIED where a lookup on disk
  // would have ended in FILE_NOT_FOUND.
  const std::vector<std::pair<std::string, Json>> cases = {
      {(dir_.path() / "absent.txt").string(), {{"error", "FILE_NOT_FOUND"}, {"message", "absent.txt"}}},
      {tool.string(), {{"error", "UNSUPPORTED_FORMAT"}, {"message", "extension .exe is not supported"}}},
      {(dir_.path() / "folder.txt").string(),
       {{"error", "INVALID_DOCUMENT"}, {"message", "path is not a file: folder.txt"}}},
      {(dir_.path() / "x" / ".." / "good.txt").string(),
       {{"error", "PERMISSION_DENIED"}, {"message", "path must not contain '..' components"}}},
      {"", {{"error", "PERMISSION_DENIED"}, {"message", "path must not be empty"}}},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(rejection(call("validate_document_path", {{"path", path}})), expected) << path;
    EXPECT_EQ(rejection(call("extract_document", {{"path", path}})), expected) << path;
  }
  Answer ok = call("validate_document_path", {{"path", good.string()}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, "null");
  // Holds for `extract_document` as well: a path refused up front sends neither a loading nor a
  // failed event, so the page learns of it from the answer alone.
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(DocumentCommands, TextImportEventsThroughALink) {
  const auto note = dir_.write("note.txt", "Hello Riyadh\n\nSecond line");
  fs::create_symlink(note, dir_.path() / "link.txt");
  Answer a = extract(dir_.path() / "link.txt");
  ASSERT_TRUE(a.ok) << a.json;
  const Json doc = Json::parse(a.json);
  const std::string id = doc["document_id"];
  EXPECT_EQ(doc["metadata"]["filename"], "note.txt");
  // The file has an empty line between its two lines, and the extracted text does not: the two
  // newlines became one.
  EXPECT_EQ(doc["pages"][0]["text"], "Hello Riyadh\nSecond line");

  // Exact payloads: keys in their order, absent values left out, the link
  // target's name in every event.
  auto got = app_->events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "document_loading");
  EXPECT_EQ(got[0].payload, R"({"progress":5,"stage":"loading","filename":"note.txt"})");
  EXPECT_EQ(got[1].name, "document_extracting");
  // The document id differs from run to run, so it is taken from the answer and put into the
  // expected text. This also proves that events and answer speak of the same document.
  EXPECT_EQ(got[1].payload, R"({"progress":20,"stage":"extracting","current_page":0,"document_id":")" + id +
                                R"(","filename":"note.txt"})");
  EXPECT_EQ(got[2].name, "document_completed");
  EXPECT_EQ(got[2].payload, R"({"progress":100,"stage":"completed","current_page":1,"total_pages":1,"document_id":")" +
                                id + R"(","filename":"note.txt"})");

  // A name that is not UTF-8: "unknown" while loading, no name on failure.
  const auto odd = dir_.write("bad\xff.txt", "");
  // The byte 0xFF does not occur in UTF-8, so the name cannot be put into JSON as it is. The file
  // is empty, which makes the import fail after loading began and shows both events.
  EXPECT_EQ(rejection(extract(odd))["error"], "NO_TEXT_FOUND");
  got = app_->events();
  // The first import left three events, so index 3 is the first of this one. At least two must
  // follow, loading and failed; the number in between is left open, which is why the last is read
  // with back().
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[3].payload, R"({"progress":5,"stage":"loading","filename":"unknown"})");
  EXPECT_EQ(got.back().payload, R"({"progress":0,"stage":"failed","error":"NO_TEXT_FOUND"})");
}

TEST_F(DocumentCommands, DocxAndTextPdfWithoutRecognition) {
  const auto docx = dir_.path() / "letter.docx";
  documents::testing::write_docx(docx, "<w:p><w:r><w:t>Contract of Riyadh branch</w:t></w:r></w:p>");
  Answer a = extract(docx);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_NE(Json::parse(a.json)["pages"][0]["text"].get<std::string>().find("Riyadh"), std::string::npos);
  EXPECT_EQ(names(events()), (std::vector<std::string>{"document_loading:loading", "document_extracting:extracting",
                                                       "document_completed:completed"}));

  // Recognition off: a PDF takes the plain path, no worker, the page limit
  // applied to the page count.
  config::AppConfig cfg;
  cfg.zorvin.enabled = false;
  cfg.ocr.enabled = false;
  // Two pages against a limit of one. The same file is imported again below with a limit of 500,
  // so the limit is the one setting that differs between the refusal and the success.
  cfg.documents.max_pages = 1;
  build(cfg);
  const auto pdf = dir_.path() / "two.pdf";
  documents::testing::write_pdf(pdf, {{"first page text"}, {"second page text"}});
  EXPECT_EQ(rejection(extract(pdf)),
            (Json{{"error", "INVALID_DOCUMENT"}, {"message", "document has 2 pages; limit is 1"}}));
  auto last = events().back();
  EXPECT_EQ(last.name, "document_failed");
  // dump() compares the key order as well. Unlike the failure with an unreadable name, this one
  // carries `filename`.
  EXPECT_EQ(last.payload.dump(), R"({"progress":0,"stage":"failed","error":"INVALID_DOCUMENT","filename":"two.pdf"})");

  cfg.documents.max_pages = 500;
  build(cfg);
  Answer two = extract(pdf);
  ASSERT_TRUE(two.ok) << two.json;
  const Json doc = Json::parse(two.json);
  ASSERT_EQ(doc["pages"].size(), 2u);
  EXPECT_EQ(doc["pages"][1]["text"], "second page text");
  EXPECT_EQ(events().back().payload["total_pages"], 2);
}

TEST_F(DocumentCommands, RecognitionWorkerThatCannotStart) {
  const auto png = dir_.write("scan.png", "not looked at");
  const auto pdf = dir_.path() / "scan.pdf";
  documents::testing::write_pdf(pdf, {{"text"}});
  struct Case {
    bool enabled;
    config::SidecarBackend ocr;
    fs::path file;
  };
  // The three rows reach the same refusal by different ways, and the page should not see a
  // difference: same error, same message, same single event.
  const Case cases[] = {
      {true, config::SidecarBackend::Native, png},   // zorvin: its executable is missing
      {true, config::SidecarBackend::Python, png},   // the Python engine: none installed
      {false, config::SidecarBackend::Native, pdf},  // zorvin off: the Python engine
  };
  for (const Case& c : cases) {
    config::AppConfig cfg;
    cfg.zorvin.enabled = c.enabled;
    cfg.zorvin.ocr = c.ocr;
    cfg.zorvin.binary_path = "/nonexistent/zorvin";
    build(cfg);
    // Events pile up over the cases, so the count is taken before each import. Exactly one more
    // means that the failure came without a loading event before it.
    const std::size_t before = app_->events().size();
    EXPECT_EQ(rejection(extract(c.file)),
              (Json{{"error", "OCR_ENGINE_NOT_FOUND"}, {"message", "OCR engine is unavailable"}}));
    auto got = app_->events();
    ASSERT_EQ(got.size(), before + 1);
    // The worker is started before the import proper, so a start that fails ends the run ahead of
    // the first progress event.
    EXPECT_EQ(got.back().name, "document_failed");
    EXPECT_EQ(got.back().payload, R"({"progress":0,"stage":"failed","error":"OCR_ENGINE_NOT_FOUND","filename":")" +
                                      c.file.filename().string() + R"("})");
    // The DocumentManager lock was left free.
    EXPECT_TRUE(state_->documents->try_lock().has_value());
  }
}

TEST_F(DocumentCommands, ImageWithRecognitionOffStartsNoWorker) {
  // The configuration names the real executable on purpose. A start would succeed here, so finding
  // no running worker at the end shows that none was asked for.
  config::AppConfig cfg = native_config();
  cfg.ocr.enabled = false;
  build(cfg);
  const auto png = dir_.write("photo.png", "x");
  EXPECT_EQ(rejection(extract(png)),
            (Json{{"error", "OCR_DISABLED"}, {"message", "OCR is disabled; cannot import image documents"}}));
  // The refusal comes from the import itself, after loading was announced, unlike a worker that
  // cannot start, which sends the failed event alone.
  EXPECT_EQ(names(events()), (std::vector<std::string>{"document_loading:loading", "document_failed:failed"}));
  EXPECT_EQ(events().back().payload["error"], "OCR_DISABLED");
  EXPECT_FALSE(sidecar_running());
}

TEST_F(DocumentCommands, TextPdfStartsZorvinFromTheSharedSettings) {
  // The zorvin manager's own copy names a missing executable: the import
  // refreshes it from the shared configuration before the start.
  config::AppConfig stale = native_config();
  stale.zorvin.binary_path = "/nonexistent/zorvin";
  build(native_config(), stale);
  const auto pdf = dir_.path() / "typed.pdf";
  documents::testing::write_pdf(pdf, {{"typed page one"}, {"typed page two"}});
  Answer a = extract(pdf);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(sidecar_running());
  const Json doc = Json::parse(a.json);
  ASSERT_EQ(doc["pages"].size(), 2u);
  // The pages have their own text, so they are taken as `text` and not recognised, although the
  // worker was started for the PDF. The stages are those of the recognition path, without an
  // `ocr_processing` step between them.
  EXPECT_EQ(doc["pages"][0]["source"], "text");
  EXPECT_EQ(names(events()),
            (std::vector<std::string>{"document_loading:loading", "document_extracting:preprocessing",
                                      "document_extracting:finalizing", "document_completed:completed"}));
}

TEST_F(DocumentCommands, CancellationAtACheckPoint) {
  Answer idle = call("cancel_document_extraction", nlohmann::json::object());
  EXPECT_TRUE(idle.ok);
  EXPECT_EQ(idle.json, "null");
  const auto note = dir_.write("note.txt", "some text");
  ASSERT_TRUE(extract(note).ok);  // a cancel made while nothing runs has no effect

  // A cancel that arrives while the file is read stops the run at its next check.
  app_->on_event = [this](std::string_view event, const Json& payload) {
    // Other events pass through untouched. On the right one the hook keeps the extraction's thread
    // waiting until the cancel is answered, so the request is surely in place when the run goes
    // on. The cancel must therefore be answerable while the import is still busy.
    if (event != "document_extracting" || payload["stage"] != "extracting") return;
    Answers answers;
    router_.dispatch("cancel_document_extraction", nlohmann::json::object(), answers.reply_into(""));
    answers.wait(1);
  };
  EXPECT_EQ(rejection(extract(note)), (Json{{"error", "CANCELLED"}, {"message", "Extraction cancelled"}}));
  EXPECT_EQ(events().back().payload.dump(),
            R"({"progress":0,"stage":"failed","error":"CANCELLED","filename":"note.txt"})");
  // Without this the hook would cancel the next import too, and that one has to show that an old
  // request does not linger.
  app_->on_event = nullptr;
  EXPECT_TRUE(extract(note).ok);  // the next import is not affected
}

TEST_F(DocumentCommands, TwoImportsRunOneAfterTheOther) {
  const auto a = dir_.write("a.txt", "first file");
  const auto b = dir_.write("b.txt", "second file");
  Answers answers;
  // Both are sent without waiting for the first answer, so they compete for the same
  // DocumentManager. The tags tell the two replies apart in a failure message.
  router_.dispatch("extract_document", {{"path", a.string()}}, answers.reply_into("a"));
  router_.dispatch("extract_document", {{"path", b.string()}}, answers.reply_into("b"));
  auto got = answers.wait(2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& [tag, answer] : got) EXPECT_TRUE(answer.ok) << tag;
  auto all = events();
  ASSERT_EQ(all.size(), 6u);
  // Each import sends three events. If the runs overlapped, a file name would change within the
  // first or the last three. The test does not say which file goes first, just that the halves
  // differ.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].payload["filename"], all[0].payload["filename"]);
    EXPECT_EQ(all[i + 3].payload["filename"], all[3].payload["filename"]);
  }
  EXPECT_NE(all[0].payload["filename"], all[3].payload["filename"]);
}

TEST_F(DocumentCommands, OpenDialogAndSectionGetters) {
  app_->choice_ = {"/home/u/a.pdf", "/home/u/b.png"};
  EXPECT_EQ(call("select_document", nlohmann::json::object()).json, R"("/home/u/a.pdf")");
  EXPECT_EQ(call("select_multiple_documents", nlohmann::json::object()).json, R"(["/home/u/a.pdf","/home/u/b.png"])");
  // An empty choice stands for a dialog closed without a selection. The single form then answers
  // null and the multiple form an empty list, so neither reports an error.
  app_->choice_.clear();
  EXPECT_EQ(call("select_document", nlohmann::json::object()).json, "null");
  EXPECT_EQ(call("select_multiple_documents", nlohmann::json::object()).json, "[]");
  auto dialogs = app_->dialogs();
  // Four calls, four dialogs, in call order: index 0 is the single selection and index 1 the
  // multiple one.
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_FALSE(dialogs[0].multiple);
  EXPECT_TRUE(dialogs[1].multiple);
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "Documents");
  EXPECT_EQ(dialogs[0].filters[0].extensions, config::default_allowed_extensions());
  EXPECT_FALSE(dialogs[0].title);
  EXPECT_FALSE(dialogs[0].directory);

  config::AppConfig cfg;
  cfg.documents.allowed_extensions.clear();  // empty: the nine defaults
  build(cfg);
  call("select_multiple_documents", nlohmann::json::object());
  EXPECT_EQ(app_->dialogs().back().filters[0].extensions,
            (std::vector<std::string>{"pdf", "docx", "txt", "png", "jpg", "jpeg", "tiff", "tif", "bmp"}));
  // Values away from the defaults show that the getters read the current configuration.
  // `max_pages` is left alone and comes back as 500 in the answer below.
  cfg.documents.allowed_extensions = {"txt", "md"};
  cfg.documents.max_size_mb = 7;
  cfg.chunking.legacy.max_tokens = 321;
  build(cfg);
  call("select_document", nlohmann::json::object());
  EXPECT_EQ(app_->dialogs().back().filters[0].extensions, (std::vector<std::string>{"txt", "md"}));

  EXPECT_EQ(call("get_documents_config", nlohmann::json::object()).json,
            R"({"max_size_mb":7,"max_pages":500,"allowed_extensions":["txt","md"]})");
  EXPECT_EQ(call("get_chunking_config", nlohmann::json::object()).json,
            R"({"strategy":"legacy","cache_enabled":true,"timeout_seconds":120,)"
            R"("legacy":{"enabled":true,"engine":"blingfire","max_sentences":10,"max_tokens":321}})");
}

// Scanned pages and an image recognised by the real zorvin.
class RecognisedImports : public DocumentCommands {
 protected:
  // The base set-up runs first because it creates the models folder that is filled here.
  // GTEST_SKIP leaves this function at once, and the test body is then not run.
  void SetUp() override {
    DocumentCommands::SetUp();
    if (!documents::testing::make_ocr_models_dir(dir_.path() / "models"))
      GTEST_SKIP() << "recognition networks missing";
    build(native_config());
  }
};

TEST_F(RecognisedImports, ImageAndScannedPdf) {
  // An image in capitals: the extension test ignores case.
  const auto scan = dir_.path() / "page.pdf";
  documents::testing::write_pdf(scan, {{"INVOICE RIYADH 2026", true}});
  const auto png = dir_.path() / "SCAN.PNG";
  // The image is made by drawing page 1 of the scanned PDF, so the text to be recognised is known
  // without keeping a picture among the sources.
  ASSERT_TRUE(documents::pdf_ocr::render_page_png(scan, 1, png));
  Answer image = extract(png);
  ASSERT_TRUE(image.ok) << image.json;
  const Json doc = Json::parse(image.json);
  ASSERT_EQ(doc["pages"].size(), 1u);
  EXPECT_EQ(doc["pages"][0]["source"], "ocr");
  // Looks for one word and not the whole line, so small differences in how the rest is recognised
  // do not fail the test.
  EXPECT_NE(doc["pages"][0]["text"].get<std::string>().find("RIYADH"), std::string::npos) << doc["pages"][0];
  std::vector<std::uint32_t> progress;
  for (const auto& e : events()) {
    progress.push_back(e.payload["progress"]);
    EXPECT_EQ(e.payload["filename"], "SCAN.PNG");
  }
  EXPECT_EQ(progress, (std::vector<std::uint32_t>{5, 15, 40, 90, 100}));

  // The image import's events are still in the list, so the PDF's sequence is read from this
  // position on.
  const std::size_t before = app_->events().size();
  const auto two = dir_.path() / "two.pdf";
  documents::testing::write_pdf(two, {{"FIRST SCANNED PAGE", true}, {"SECOND SCANNED PAGE", true}});
  Answer both = extract(two);
  ASSERT_TRUE(both.ok) << both.json;
  const Json pages = Json::parse(both.json)["pages"];
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(pages[1]["text"].get<std::string>().find("SECOND"), std::string::npos) << pages[1];
  auto all = events();
  std::vector<std::string> seen;
  for (std::size_t i = before; i < all.size(); ++i)
    seen.push_back(
        fmt::format("{}:{}", all[i].payload["stage"].get<std::string>(), all[i].payload["progress"].get<int>()));
  // Recognition takes the range from 35 to 85. With two pages each finished page adds 25: 35
  // before the first, 60 after it and 85 after the second.
  EXPECT_EQ(seen, (std::vector<std::string>{"loading:5", "preprocessing:15", "ocr_processing:35", "ocr_processing:60",
                                            "ocr_processing:85", "finalizing:90", "completed:100"}));
}

TEST_F(RecognisedImports, CancelBetweenScannedPages) {
  const auto scan = dir_.path() / "long.pdf";
  documents::testing::write_pdf(scan, {{"PAGE ONE", true}, {"PAGE TWO", true}});
  app_->on_event = [this](std::string_view, const Json& payload) {
    // value() gives 0 when an event has no `current_page`, so such events pass by. The cancel is
    // sent from the event for page 1, and waiting for its answer puts it ahead of the second page.
    if (payload["stage"] != "ocr_processing" || payload.value("current_page", 0) != 1) return;
    Answers answers;
    router_.dispatch("cancel_document_extraction", nlohmann::json::object(), answers.reply_into(""));
    answers.wait(1);
  };
  EXPECT_EQ(rejection(extract(scan)), (Json{{"error", "CANCELLED"}, {"message", "Extraction cancelled"}}));
  // No event may mention page 2. That separates a stop between the pages from a run that finished
  // both and reported the cancel afterwards.
  for (const auto& e : events()) EXPECT_NE(e.payload.value("current_page", 0), 2) << e.payload;
  EXPECT_EQ(events().back().payload["error"], "CANCELLED");
}

}  // namespace
}  // namespace orvek::commands
