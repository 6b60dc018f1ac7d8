// The import flow end to end with the real `zorvin` recognising rendered
// pages: a scanned PDF, a mixed PDF and an image.
#include <gtest/gtest.h>

#include "documents/manager.h"
#include "documents/worker_recognition.h"
#include "fixtures.h"
#include "runtime/runtime.h"
#include "worker/worker.h"
#include "zorvin_worker.h"

namespace orvek::documents {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Runs imports against a real recognition process instead of a scripted one. The fixture starts
// the process once its model folder is ready and hands it to the import through this starter,
// which returns the same client on each call and notes the engine flag it was asked with. The last
// test leaves the starter out and connects a WorkerClient to the process's pipes itself. Pages
// come from write_pdf, and the tests are skipped when the models cannot be set up.
struct Started : WorkerStarter {
  std::expected<std::shared_ptr<RecognitionClient>, std::string> start_recognition_worker(bool native) override {
    natives.push_back(native);
    return client;
  }
  std::shared_ptr<RecognitionClient> client;
  std::vector<bool> natives;
};

class RealZorvin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The models must be in place before the worker starts, since it is given their folder through
    // its environment. A machine without them skips the test rather than failing it.
    if (!testing::make_ocr_models_dir(dir_.path() / "models")) GTEST_SKIP() << "recognition networks missing";
    worker_ = std::make_shared<testing::ZorvinWorker>(
        ZORVIN_BINARY, std::vector<std::pair<std::string, std::string>>{
                           {"ORVEK_MODELS__DIRECTORY", (dir_.path() / "models").string()}});
    ASSERT_TRUE(worker_->running());
    starter_.client = worker_;
  }
  // Declared first and so destroyed last: the model folder outlives the fixture's hold on the
  // worker that uses it.
  ScratchDir dir_;
  std::shared_ptr<testing::ZorvinWorker> worker_;
  Started starter_;
  DocumentManager manager_{config::DocumentsConfig{}, config::OcrConfig{}};
};

TEST_F(RealZorvin, ScannedAndMixedPdfsAreRecognised) {
  const auto scan = dir_.path() / "scan.pdf";
  // `true` paints the text as an image, so the words can reach the result only through
  // recognition.
  testing::write_pdf(scan, {{"INVOICE 2026\nRIYADH OFFICE", true}});
  auto doc = manager::import_document(manager_, scan.string(), nullptr, starter_, true);
  ASSERT_TRUE(doc) << doc.error().error << ": " << doc.error().message;
  // One import asks for a worker once, and passes its last argument on as the flag.
  EXPECT_EQ(starter_.natives, std::vector<bool>{true});
  ASSERT_EQ(doc->pages.size(), 1u);
  EXPECT_EQ(doc->pages[0].source, "ocr");
  // Looks for single words, not the whole text, so that spacing and line breaks chosen by the
  // recogniser do not matter.
  EXPECT_NE(doc->pages[0].text.find("RIYADH"), std::string::npos) << doc->pages[0].text;
  EXPECT_NE(doc->pages[0].text.find("2026"), std::string::npos) << doc->pages[0].text;
  ASSERT_TRUE(doc->pages[0].blocks);
  EXPECT_FALSE(doc->pages[0].blocks->empty());
  EXPECT_TRUE(doc->pages[0].confidence);

  const auto mixed = dir_.path() / "mixed.pdf";
  // The first page has a text layer and must keep it; only the second depends on the recogniser.
  // Both end up in one document under their own page numbers.
  testing::write_pdf(mixed, {{"typed page"}, {"SECOND PAGE SCANNED TEXT", true}});
  auto both = manager::import_document(manager_, mixed.string(), nullptr, starter_, true);
  ASSERT_TRUE(both) << both.error().message;
  ASSERT_EQ(both->pages.size(), 2u);
  EXPECT_EQ(both->pages[0].source, "text");
  EXPECT_EQ(both->pages[1].page_number, 2u);
  EXPECT_NE(both->pages[1].text.find("TEXT"), std::string::npos) << both->pages[1].text;
}

TEST_F(RealZorvin, BlankPagesAndUndecodableImage) {
  // A blank first page, as some producers write before a document's text,
  // is an empty page of the import.
  const auto leading = dir_.path() / "leading-blank.pdf";
  // An empty text drawn as a scan is a plain white image: a page with no text layer and nothing to
  // recognise.
  testing::write_pdf(leading, {{"", true}, {"typed contract text"}});
  auto doc = manager::import_document(manager_, leading.string(), nullptr, starter_, true);
  ASSERT_TRUE(doc) << doc.error().error << ": " << doc.error().message;
  ASSERT_EQ(doc->pages.size(), 2u);
  EXPECT_EQ(doc->pages[0].source, "ocr");
  EXPECT_EQ(doc->pages[0].text, "");
  EXPECT_EQ(doc->pages[1].text, "typed contract text");

  const auto blank = dir_.path() / "blank.pdf";
  // The same blank page that is accepted beside a typed one is an error when no page of the
  // document has any text.
  testing::write_pdf(blank, {{"", true}, {"", true}});
  auto none = manager::import_document(manager_, blank.string(), nullptr, starter_, true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().error, "NO_TEXT_FOUND");
  EXPECT_EQ(none.error().message, "OCR produced no extractable text");

  // The extension sends the file down the image road; its bytes then fail to decode in the worker.
  const auto png = dir_.write("broken.png", "not an image");
  auto bad = manager::import_document(manager_, png.string(), nullptr, starter_, true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().error, "INVALID_IMAGE");
  // The worker names the whole path; the import passes on its last component only.
  EXPECT_TRUE(bad.error().message.starts_with("decode broken.png: ")) << bad.error().message;
  // The scratch folder's path must not show up anywhere in the message, not just be missing from
  // its start.
  EXPECT_EQ(bad.error().message.find(dir_.path().string()), std::string::npos) << bad.error().message;
}

// The same import through the application's own worker client.
TEST(RealZorvinClient, ScannedPdfThroughWorkerClient) {
  ScratchDir dir;
  if (!testing::make_ocr_models_dir(dir.path() / "models")) GTEST_SKIP() << "recognition networks missing";
  runtime::Runtime rt(2);
  runtime::Command cmd(ZORVIN_BINARY);
  cmd.set_env("ORVEK_MODELS__DIRECTORY", (dir.path() / "models").string())
      .stdio(runtime::Stdio::Piped, runtime::Stdio::Piped, runtime::Stdio::Null)
      .kill_when_dropped();
  auto child = runtime::Child::spawn(cmd, rt.executor());
  ASSERT_TRUE(child);
  auto worker =
      worker::WorkerClient::new_named(rt.executor(), std::move(*child->take_stdin()), std::move(*child->take_stdout()),
                                      30, "1.0", worker::new_stderr_buffer(), "sidecar");
  WorkerRecognitionClient client(worker, rt);
  const auto scan = dir.path() / "scan.pdf";
  testing::write_pdf(scan, {{"RIYADH BRANCH 2026", true}});
  DocumentManager manager{config::DocumentsConfig{}, config::OcrConfig{}};
  // Calls the manager directly with a ready client: no starter takes part, and a null sink means
  // no events are wanted.
  auto doc = manager.extract_path(scan.string(), &client, nullptr, true);
  ASSERT_TRUE(doc) << doc.error().error << ": " << doc.error().message;
  EXPECT_NE(doc->pages[0].text.find("RIYADH"), std::string::npos) << doc->pages[0].text;
}

}  // namespace
}  // namespace orvek::documents
