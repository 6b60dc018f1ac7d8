// Pages for recognition: inspection, rendering, the scratch folder, and the
// PDFium search's failure paths.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "documents/pdf_ocr.h"
#include "fixtures.h"

namespace orvek::documents::pdf_ocr {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

using orvek::testkit::read_file;

// Writes a PDF whose page 2 is drawn as a scan (second field true), then runs it through both
// halves of the module: inspection, which gathers the text that needs no recognition, and
// rendering, which makes the image for a page that does.
TEST(PdfOcr, InspectionAndRendering) {
  ScratchDir dir;
  const auto pdf = dir.path() / "mixed.pdf";
  testing::write_pdf(pdf, {{"typed  one"}, {"SCAN", true}, {"three"}});
  auto inspection = inspect_pdf_pages(pdf, true);
  ASSERT_TRUE(inspection) << inspection.error().log_text();
  EXPECT_EQ(inspection->page_count, 3u);
  // The scanned page is counted but gives no embedded entry. The list is shorter than the page
  // count, so callers must go by page_number and not by index: index 1 holds page 3.
  ASSERT_EQ(inspection->embedded.size(), 2u);
  EXPECT_EQ(inspection->embedded[0].page_number, 1u);
  // The page was written with two spaces; embedded text comes back with the run folded to one.
  EXPECT_EQ(inspection->embedded[0].text, "typed one");
  EXPECT_EQ(inspection->embedded[1].page_number, 3u);
  // Passing false gives an empty blocks array, not a missing key, and no confidence key appears.
  EXPECT_EQ(to_json(embedded_to_page(inspection->embedded[1], false)).dump(),
            R"({"page_number":3,"text":"three","blocks":[],"source":"text"})");

  // The test doesn't create "out", so rendering has to make the parent folder itself.
  const auto png = dir.path() / "out" / "page-2.png";
  ASSERT_TRUE(render_page_png(pdf, 2, png));
  const std::string bytes = read_file(png);
  ASSERT_GT(bytes.size(), 24u);
  // Reads a big-endian 32-bit number, the byte order PNG uses. Each char goes through uint8_t
  // first: where char is signed, a byte such as 0xED would otherwise widen to a negative value and
  // spoil the higher bytes.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  // In a PNG the signature takes 8 bytes and the IHDR length and type 8 more, so width sits at 16
  // and height at 20. A page 595 points wide gives 892.5, rounded up to 893; 842 points high gives
  // exactly 1263.
  EXPECT_EQ(be32(16), 893u);  // 1.5 pixels per point
  EXPECT_EQ(be32(20), 1263u);
  // Byte 25 is the IHDR colour type: 2 is plain RGB, while 6 would add an alpha channel.
  EXPECT_EQ(bytes[25], 2) << "8-bit RGB without alpha";
  struct stat st {};
  ASSERT_EQ(::stat(png.c_str(), &st), 0);
  // The image shows document content, so only the owner may read or write it. The mask drops the
  // file-type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Page numbers start at 1 here. The target PNG already exists at this point, yet the page number
  // is what gets reported.
  EXPECT_EQ(render_page_png(pdf, 0, png).error().safe_message(), "page_number must be >= 1");
  EXPECT_EQ(render_page_png(pdf, 4, dir.path() / "p4.png").error().safe_message(), "PDF has no page 4");
  // A page tree whose kids name the tree itself: the count promises two
  // pages, the tree leads to one.
  const std::string content = "BT /F1 12 Tf 72 720 Td (text) Tj ET";
  // Objects are numbered from 1 in list order, so "2 0 R" inside the second object points back at
  // itself. Page 2 is within the promised count of 2, so the range check lets it through and the
  // failure must come from reading the page.
  const auto loop = dir.write(
      "loop.pdf", testing::pdf_of_objects(
                      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
                       "/Contents 5 0 R >>",
                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"}));
  auto damaged = render_page_png(loop, 2, dir.path() / "loop.png");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().safe_message(),
            "PDF render failed: page 2 cannot be read: the document's page tree is damaged");
  const auto bad = dir.write("bad.pdf", "not a pdf");
  auto broken = inspect_pdf_pages(bad, true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code(), "INVALID_DOCUMENT");
  // Only the prefix is compared, since the rest is the PDF library's own wording.
  EXPECT_TRUE(broken.error().safe_message().starts_with("cannot open PDF: ")) << broken.error().safe_message();
}

TEST(PdfOcr, MapOpenErrors) {
  // The mapping works on the library's error text: wording about a password or a security scheme
  // becomes PASSWORD_REQUIRED, and other text is passed on behind a fixed prefix.
  EXPECT_EQ(map_pdfium_open("Password required or incorrect password").code(), "PASSWORD_REQUIRED");
  EXPECT_EQ(map_pdfium_open("unsupported security scheme (ENCRYPTED)").code(), "PASSWORD_REQUIRED");
  const auto other = map_pdfium_open("file not in PDF format or corrupted");
  EXPECT_EQ(other.code(), "INVALID_DOCUMENT");
  EXPECT_EQ(other.safe_message(), "cannot open PDF: file not in PDF format or corrupted");
}

TEST(PdfOcr, ScratchFolderIsPrivateFreshAndRemoved) {
  // Declared outside the block so that the path can still be checked after both guards are gone.
  fs::path kept;
  {
    auto dir = make_ocr_temp_dir();
    ASSERT_TRUE(dir);
    kept = dir->path();
    EXPECT_TRUE(kept.filename().string().starts_with("ORVEK-ocr-"));
    // The prefix has 10 characters, and 36 is the length of a hyphenated UUID.
    EXPECT_EQ(kept.filename().string().size(), 10u + 36u);
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Puts a file in the folder, so removal has to delete contents too; removing an empty
    // directory would not be enough. The temporary stream closes at the end of this statement.
    std::ofstream(kept / "page-1.png") << "x";
    // The move hands over the same path, and the folder must be gone once the block ends.
    TempDirGuard moved(std::move(*dir));
    EXPECT_EQ(moved.path(), kept);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(PdfiumBinding, FailuresNameWhatWasMissing) {
  ScratchDir dir;
  // bind_at accepts a folder or a file. Given a folder without the library, the failure names the
  // file it looked for.
  auto empty_dir = bind_at(dir.path());
  EXPECT_EQ(empty_dir.kind, PdfiumState::Kind::Failed);
  EXPECT_NE(empty_dir.failure.find("libpdfium.so"), std::string::npos) << empty_dir.failure;
  // A real shared library that is not PDFium.
  const fs::path libz = "/lib/x86_64-linux-gnu/libz.so.1";
  // The path holds only on some Linux systems, so elsewhere this check is skipped. Where it
  // exists, the library loads but fails on the first PDFium symbol looked up.
  if (fs::exists(libz)) {
    auto wrong = bind_at(libz);
    EXPECT_EQ(wrong.kind, PdfiumState::Kind::Failed);
    EXPECT_NE(wrong.failure.find("lacks the PDFium function FPDF_InitLibrary"), std::string::npos) << wrong.failure;
  }
  // Here the file name is right but the content can't be loaded, so the name alone must not count
  // as success.
  auto junk = bind_at(dir.write("libpdfium.so", "not an ELF file"));
  EXPECT_EQ(junk.kind, PdfiumState::Kind::Failed);
}

// The process-wide search runs once per process: each case runs in a child.
TEST(PdfiumBindingDeathTest, SetVariableThatFailsIsFinal) {
  ScratchDir dir;
  const auto pdf = dir.path() / "scan.pdf";
  testing::write_pdf(pdf, {{"X", true}});
  // The child reports through its exit code alone, so all conditions are folded into one bool. The
  // folder named holds no library: the state is Failed, a second call returns the same object, and
  // both inspection and rendering refuse with OCR_ENGINE_NOT_FOUND. Falling back to poppler is
  // left to the Absent state, tested last.
  EXPECT_EXIT(
      {
        ::setenv("ORVEK_PDFIUM_PATH", ("  " + dir.path().string() + " ").c_str(), 1);
        const PdfiumState& s = bind_pdfium_once();
        auto r = inspect_pdf_pages(pdf, true);
        const bool ok = s.kind == PdfiumState::Kind::Failed && &s == &bind_pdfium_once() && !r &&
                        r.error().code() == "OCR_ENGINE_NOT_FOUND" && r.error().safe_message() == s.failure &&
                        render_page_png(pdf, 1, dir.path() / "p.png").error().code() == "OCR_ENGINE_NOT_FOUND";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The second variable is just as final when its path is missing. ORVEK_PDFIUM_PATH is cleared
  // first so that a value inherited from the developer's shell can't decide the outcome.
  EXPECT_EXIT(
      {
        ::unsetenv("ORVEK_PDFIUM_PATH");
        ::setenv("PDFIUM_LIB_PATH", (dir.path() / "missing.so").c_str(), 1);
        std::exit(bind_pdfium_once().kind == PdfiumState::Kind::Failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Nothing set and nothing found: poppler renders.
  EXPECT_EXIT(
      {
        ::unsetenv("ORVEK_PDFIUM_PATH");
        ::setenv("PDFIUM_LIB_PATH", "   ", 1);  // blank counts as unset
        ::setenv("ORVEK_PDFIUM_NO_DOWNLOAD", "1", 1);
        ::setenv("ORVEK_PDFIUM_CACHE_DIR", dir.path().c_str(), 1);
        const PdfiumState& s = bind_pdfium_once();
        const bool ok = s.kind == PdfiumState::Kind::Absent &&
                        s.failure.starts_with(
                            "Pdfium library not found (set ORVEK_PDFIUM_PATH or place lib beside the binary): ") &&
                        render_page_png(pdf, 1, dir.path() / "p.png").has_value();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvek::documents::pdf_ocr
