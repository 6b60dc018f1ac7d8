// A document swapped by another process after its path was checked: for a
// link to a FIFO, a FIFO, a link to /dev/zero or a file grown past the limit,
// every reader (TXT, PDF, DOCX, the import, the in-place export) answers at
// once, within the checked size, and the next document is read as usual.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "documents/docx.h"
#include "documents/manager.h"
#include "documents/masking_export.h"
#include "documents/pdf.h"
#include "documents/txt.h"
#include "fixtures.h"

namespace orvek::documents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScratchDir;

enum class Swap { FifoLink, Fifo, DevZeroLink, Grown };

constexpr std::uint64_t kLimitMb = 1;

// Opens the write end of `fifo` once `after` has passed, so that a reader
// stuck opening or reading it comes back (with nothing) and the test fails
// on its clock instead of hanging.
class Unjammer {
 public:
  Unjammer(fs::path fifo, std::chrono::milliseconds after)
      : thread_([this, fifo = std::move(fifo), after] {
          const auto until = std::chrono::steady_clock::now() + after;
          while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
          while (!done_) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~Unjammer() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Puts the swap in place of `path` (a file that passed its check).
void swap_in(const fs::path& path, Swap how, const fs::path& fifo) {
  switch (how) {
    case Swap::FifoLink:
      fs::remove(path);
      fs::create_symlink(fifo, path);
      return;
    case Swap::Fifo:
      fs::remove(path);
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      return;
    case Swap::DevZeroLink:
      fs::remove(path);
      fs::create_symlink("/dev/zero", path);
      return;
    case Swap::Grown:
      fs::resize_file(path, (kLimitMb << 20) + 1);  // a hole: no disk used
      return;
  }
}

struct Expected {
  Swap swap;
  const char* code;
  std::function<std::string(const std::string& name)> message;  // none: not compared
};

const Expected kCases[] = {
    {Swap::FifoLink, "IO_ERROR", {}},
    {Swap::Fifo, "IO_ERROR", {}},
    {Swap::DevZeroLink, "IO_ERROR", {}},
    {Swap::Grown, "FILE_TOO_LARGE",
     [](const std::string&) { return "file is " + std::to_string((kLimitMb << 20) + 1) + " bytes; limit is 1 MB"; }},
};

const char* name_of(Swap s) {
  switch (s) {
    case Swap::FifoLink:
      return "link to a FIFO";
    case Swap::Fifo:
      return "FIFO";
    case Swap::DevZeroLink:
      return "link to /dev/zero";
    case Swap::Grown:
      return "grown";
  }
  return "";
}

// A good document of each kind the text readers take.
struct Kind {
  const char* extension;
  std::function<void(const fs::path&)> write;
  std::function<std::expected<std::vector<Page>, DocumentError>(const fs::path&)> extract;
};

std::vector<Kind> kinds() {
  return {
      {"txt", [](const fs::path& p) { orvek::testkit::write_file(p, "نص عربي\nplain text"); },
       [](const fs::path& p) { return txt::extract_txt(p, kLimitMb); }},
      {"docx", [](const fs::path& p) { testing::write_docx(p, "<w:p><w:r><w:t>hello</w:t></w:r></w:p>"); },
       [](const fs::path& p) { return docx::extract_docx(p, kLimitMb); }},
      {"pdf", [](const fs::path& p) { testing::write_pdf(p, {{"hello from a PDF"}}); },
       [](const fs::path& p) { return pdf::extract_pdf(p, kLimitMb); }},
  };
}

class SwappedFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0); }
  ScratchDir dir_;
  const fs::path fifo_ = dir_ / "elsewhere.fifo";
};

TEST_F(SwappedFile, EveryReaderAnswersAtOnceAndTheNextFileIsRead) {
  for (const Kind& kind : kinds()) {
    for (const Expected& c : kCases) {
      SCOPED_TRACE(std::string(kind.extension) + ", " + name_of(c.swap));
      const std::string name = std::string("doc.") + kind.extension;
      const fs::path path = dir_ / name;
      kind.write(path);
      swap_in(path, c.swap, fifo_);
      const auto started = std::chrono::steady_clock::now();
      std::expected<std::vector<Page>, DocumentError> pages;
      {
        Unjammer unjam(c.swap == Swap::Fifo ? path : fifo_, 3s);
        pages = kind.extract(path);
      }
      EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
      ASSERT_FALSE(pages);
      EXPECT_EQ(pages.error().code(), c.code) << pages.error().log_text();
      if (c.message) {
        EXPECT_EQ(pages.error().safe_message(), c.message(name));
      }
      fs::remove(path);
    }
    const fs::path good = dir_ / (std::string("good.") + kind.extension);
    kind.write(good);
    auto pages = kind.extract(good);
    ASSERT_TRUE(pages) << kind.extension << ": " << pages.error().log_text();
    EXPECT_FALSE(pages->empty());
  }
}

// The import swaps nothing itself: the sink does, when the extraction step
// begins (after the second path check, before the file is opened).
struct SwappingSink : EventSink {
  void emit(std::string_view event, const ProgressEvent&) override {
    names.emplace_back(event);
    if (event == "document_extracting" && swap) std::exchange(swap, nullptr)();
  }
  std::function<void()> swap;
  std::vector<std::string> names;
};

TEST_F(SwappedFile, TheImportFailsForTheSwappedFileAndServesTheNext) {
  config::OcrConfig no_recognition;
  no_recognition.enabled = false;
  DocumentManager manager(config::DocumentsConfig{kLimitMb, 500, {"txt", "docx", "pdf"}}, no_recognition);
  for (const Kind& kind : kinds()) {
    for (const Swap swap : {Swap::FifoLink, Swap::DevZeroLink, Swap::Grown}) {
      SCOPED_TRACE(std::string(kind.extension) + ", " + name_of(swap));
      const fs::path path = dir_ / (std::string("import.") + kind.extension);
      kind.write(path);
      SwappingSink sink;
      sink.swap = [&] { swap_in(path, swap, fifo_); };
      const auto started = std::chrono::steady_clock::now();
      std::expected<Document, DocumentErrorPayload> doc;
      {
        Unjammer unjam(fifo_, 3s);
        doc = manager.extract_path(path.string(), nullptr, &sink, false);
      }
      EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().error, swap == Swap::Grown ? "FILE_TOO_LARGE" : "IO_ERROR");
      EXPECT_EQ(sink.names.back(), "document_failed");
      fs::remove(path);
      kind.write(path);
      SwappingSink quiet;
      auto next = manager.extract_path(path.string(), nullptr, &quiet, false);
      ASSERT_TRUE(next) << next.error().message;
      fs::remove(path);
    }
  }
}

// With recognition on, a PDF is read once at the start of its hybrid path;
// a file swapped before that read is refused there.
TEST_F(SwappedFile, TheRecognitionPathReadsThePdfOnce) {
  DocumentManager manager(config::DocumentsConfig{kLimitMb, 500, {"pdf"}}, config::OcrConfig{});
  const fs::path path = dir_ / "scan.pdf";
  testing::write_pdf(path, {{"page one"}, {"page two"}});
  const auto metadata = DocumentMetadata::make("scan.pdf", "pdf", fs::file_size(path));
  auto doc = manager.extract_pdf_hybrid(path, metadata, "scan.pdf", nullptr, nullptr, true);
  ASSERT_TRUE(doc) << doc.error().log_text();
  EXPECT_EQ(doc->pages.size(), 2u);
  swap_in(path, Swap::FifoLink, fifo_);
  Unjammer unjam(fifo_, 3s);
  const auto started = std::chrono::steady_clock::now();
  auto swapped = manager.extract_pdf_hybrid(path, metadata, "scan.pdf", nullptr, nullptr, true);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().code(), "IO_ERROR");
}

// The in-place export opens its DOCX source once the same way: a swapped
// source is not edited in place, and the export is rebuilt at once.
TEST_F(SwappedFile, TheInPlaceExportRebuildsForASwappedSource) {
  const nlohmann::json data = {
      {"masked_text", "[PERSON_1] wrote"},
      {"mapping", {{{"original", "Ali"}, {"replacement", "[PERSON_1]"}, {"label", "PERSON"}}}}};
  const fs::path source = dir_ / "letter.docx";
  testing::write_docx(source, "<w:p><w:r><w:t>Ali wrote</w:t></w:r></w:p>");
  auto inplace = masking_export::build_binary_export("docx", data, source);
  ASSERT_TRUE(inplace);
  EXPECT_EQ((*inplace)["mode"], "inplace");
  for (const Swap swap : {Swap::FifoLink, Swap::Fifo, Swap::DevZeroLink}) {
    SCOPED_TRACE(name_of(swap));
    swap_in(source, swap, fifo_);
    const auto started = std::chrono::steady_clock::now();
    std::expected<nlohmann::json, masking_export::ExportError> payload;
    {
      Unjammer unjam(swap == Swap::Fifo ? source : fifo_, 3s);
      payload = masking_export::build_binary_export("docx", data, source);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["mode"], "rebuild");
    fs::remove(source);
    testing::write_docx(source, "<w:p><w:r><w:t>Ali wrote</w:t></w:r></w:p>");
  }
}

}  // namespace
}  // namespace orvek::documents
