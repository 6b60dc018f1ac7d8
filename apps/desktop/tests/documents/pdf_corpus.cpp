// The PDF text corpus and its measure (pdf_corpus.h).
#include "pdf_corpus.h"

#include <set>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "crypto/base64.h"
#include "documents/masking_export.h"

namespace orvek::documents::testing::corpus {
namespace fs = std::filesystem;

namespace {

bool is_bidi_control(UChar32 c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      continue;
    }
    icu::UnicodeString(c).toUTF8String(current);
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

fs::path corpus_dir() { return ORVEK_PDF_CORPUS_DIR; }

std::string source_text() { return orvek::testkit::read_file(corpus_dir() / "source.txt"); }

std::vector<std::string> source_words() {
  std::vector<std::string> out;
  for (const std::string& t : tokens(source_text())) {
    std::string c = comparable(t);
    if (!c.empty()) out.push_back(std::move(c));
  }
  return out;
}

fs::path write_masked_pdf(const ScratchDir& dir, const std::string& name, const std::string& text) {
  const nlohmann::json data{{"masked_pages", {{{"page_number", 1}, {"text", text}}}}};
  auto payload = masking_export::build_binary_export("pdf", data, std::nullopt);
  std::string bytes;
  if (payload) bytes = crypto::base64_decode(payload->at("content").get<std::string>()).value_or("");
  return dir.write(name, bytes);
}

std::vector<Producer> producers(const ScratchDir& dir) {
  std::vector<Producer> out;
  for (const char* name : {"pango-amiri", "pango-dejavu", "chromium"}) {
    out.push_back({name, corpus_dir() / (std::string(name) + ".pdf")});
  }
  out.push_back({"masked-export", write_masked_pdf(dir, "masked-export.pdf", source_text())});
  return out;
}

std::string comparable(std::string_view token) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(token.data(), token.size()));
  icu::UnicodeString kept;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (!is_bidi_control(c)) kept.append(c);
  }
  icu::UnicodeString normal = U_SUCCESS(status) ? nfc->normalize(kept, status) : kept;
  while (normal.length() > 0) {
    const UChar32 last = normal.char32At(normal.length() - 1);
    if (!u_ispunct(last)) break;
    normal.truncate(normal.length() - U16_LENGTH(last));
  }
  std::string out;
  normal.toUTF8String(out);
  return out;
}

Score score(std::string_view page_text, const std::vector<std::string>& words) {
  std::set<std::string> have;
  for (const std::string& t : tokens(page_text)) have.insert(comparable(t));
  Score s;
  std::size_t found = 0;
  for (const std::string& w : words) {
    if (have.contains(w)) {
      ++found;
    } else {
      s.missing.push_back(w);
    }
  }
  s.found = words.empty() ? 1.0 : static_cast<double>(found) / static_cast<double>(words.size());
  return s;
}

}  // namespace orvek::documents::testing::corpus
