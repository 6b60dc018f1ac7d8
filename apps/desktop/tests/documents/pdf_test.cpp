// PDF text import: text layers, scans, encryption, damaged files.

#include <gtest/gtest.h>

#include "documents/pdf.h"
#include "fixtures.h"
#include "pdf_pages.h"

namespace orvek::documents::pdf {
namespace {

using testing::PdfPageSpec;
using testing::ScratchDir;

using orvek::testkit::read_file;

// Extraction returns only pages that have text, each with its number in the file, so page 3
// arrives at index 1.
TEST(ExtractPdf, TextPagesInOrderAndScansFound) {
  ScratchDir dir;
  const auto text = dir.path() / "text.pdf";
  testing::write_pdf(text, {{"Name: Sara Alotaibi\nID 1012345678"}, {"", false}, {"Third page"}});
  auto pages = extract_pdf(text);
  ASSERT_TRUE(pages) << pages.error().log_text();
  ASSERT_EQ(pages->size(), 2u);  // the blank page yields none but keeps its number
  EXPECT_EQ((*pages)[0].page_number, 1u);
  EXPECT_EQ((*pages)[0].text, "Name: Sara Alotaibi\nID 1012345678");
  EXPECT_EQ((*pages)[1].page_number, 3u);
  EXPECT_EQ((*pages)[1].text, "Third page");
  EXPECT_EQ((*pages)[1].source, "text");
  // The page count includes the blank page, so it may exceed the number of extracted pages.
  EXPECT_EQ(pdf_page_count(text), 3u);

  const auto scan = dir.path() / "scan.pdf";
  // The words are painted as a scan and not stored as text. A file without text on any page is an
  // error, not an empty list, which lets a caller tell it apart and offer recognition.
  testing::write_pdf(scan, {{"SCANNED WORDS", true}});
  auto none = extract_pdf(scan);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code(), "NO_TEXT_FOUND");
  EXPECT_EQ(none.error().safe_message(), "PDF contained no extractable text (may be scanned)");
}

TEST(ExtractPdf, EncryptionWithAndWithoutAUserPassword) {
  ScratchDir dir;
  const auto plain = dir.path() / "plain.pdf";
  testing::write_pdf(plain, {{"secret text"}});
  // With an empty user password, common viewers open the file without asking. It is still
  // encrypted, and the import refuses it the same way as one with a real password.
  for (const std::string password : {"", "user-pw"}) {
    const auto locked = dir.path() / ("locked-" + password + ".pdf");
    ASSERT_TRUE(testing::encrypt_pdf(plain, locked, password)) << "qpdf is needed for this test";
    auto r = extract_pdf(locked);
    ASSERT_FALSE(r) << "password '" << password << "'";
    EXPECT_EQ(r.error().code(), "PASSWORD_REQUIRED");
    EXPECT_EQ(r.error().safe_message(), kPasswordRequiredText);
    // The path-based check and the byte-based check must agree with what extract_pdf reports.
    EXPECT_EQ(reject_if_encrypted(locked).error().code(), "PASSWORD_REQUIRED");
    EXPECT_TRUE(pdf_looks_encrypted(read_file(locked)));
  }
  EXPECT_TRUE(reject_if_encrypted(plain));
  EXPECT_FALSE(pdf_looks_encrypted(read_file(plain)));
  // A missing file is reported as a read failure and not mistaken for an encrypted or a plain one.
  EXPECT_EQ(reject_if_encrypted(dir.path() / "gone.pdf").error().code(), "IO_ERROR");
}

TEST(ExtractPdf, DamagedFiles) {
  ScratchDir dir;
  const auto good = dir.path() / "good.pdf";
  testing::write_pdf(good, {{"hello"}});
  // A null message means that only the code is compared. The "named.pdf" row is unreadable as a
  // PDF, but its bytes mention /Encrypt, and that is enough for PASSWORD_REQUIRED instead of
  // INVALID_DOCUMENT.
  struct Case {
    const char* name;
    std::string bytes;
    const char* code;
    const char* message;
  } cases[] = {
      {"garbage.pdf", "this is not a PDF at all", "INVALID_DOCUMENT", "PDF could not be read"},
      {"header.pdf", read_file(good).substr(0, 20), "INVALID_DOCUMENT", "PDF could not be read"},
      {"named.pdf", "%PDF-1.4 garbage /Encrypt 5 0 R", "PASSWORD_REQUIRED", nullptr},
      {"empty.pdf", "", "INVALID_DOCUMENT", "PDF could not be read"},
  };
  for (const auto& c : cases) {
    const auto p = dir.write(c.name, c.bytes);
    auto r = extract_pdf(p);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code(), c.code) << c.name;
    if (c.message) {
      EXPECT_EQ(r.error().safe_message(), c.message) << c.name;
    }
    // Counting has no error result: damaged, empty and missing files all give 1. A count of 1
    // therefore doesn't prove that the file can be read.
    EXPECT_EQ(pdf_page_count(p), 1u) << c.name;
  }
  EXPECT_EQ(pdf_page_count(dir.path() / "missing.pdf"), 1u);
  EXPECT_EQ(extract_pdf(dir.path() / "missing.pdf").error().code(), "IO_ERROR");
}

TEST(PageLayer, RendersPagesToRgbAndPng) {
  ScratchDir dir;
  const auto pdf = dir.path() / "r.pdf";
  testing::write_pdf(pdf, {{"BLACK TEXT ON WHITE"}});
  auto doc = PageLayer::open_file(pdf);
  ASSERT_TRUE(doc);
  // The index starts at 0 in this layer, unlike the page_number values above, and 1.5 is pixels
  // per point.
  auto rgb = (*doc)->render_rgb(0, 1.5);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->width, 893u);  // 595 pt * 1.5, rounded up by the renderer
  EXPECT_EQ(rgb->height, 1263u);
  // Pixels are packed as three bytes, so a step of 3 reads the first channel of each one. Values
  // under 64 count as dark; more than 100 of them show that text was really painted and the page
  // isn't just white.
  std::size_t dark = 0;
  for (std::size_t i = 0; i < rgb->pixels.size(); i += 3) dark += rgb->pixels[i] < 64;
  EXPECT_GT(dark, 100u);
  EXPECT_EQ(rgb->pixels[0], 255);  // white paper
  // The document has one page, so index 5 must give an error result.
  EXPECT_FALSE((*doc)->render_rgb(5, 1.5));

  const auto png = dir.path() / "p.png";
  ASSERT_TRUE(write_png(png, *rgb));
  const std::string bytes = read_file(png);
  // The signature (8 bytes) and the whole IHDR chunk (4 + 4 + 13 + 4 = 25) make 33, so a file with
  // image data must be longer.
  ASSERT_GT(bytes.size(), 33u);
  // The first signature byte is 0x89, which is why the letters start at offset 1.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_FALSE(write_png(png, *rgb)) << "an existing file is never overwritten";
  // The link points to a file that doesn't exist. A writer that followed it would create
  // elsewhere.png, so the last check looks for exactly that file.
  std::filesystem::create_symlink(dir.path() / "elsewhere.png", dir.path() / "link.png");
  EXPECT_FALSE(write_png(dir.path() / "link.png", *rgb));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.png"));
}

}  // namespace
}  // namespace orvek::documents::pdf
