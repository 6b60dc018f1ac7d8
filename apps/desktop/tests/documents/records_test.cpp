// Document records, their JSON form, error payloads and normalize_text.
#include <regex>
#include <system_error>

#include <gtest/gtest.h>

#include "documents/errors.h"
#include "documents/metadata.h"

namespace orvek::documents {
namespace {

// In the first row the leading spaces go, tab and space become one space, one space stays before
// the break, three CRLF pairs become one newline, and the NUL vanishes without leaving a gap of
// its own.
TEST(NormalizeText, FoldsSpacesBreaksAndControls) {
  // Literals are split after a hex escape when the next letter is also a hex digit: "\xA0b" would
  // be read as one longer escape. The NUL is appended as a char because a string built from a
  // plain literal would stop there.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {std::string("  one\t\t two  \r\n\r\n\r\nthree") + '\0' + " four ", "one two \nthree four"},
      {"a \nb", "a \nb"},   // the space before a break stays
      {"a\n   b", "a\nb"},  // spaces after a break go
      {"a\xC2\xA0"
       "b",
       "a b"},  // no-break space
      {"a\xE2\x80\xA8"
       "b",
       "a b"},  // line separator folds like a space
      {"a\xC2\x85"
       "b",
       "a b"},                               // next line, too
      {" \t\r\n\x01\x7f \xE3\x80\x80", ""},  // only white space and controls
      {"a\xE2\x80\x8B"
       "b\xEF\xBB\xBF",
       "a\xE2\x80\x8B"
       "b\xEF\xBB\xBF"},                 // ZWSP, BOM stay
      {"e\xCC\x81", "\xC3\xA9"},         // NFC composes
      {"\xEF\xAC\x81", "\xEF\xAC\x81"},  // ligature fi untouched (no NFKC)
      {"a\r\rb", "a\nb"},
      {"x\x01 \x01y", "x y"},  // a dropped control keeps the flag
      {"\xD8\xA7\xD9\x84\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85  \xD8\xB9",
       "\xD8\xA7\xD9\x84\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xB9"},
      {"bad\xFF"
       "byte",
       "bad\xEF\xBF\xBD"
       "byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_text(c.in), c.out) << c.in;
}

TEST(Records, PagesMetadataAndDocumentJson) {
  // Confidence and blocks are left out of the JSON when unset, not written as null.
  EXPECT_EQ(to_json(Page::text_only(3, "abc")).dump(), R"({"page_number":3,"text":"abc","source":"text"})");

  Page ocr;
  ocr.page_number = 2;
  ocr.text = "t";
  // 0.95f widened to double is about 0.949999988. The expected JSON has 0.95 and 0.1, so the
  // writer must shorten floats to their own precision; the box values 1.5, 2.0, 3.25 and 4.0 are
  // exact either way.
  ocr.confidence = 0.95f;
  ocr.blocks = std::vector<TextBlock>{{"t", 0.1f, {1.5f, 2.0f, 3.25f, 4.0f}}};
  ocr.source = "ocr";
  EXPECT_EQ(to_json(ocr).dump(),
            R"({"page_number":2,"text":"t","confidence":0.95,"blocks":[{"text":"t","confidence":0.1,)"
            R"("bbox":[1.5,2.0,3.25,4.0]}],"source":"ocr"})");

  auto meta = DocumentMetadata::make("r.txt", "txt", 12);
  // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(
      std::regex_match(meta.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Time is in UTC with whole seconds, marked by the closing Z.
  EXPECT_TRUE(std::regex_match(meta.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << meta.created_at;
  // The same arguments give a new id on each call, so an id can't be used to spot a repeated
  // import.
  EXPECT_NE(meta.id, DocumentMetadata::make("r.txt", "txt", 12).id);
  auto j = to_json(meta);
  // The page count is 0 until a document is built from the metadata.
  EXPECT_EQ(j["pages"], 0);
  // Keys must come out in the order they were added. A JSON object sorted by name would start with
  // created_at and fail here.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "filename", "extension", "size_bytes", "created_at", "pages"}));

  // The pages are numbered 1 and 4, and the count becomes 2: it is the number of pages held, not
  // the highest page number. The document takes its id from the metadata, so the two can't differ
  // after this call.
  auto doc = Document::from_pages(meta, {Page::text_only(1, "a"), Page::text_only(4, "b")});
  EXPECT_EQ(doc.metadata.pages, 2u);
  EXPECT_EQ(doc.document_id, meta.id);
  const auto dj = to_json(doc);
  EXPECT_EQ(dj.begin().key(), "document_id");
  EXPECT_EQ(dj["metadata"]["pages"], 2);
  EXPECT_EQ(dj["pages"][1]["page_number"], 4);
}

TEST(Records, ProgressEventLeavesAbsentKeysOut) {
  // The fields are filled by position, so inserting a new one in the struct would shift these
  // values. The sixth is written as "error" and the seventh as "filename".
  ProgressEvent e{5, "loading", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "a.txt"};
  EXPECT_EQ(to_json(e).dump(), R"({"progress":5,"stage":"loading","filename":"a.txt"})");
  // A progress of 0 is still written; only empty optionals drop their key.
  ProgressEvent f{0, "failed", std::nullopt, std::nullopt, std::nullopt, "CANCELLED", std::nullopt};
  EXPECT_EQ(to_json(f).dump(), R"({"progress":0,"stage":"failed","error":"CANCELLED"})");
}

TEST(DocumentErrors, CodesAndSafeMessages) {
  // Most kinds pass their text through to the user. PasswordRequired ignores it and uses a fixed
  // sentence, while io and internal replace it with a general one, so a system message or a path
  // such as /home/u/x stays out of the payload.
  struct Case {
    DocumentError error;
    const char* code;
    const char* message;
  } cases[] = {
      {DocumentError::make(DocumentErrorKind::UnsupportedFormat, "u"), "UNSUPPORTED_FORMAT", "u"},
      {DocumentError::make(DocumentErrorKind::InvalidDocument, "i"), "INVALID_DOCUMENT", "i"},
      {DocumentError::make(DocumentErrorKind::PasswordRequired, "ignored"), "PASSWORD_REQUIRED",
       "This PDF is password-protected. Remove the password outside ORVEK, then re-import."},
      {DocumentError::make(DocumentErrorKind::NoTextFound, "n"), "NO_TEXT_FOUND", "n"},
      {DocumentError::make(DocumentErrorKind::FileTooLarge, "f"), "FILE_TOO_LARGE", "f"},
      {DocumentError::make(DocumentErrorKind::FileNotFound, "a.pdf"), "FILE_NOT_FOUND", "a.pdf"},
      {DocumentError::make(DocumentErrorKind::PermissionDenied, "p"), "PERMISSION_DENIED", "p"},
      {DocumentError::cancelled(), "CANCELLED", "Extraction cancelled"},
      {DocumentError::make(DocumentErrorKind::OcrDisabled, "d"), "OCR_DISABLED", "d"},
      {DocumentError::make(DocumentErrorKind::OcrEngineNotFound, "e"), "OCR_ENGINE_NOT_FOUND", "e"},
      {DocumentError::make(DocumentErrorKind::InvalidImage, "m"), "INVALID_IMAGE", "m"},
      {DocumentError::make(DocumentErrorKind::OcrFailed, "o"), "OCR_FAILED", "o"},
      {DocumentError::io(std::make_error_code(std::errc::no_such_device)), "IO_ERROR", "Could not read the file"},
      {DocumentError::internal({"while reading", "secret /home/u/x"}), "INTERNAL_ERROR", "An internal error occurred"},
  };
  for (const auto& c : cases) {
    const auto p = DocumentErrorPayload::from(c.error);
    EXPECT_EQ(p.error, c.code);
    EXPECT_EQ(p.message, c.message);
    // The expected JSON is joined by hand, so messages in the table must not contain quotes,
    // backslashes or other characters that JSON escapes.
    EXPECT_EQ(p.to_json().dump(), std::string(R"({"error":")") + c.code + R"(","message":")" + c.message + "\"}");
  }
  EXPECT_EQ(std::string(kPasswordRequiredText).size(), 82u);
  // The system's reason, hidden from the payload, must survive in the log text; otherwise a read
  // failure couldn't be traced.
  EXPECT_NE(DocumentError::io(std::make_error_code(std::errc::no_such_device)).log_text().find("No such device"),
            std::string::npos);
}

}  // namespace
}  // namespace orvek::documents
