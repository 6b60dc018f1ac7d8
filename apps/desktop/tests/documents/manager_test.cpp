// The import flow with a scripted recognition worker: events, payloads,
// routing, limits, recognition replies, cancellation and scratch files.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "documents/manager.h"
#include "fixtures.h"

namespace orvek::documents {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::PdfPageSpec;
using testing::ScratchDir;

// Checks the import flow without a recogniser. RecordingStarter hands out a ScriptedClient, whose
// `answer` a test may replace, and both note what they were asked; RecordingSink keeps the events.
// A test writes a file, imports it through import_document or extract_path, then compares the
// document or error, the requests sent and the events emitted. The tests at the end call the reply
// parsing, error mapping and timeout functions directly.
struct RecordingSink : EventSink {
  void emit(std::string_view event, const ProgressEvent& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  std::vector<std::uint32_t> progress() const {
    std::vector<std::uint32_t> out;
    for (const auto& [name, e] : events) out.push_back(e.progress);
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, e] : events) out.push_back(name);
    return out;
  }
  std::vector<std::pair<std::string, ProgressEvent>> events;
};

// Answers each request with the reply `answer` builds; records what it got.
struct ScriptedClient : RecognitionClient {
  // Looks at the disk while the request is still running, because a rendered page image is
  // expected to be gone once the import returns. The parent folder is kept so that a test can
  // check that afterwards.
  std::expected<protocol::IpcResponse, std::string> ocr_process(const json& payload,
                                                                std::chrono::seconds timeout) override {
    payloads.push_back(payload);
    timeouts.push_back(timeout.count());
    if (payload.contains("source_path")) {
      const fs::path image = payload["source_path"].get<std::string>();
      images_existed.push_back(fs::exists(image));
      scratch_dirs.push_back(image.parent_path());
    }
    return answer(payload);
  }
  // The default reply numbers its page 1 whatever was asked, and puts the requested number in the
  // text. For page 2 it says page_number 1 and "recognised 2", so a test can see whether the
  // import trusts the request or the reply. A request without a `pages` list counts as page 1.
  std::function<std::expected<protocol::IpcResponse, std::string>(const json&)> answer = [](const json& p) {
    const auto n = p.contains("pages") ? p["pages"][0]["page_number"].get<int>() : 1;
    return protocol::IpcResponse::ok("r", json{{"pages", json::array({json{{"page_number", 1},
                                                                           {"text", "recognised " + std::to_string(n)},
                                                                           {"confidence", 0.5},
                                                                           {"source", "ocr"},
                                                                           {"blocks", json::array()}}})}});
  };
  std::vector<json> payloads;
  std::vector<std::int64_t> timeouts;
  std::vector<bool> images_existed;
  std::vector<fs::path> scratch_dirs;
};

struct RecordingStarter : WorkerStarter {
  std::expected<std::shared_ptr<RecognitionClient>, std::string> start_recognition_worker(bool native) override {
    // Noted before the failure check, so a failed start is counted too.
    calls.push_back(native);
    // The path in this text is bait: the import must answer with its own wording and not pass it
    // on.
    if (fail) return std::unexpected(std::string("spawn failed: /secret/path"));
    return client;
  }
  std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
  std::vector<bool> calls;
  bool fail = false;
};

// These figures give the timeouts expected below: 60 + 30 = 90 seconds for one page and 60 + 2 *
// 30 = 120 for two.
config::OcrConfig ocr_settings(bool enabled) {
  config::OcrConfig o;
  o.enabled = enabled;
  o.timeout_seconds = 60;
  o.timeout_per_page_seconds = 30;
  return o;
}

class Import : public ::testing::Test {
 protected:
  // Recognition is on here; tests that need it off, or other limits, make a manager of their own.
  DocumentManager manager_{config::DocumentsConfig{}, ocr_settings(true)};
  RecordingSink sink_;
  RecordingStarter starter_;
  ScratchDir dir_;
};

TEST_F(Import, TextFileEventsAndDocument) {
  // The form feed splits the text into two pages.
  const auto path = dir_.write("notes.txt", "first\fsecond");
  auto doc = manager::import_document(manager_, path.string(), &sink_, starter_, true);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->metadata.filename, "notes.txt");
  EXPECT_EQ(doc->metadata.extension, "txt");
  EXPECT_EQ(doc->metadata.pages, 2u);
  EXPECT_TRUE(starter_.calls.empty());
  EXPECT_EQ(sink_.names(), (std::vector<std::string>{"document_loading", "document_extracting", "document_completed"}));
  // Comparing the serialised event also pins the order of its keys and shows that unset fields are
  // left out: there is no document_id yet at this stage.
  EXPECT_EQ(to_json(sink_.events[0].second).dump(), R"({"progress":5,"stage":"loading","filename":"notes.txt"})");
  EXPECT_EQ(to_json(sink_.events[1].second).dump(),
            R"({"progress":20,"stage":"extracting","current_page":0,"document_id":")" + doc->document_id +
                R"(","filename":"notes.txt"})");
  EXPECT_EQ(to_json(sink_.events[2].second).dump(),
            R"({"progress":100,"stage":"completed","current_page":2,"total_pages":2,"document_id":")" +
                doc->document_id + R"(","filename":"notes.txt"})");
}

TEST_F(Import, PathErrorsAnswerWithoutEvents) {
  // A folder with a supported extension, so that it gets past the extension check and fails for
  // not being a file.
  fs::create_directory(dir_.path() / "scans.pdf");
  const auto exe = dir_.write("tool.exe", "x");
  // The limits are 1 MB and 500 pages, with only txt and pdf accepted.
  DocumentManager small(config::DocumentsConfig{1, 500, {"txt", "pdf"}}, ocr_settings(true));
  // 1 MB counts as 1048576 bytes, so this file is one byte over the limit.
  const auto big = dir_.write("big.txt", std::string(1048577, 'a'));
  struct Case {
    std::string path;
    const char* error;
    std::string message;
  } cases[] = {
      {(dir_.path() / "missing.txt").string(), "FILE_NOT_FOUND", "missing.txt"},
      {(dir_.path() / "scans.pdf").string(), "INVALID_DOCUMENT", "path is not a file: scans.pdf"},
      {exe.string(), "UNSUPPORTED_FORMAT", "extension .exe is not supported"},
      {big.string(), "FILE_TOO_LARGE", "file is 1048577 bytes; limit is 1 MB"},
      {"", "PERMISSION_DENIED", "path must not be empty"},
      {"a/../b.txt", "PERMISSION_DENIED", "path must not contain '..' components"},
      // Cut at the NUL it would name big.txt: refused whole, before any other test.
      {big.string() + std::string(1, '\0') + ".pdf", "PERMISSION_DENIED", "path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = manager::import_document(small, c.path, &sink_, starter_, true);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().error, c.error) << c.path;
    EXPECT_EQ(r.error().message, c.message) << c.path;
  }
  // The sink is shared by all the cases, so this holds for each of them: a path refused up front
  // emits nothing, not even a failure event.
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_TRUE(starter_.calls.empty());
}

TEST_F(Import, PageLimitFailsAfterExtraction) {
  DocumentManager limited(config::DocumentsConfig{500, 500, {"txt"}}, ocr_settings(true));
  std::string text;
  // Pages p0 to p500, each closed by a form feed. The last one must not open a 502nd page, as the
  // message below counts 501.
  for (int i = 0; i < 501; ++i) text += "p" + std::to_string(i) + "\f";
  const auto path = dir_.write("long.txt", text);
  auto r = manager::import_document(limited, path.string(), &sink_, starter_, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, "INVALID_DOCUMENT");
  EXPECT_EQ(r.error().message, "document has 501 pages; limit is 500");
  // The number of pages is known only after reading, so this failure comes after the loading and
  // extracting events and has an event of its own.
  EXPECT_EQ(sink_.names(), (std::vector<std::string>{"document_loading", "document_extracting", "document_failed"}));
  EXPECT_EQ(to_json(sink_.events[2].second).dump(),
            R"({"progress":0,"stage":"failed","error":"INVALID_DOCUMENT","filename":"long.txt"})");
  // Exactly 500 pages is still within the limit.
  EXPECT_TRUE(limited.ensure_page_limit(500));
}

TEST_F(Import, ImageRequestAndEvents) {
  const auto png = dir_.write("id card.png", "not decoded here");
  auto doc = manager::import_document(manager_, png.string(), &sink_, starter_, true);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(starter_.calls, std::vector<bool>{true});
  ASSERT_EQ(starter_.client->payloads.size(), 1u);
  // The request carries the canonical path, which may differ from the one passed in if the scratch
  // folder lies behind a symbolic link.
  const std::string canonical = fs::canonical(png).string();
  // nlohmann's json keeps object keys sorted, so the dump can be compared as a string.
  EXPECT_EQ(starter_.client->payloads[0].dump(),
            R"({"document_id":")" + doc->document_id +
                R"(","include_blocks":true,"include_confidence":true,"pages":[{"image_path":")" + canonical +
                R"(","page_number":1}],"source_path":")" + canonical + R"(","source_type":"image"})");
  // One image counts as one page: 60 + 30.
  EXPECT_EQ(starter_.client->timeouts, std::vector<std::int64_t>{90});
  EXPECT_EQ(sink_.progress(), (std::vector<std::uint32_t>{5, 15, 40, 90, 100}));
  ASSERT_EQ(doc->pages.size(), 1u);
  EXPECT_EQ(doc->pages[0].text, "recognised 1");
  EXPECT_EQ(doc->pages[0].source, "ocr");

  // The Python engine serves recognition when zorvin does not.
  RecordingStarter python;
  // The last argument reaches the starter unchanged, and import works without a sink.
  ASSERT_TRUE(manager::import_document(manager_, png.string(), nullptr, python, false));
  EXPECT_EQ(python.calls, std::vector<bool>{false});
}

TEST_F(Import, WorkerErrorsNameFilesByTheirLastComponentOnly) {
  const auto png = dir_.write("id card.png", "x");
  const auto pdf = dir_.path() / "scan.pdf";
  testing::write_pdf(pdf, {{"S", true}});
  starter_.client->answer = [](const json& p) {
    const std::string path = p["pages"][0]["image_path"].get<std::string>();
    // The path stands in the message twice, so replacing only its first occurrence would fail the
    // test.
    return protocol::IpcResponse::fail("r", "INVALID_IMAGE", "decode " + path + ": bad; again " + path);
  };
  for (const fs::path& doc : {png, pdf}) {
    auto r = manager::import_document(manager_, doc.string(), nullptr, starter_, true);
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error().error, "INVALID_IMAGE");
    const std::string name = doc == png ? "id card.png" : "page-1.png";  // a PDF page goes as a rendered image
    EXPECT_EQ(r.error().message, "decode " + name + ": bad; again " + name);
  }
}

TEST_F(Import, ImageWithRecognitionOffOrNoWorker) {
  DocumentManager off(config::DocumentsConfig{}, ocr_settings(false));
  const auto png = dir_.write("scan.png", "x");
  // With recognition off, an image is refused after the loading event and before a worker is asked
  // for.
  auto r = manager::import_document(off, png.string(), &sink_, starter_, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, "OCR_DISABLED");
  EXPECT_EQ(r.error().message, "OCR is disabled; cannot import image documents");
  EXPECT_TRUE(starter_.calls.empty());
  EXPECT_EQ(sink_.names(), (std::vector<std::string>{"document_loading", "document_failed"}));

  starter_.fail = true;
  RecordingSink sink;
  auto failed = manager::import_document(manager_, png.string(), &sink, starter_, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error, "OCR_ENGINE_NOT_FOUND");
  EXPECT_EQ(failed.error().message, "OCR engine is unavailable");
  // No loading event here: the worker is requested before the extraction starts, so a failed start
  // is the only thing reported.
  EXPECT_EQ(sink.names(), std::vector<std::string>{"document_failed"});

  // Called directly with recognition on but no client, the manager has its own message.
  EXPECT_EQ(manager_.extract_path(png.string(), nullptr, nullptr, true).error().message, "OCR worker is not running");
}

TEST_F(Import, PdfWithRecognitionOffReadsTheTextLayerOnly) {
  DocumentManager off(config::DocumentsConfig{}, ocr_settings(false));
  const auto pdf = dir_.path() / "t.pdf";
  testing::write_pdf(pdf, {{"page one"}, {"page two"}});
  auto doc = manager::import_document(off, pdf.string(), &sink_, starter_, true);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(starter_.calls.empty());
  // The same three steps as for a text file, with none of the recognition stages.
  EXPECT_EQ(sink_.progress(), (std::vector<std::uint32_t>{5, 20, 100}));
  EXPECT_EQ(doc->pages[1].text, "page two");
  // Pages read with recognition off carry no blocks at all, while the typed pages of a hybrid
  // import have an empty list.
  EXPECT_FALSE(doc->pages[1].blocks);
}

TEST_F(Import, HybridPdfSendsOnlyPagesWithoutText) {
  const auto pdf = dir_.path() / "mixed.pdf";
  testing::write_pdf(pdf, {{"typed first page"}, {"SCANNED", true}, {"typed third page"}});
  auto doc = manager::import_document(manager_, pdf.string(), &sink_, starter_, true);
  ASSERT_TRUE(doc) << doc.error().message;
  // Two of the three pages have a text layer, so one request is enough.
  ASSERT_EQ(starter_.client->payloads.size(), 1u);
  const json& p = starter_.client->payloads[0];
  EXPECT_EQ(p["pages"][0]["page_number"], 2);
  // The page goes out as a rendered picture, so the source type is "image" although the document
  // is a PDF.
  EXPECT_EQ(p["source_type"], "image");
  EXPECT_EQ(fs::path(p["source_path"].get<std::string>()).filename(), "page-2.png");
  EXPECT_TRUE(
      fs::path(p["source_path"].get<std::string>()).parent_path().filename().string().starts_with("ORVEK-ocr-"));
  // The picture was there during the request, and its folder is gone after the import.
  EXPECT_EQ(starter_.client->images_existed, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(starter_.client->scratch_dirs[0])) << "scratch folder left behind";
  // The figure for a recognised page fits 35 + 50 * page / pages, rounded down: page 2 of 3 gives
  // 35 + 33 = 68.
  EXPECT_EQ(sink_.progress(), (std::vector<std::uint32_t>{5, 15, 35, 68, 90, 100}));
  ASSERT_EQ(doc->pages.size(), 3u);
  EXPECT_EQ(doc->pages[0].source, "text");
  EXPECT_EQ(to_json(doc->pages[0]).dump(),
            R"({"page_number":1,"text":"typed first page","confidence":1.0,"blocks":[],"source":"text"})");
  EXPECT_EQ(doc->pages[1].page_number, 2u);  // the reply's own number is replaced
  EXPECT_EQ(doc->pages[1].text, "recognised 2");
  EXPECT_EQ(doc->pages[2].text, "typed third page");
}

TEST_F(Import, HybridPdfKeepsReplyOrderAndNeedsNoWorkerForTypedPdfs) {
  const auto typed = dir_.path() / "typed.pdf";
  testing::write_pdf(typed, {{"a"}, {"b"}});
  // A null client is accepted here although recognition is on, because no page needs it.
  auto doc = manager_.extract_path(typed.string(), nullptr, &sink_, true);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->pages.size(), 2u);

  const auto scan = dir_.path() / "scan.pdf";
  testing::write_pdf(scan, {{"S", true}, {"typed"}});
  ScriptedClient client;
  client.answer = [](const json&) {
    // Two pages in reply to a request for one. Both are kept, in the reply's order and ahead of
    // the typed page, and both take the requested number 1, so a two-page file yields three pages.
    return protocol::IpcResponse::ok("r", json{{"pages", json::array({json{{"text", "x"}}, json{{"text", "y"}}})}});
  };
  auto two = manager_.extract_path(scan.string(), &client, nullptr, true);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->pages.size(), 3u);
  EXPECT_EQ(two->pages[0].text, "x");
  EXPECT_EQ(two->pages[1].text, "y");
  EXPECT_EQ(two->pages[1].page_number, 1u);
  EXPECT_EQ(two->pages[2].text, "typed");
}

TEST_F(Import, HybridPdfPageWithoutTextIsAnEmptyPage) {
  // The worker finds nothing on a blank page, saying so as a failure or as
  // a reply without text: the page stays, empty, and the import goes on.
  const auto scan = dir_.path() / "scan.pdf";
  testing::write_pdf(scan, {{"S", true}, {"typed"}, {"S", true}});
  // Four ways to say that nothing was found: a general failure whose message starts with the code,
  // the code itself, a text of white space only, and an empty page list.
  const std::vector<decltype(ScriptedClient::answer)> blank_answers = {
      [](const json&) { return protocol::IpcResponse::fail("r", "OCR_FAILED", "NO_TEXT_FOUND: OCR produced no text"); },
      [](const json&) { return protocol::IpcResponse::fail("r", "NO_TEXT_FOUND", "nothing"); },
      [](const json&) {
        return protocol::IpcResponse::ok("r", json{{"pages", json::array({json{{"text", " \n"}}})}});
      },
      [](const json&) {
        return protocol::IpcResponse::ok("r", json{{"pages", json::array()}});
      },
  };
  for (std::size_t i = 0; i < blank_answers.size(); ++i) {
    SCOPED_TRACE(i);
    ScriptedClient empty;
    empty.answer = blank_answers[i];
    RecordingSink sink;
    auto doc = manager_.extract_path(scan.string(), &empty, &sink, true);
    ASSERT_TRUE(doc) << doc.error().error << ": " << doc.error().message;
    EXPECT_EQ(empty.payloads.size(), 2u);  // both blank pages were asked about
    ASSERT_EQ(doc->pages.size(), 3u);
    // An empty page has an empty block list but no confidence, unlike a page that was recognised.
    EXPECT_EQ(to_json(doc->pages[0]).dump(), R"({"page_number":1,"text":"","blocks":[],"source":"ocr"})");
    EXPECT_EQ(doc->pages[1].text, "typed");
    EXPECT_EQ(doc->pages[2].page_number, 3u);
    EXPECT_EQ(doc->pages[2].text, "");
    // Pages 1 and 3 of 3 were recognised: 35 + 16 = 51 and 35 + 50 = 85. A blank page moves the
    // progress on like any other.
    EXPECT_EQ(sink.progress(), (std::vector<std::uint32_t>{5, 15, 35, 51, 85, 90, 100}));
    EXPECT_FALSE(fs::exists(empty.scratch_dirs[0]));
  }
  // With every page blank there is nothing to import.
  const auto blank = dir_.path() / "blank.pdf";
  testing::write_pdf(blank, {{"", true}, {"", true}});
  ScriptedClient empty;
  // The answer that was harmless beside a typed page now ends the import, but only after both
  // pages were asked about.
  empty.answer = blank_answers[0];
  auto none = manager_.extract_path(blank.string(), &empty, &sink_, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().error, "NO_TEXT_FOUND");
  EXPECT_EQ(none.error().message, "OCR produced no extractable text");
  EXPECT_EQ(empty.payloads.size(), 2u);
  EXPECT_FALSE(fs::exists(empty.scratch_dirs[0]));
}

TEST_F(Import, HybridPdfFailures) {
  const auto scan = dir_.path() / "scan.pdf";
  testing::write_pdf(scan, {{"S", true}, {"typed"}});
  ScriptedClient broken;
  broken.answer = [](const json&) { return protocol::IpcResponse::fail("r", "INVALID_IMAGE", "cannot decode"); };
  auto r = manager_.extract_path(scan.string(), &broken, &sink_, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, "INVALID_IMAGE");  // any other recognition failure still ends the import
  // The scratch folder is removed on the failure path as well.
  EXPECT_FALSE(fs::exists(broken.scratch_dirs[0]));

  // Needs qpdf: without it the copy is not made and the test stops here.
  ASSERT_TRUE(testing::encrypt_pdf(scan, dir_.path() / "locked.pdf", ""));
  ScriptedClient unused;
  auto locked = manager_.extract_path((dir_.path() / "locked.pdf").string(), &unused, nullptr, true);
  ASSERT_FALSE(locked);
  // The user password is empty, and the import still reports the file as locked, before anything
  // is sent to the worker.
  EXPECT_EQ(locked.error().error, "PASSWORD_REQUIRED");
  EXPECT_TRUE(unused.payloads.empty());

  ScriptedClient gone;
  // An error of the connection itself, not a reply that reports one. It has no code of its own, so
  // it becomes OCR_FAILED with its text kept.
  gone.answer = [](const json&) { return std::unexpected(std::string("worker exited")); };
  auto lost = manager_.extract_path(scan.string(), &gone, nullptr, true);
  EXPECT_EQ(lost.error().error, "OCR_FAILED");
  EXPECT_EQ(lost.error().message, "worker exited");
}

TEST_F(Import, CancelStopsBeforeTheNextPage) {
  const auto scan = dir_.path() / "scan.pdf";
  testing::write_pdf(scan, {{"ONE", true}, {"TWO", true}, {"THREE", true}});
  ScriptedClient client;
  auto flag = manager_.cancel_flag();
  // A copy of the default answer, taken before `answer` is replaced; calling client.answer inside
  // the new function would call itself.
  auto inner = client.answer;
  client.answer = [&](const json& p) {
    flag->store(true);  // the user cancels while the first page is recognised
    return inner(p);
  };
  // If this old cancel were not cleared, the import would stop before the first page and the count
  // of requests below would be 0 instead of 1.
  flag->store(true);  // a stale cancel is wiped when the import starts
  auto r = manager_.extract_path(scan.string(), &client, &sink_, true);
  // The first page gets a good reply, yet its text is not returned: a cancelled import gives an
  // error and no partial document.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, "CANCELLED");
  EXPECT_EQ(r.error().message, "Extraction cancelled");
  EXPECT_EQ(client.payloads.size(), 1u);
  EXPECT_FALSE(fs::exists(client.scratch_dirs[0]));
  EXPECT_EQ(sink_.events.back().first, "document_failed");
  EXPECT_EQ(sink_.events.back().second.error, "CANCELLED");
}

TEST_F(Import, WholePdfRequestForThePythonEngine) {
  const auto pdf = dir_.path() / "w.pdf";
  testing::write_pdf(pdf, {{"typed"}, {"S", true}});
  // With the last argument false the manager neither renders nor splits the PDF. The file goes out
  // whole in one request, and the worker is told to use the embedded text itself.
  auto doc = manager_.extract_path(pdf.string(), starter_.client.get(), &sink_, false);
  ASSERT_TRUE(doc);
  ASSERT_EQ(starter_.client->payloads.size(), 1u);
  const std::string canonical = fs::canonical(pdf).string();
  EXPECT_EQ(starter_.client->payloads[0].dump(),
            R"({"document_id":")" + doc->document_id +
                R"(","include_blocks":true,"include_confidence":true,"source_path":")" + canonical +
                R"(","source_type":"pdf","use_embedded_text":true})");
  // Both pages count towards the timeout, the typed one too: 60 + 2 * 30.
  EXPECT_EQ(starter_.client->timeouts, std::vector<std::int64_t>{120});
  EXPECT_EQ(sink_.progress(), (std::vector<std::uint32_t>{5, 15, 35, 90, 100}));
  // A client is needed here even though one page has text, as nothing is read locally on this
  // road.
  EXPECT_EQ(manager_.extract_path(pdf.string(), nullptr, nullptr, false).error().message, "OCR worker is not running");
}

TEST_F(Import, FileNameThatIsNotUtf8) {
  DocumentManager off(config::DocumentsConfig{}, ocr_settings(false));
  // The byte 0xFF cannot occur in UTF-8, so this name cannot be put into JSON as it stands. The
  // file is empty, which leads to the error below.
  const auto bad = dir_.write("r\xff.txt", "");
  auto r = manager::import_document(off, bad.string(), &sink_, starter_, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error, "NO_TEXT_FOUND");
  // The loading event falls back to "unknown", while the closing failure event leaves the name
  // out.
  EXPECT_EQ(sink_.events[0].second.filename, "unknown");
  EXPECT_FALSE(sink_.events.back().second.filename);
  const auto good = dir_.write(
      "r\xff"
      "2.txt",
      "text");
  auto doc = manager::import_document(off, good.string(), nullptr, starter_, true);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->metadata.filename, "unknown");
}

TEST(OcrReplies, ParsePages) {
  // Of the four blocks on the first page only "b" survives: its box is cut to four numbers, while
  // a box of three, a confidence that is text and a coordinate that is text each drop their block.
  // Wrong types elsewhere do not fail the reply but fall back to defaults.
  auto pages = manager::parse_ocr_pages(json::parse(R"({"pages":[
      {"text":"a","confidence":0.25,"source":"ocr","blocks":[
         {"text":"a","confidence":0.5,"bbox":[1,2,3]},
         {"text":"b","confidence":0.5,"bbox":[1,2,3,4,5]},
         {"text":"c","confidence":"high","bbox":[1,2,3,4]},
         {"text":"d","confidence":1,"bbox":[1,"2",3,4]}]},
      {"page_number":4294967298,"text":"b","blocks":"none"},
      {"page_number":-3,"text":7},
      {"page_number":2.5,"text":"c"}]})"));
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), 4u);
  EXPECT_EQ((*pages)[0].page_number, 1u);
  EXPECT_EQ(
      to_json((*pages)[0]).dump(),
      R"({"page_number":1,"text":"a","confidence":0.25,"blocks":[{"text":"b","confidence":0.5,"bbox":[1.0,2.0,3.0,4.0]}],"source":"ocr"})");
  // 4294967298 is 2^32 + 2, which leaves 2.
  EXPECT_EQ((*pages)[1].page_number, 2u);  // modulo 2^32
  EXPECT_FALSE((*pages)[1].blocks);
  // A negative, fractional or absent page number becomes 1, and a text that is not a string
  // becomes empty.
  EXPECT_EQ((*pages)[2].page_number, 1u);
  EXPECT_EQ((*pages)[2].text, "");
  EXPECT_EQ((*pages)[3].page_number, 1u);

  // A missing list, an object in its place and a reply that is not an object all give the same
  // error.
  for (const char* bad : {R"({})", R"({"pages":{}})", R"([])"}) {
    EXPECT_EQ(manager::parse_ocr_pages(json::parse(bad)).error().safe_message(), "OCR response missing pages");
  }
  // A well-formed reply without visible text is a different error, so that a caller can tell a
  // blank page from a broken reply.
  EXPECT_EQ(manager::parse_ocr_pages(json::parse(R"({"pages":[{"text":" \n"}]})")).error().code(), "NO_TEXT_FOUND");
  EXPECT_EQ(manager::parse_ocr_pages(json::parse(R"({"pages":[]})")).error().code(), "NO_TEXT_FOUND");
}

// Known codes pass through, compared by exact case. For the others the message decides: a leading
// NO_TEXT_FOUND, PASSWORD_REQUIRED, or "password protected" in any case picks the specific error.
// "wrong password" matches none of these, so it ends as OCR_FAILED.
TEST(OcrReplies, MapErrors) {
  struct Case {
    const char* code;
    const char* message;
    const char* result;
  } cases[] = {
      {"OCR_DISABLED", "off", "OCR_DISABLED"},
      {"INVALID_IMAGE", "bad", "INVALID_IMAGE"},
      {"NO_TEXT_FOUND", "none", "NO_TEXT_FOUND"},
      {"INVALID_DOCUMENT", "x", "INVALID_DOCUMENT"},
      {"PASSWORD_REQUIRED", "x", "PASSWORD_REQUIRED"},
      {"OCR_ENGINE_NOT_FOUND", "models", "OCR_ENGINE_NOT_FOUND"},
      {"OCR_FAILED", "NO_TEXT_FOUND: OCR produced no text", "NO_TEXT_FOUND"},
      {"INTERNAL", "file is Password Protected", "PASSWORD_REQUIRED"},
      {"X", "PASSWORD_REQUIRED here", "PASSWORD_REQUIRED"},
      {"X", "wrong password", "OCR_FAILED"},
      {"NOT_IMPLEMENTED", "pdf", "OCR_FAILED"},
      {"ocr_disabled", "case matters", "OCR_FAILED"},
  };
  for (const auto& c : cases) {
    const auto e = manager::map_ocr_error(c.code, c.message);
    EXPECT_EQ(e.code(), c.result) << c.code << " " << c.message;
    // The password error is left out because its message need not be the worker's; the other kinds
    // must keep the worker's words.
    if (e.kind() != DocumentErrorKind::PasswordRequired) {
      EXPECT_EQ(e.safe_message(), c.message);
    }
  }
}

TEST(OcrReplies, TimeoutsSaturateAndCap) {
  EXPECT_EQ(manager::ocr_timeout_seconds(60, 30, 1), 90u);
  // 60 + 30 * 100 = 3060, cut to the cap of 1800 seconds.
  EXPECT_EQ(manager::ocr_timeout_seconds(60, 30, 100), 1800u);
  // The result is at least one second, even when all the inputs are 0.
  EXPECT_EQ(manager::ocr_timeout_seconds(0, 0, 0), 1u);
  // UINT64_MAX * 7 does not fit in 64 bits; the answer must still be the cap.
  EXPECT_EQ(manager::ocr_timeout_seconds(UINT64_MAX, UINT64_MAX, 7), 1800u);
  EXPECT_EQ(manager::ocr_timeout_seconds(1, UINT64_MAX / 2, 3), 1800u);

  ScriptedClient client;
  client.answer = [](const json&) {
    protocol::IpcResponse r;
    // Marked as a success but without any data, which must be an error and not an empty document.
    r.success = true;
    return r;
  };
  DocumentManager m(config::DocumentsConfig{}, ocr_settings(true));
  EXPECT_EQ(m.call_ocr(client, json::object(), 1).error().safe_message(), "empty OCR response");
  client.answer = [](const json&) {
    // A response left at its defaults carries no error to report, so the manager supplies its
    // general message.
    protocol::IpcResponse r;
    return r;
  };
  EXPECT_EQ(m.call_ocr(client, json::object(), 1).error().safe_message(), "OCR failed");
}

}  // namespace
}  // namespace orvek::documents
