// Plain-text import. Tested by tests/documents/txt_test.cpp.
#include "documents/txt.h"

#include <algorithm>
#include <memory>

#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>

#include "orvek/protocol/protocol.h"
#include "read_errors.h"

namespace orvek::documents::txt {
namespace {

struct DetectorDeleter {
  void operator()(uchardet_t d) const { uchardet_delete(d); }
};
struct ConverterDeleter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// UTF-16 without a byte-order mark: content of even length whose first KiB
// has almost only 0x00 or 0x06 (the Latin and Arabic blocks) in the high
// byte of each unit, the low bytes not mostly zero (that is binary, not
// text), and that decodes whole without an unpaired surrogate. Little
// endian first when both would fit.
constexpr std::size_t kUtf16Window = 1024;
constexpr double kUtf16HighShare = 0.95;

const char* utf16_without_bom(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return nullptr;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t window = std::min(bytes.size(), kUtf16Window);
  std::size_t high[2] = {0, 0};  // units whose byte at even / odd positions is 0x00 or 0x06
  std::size_t zero[2] = {0, 0};
  for (std::size_t i = 0; i < window; ++i) {
    high[i % 2] += s[i] == 0x00 || s[i] == 0x06;
    zero[i % 2] += s[i] == 0x00;
  }
  const double units = static_cast<double>(window / 2);
  for (const bool little : {true, false}) {
    const std::size_t hi = little ? 1 : 0;
    if (static_cast<double>(high[hi]) < kUtf16HighShare * units) continue;
    if (static_cast<double>(zero[1 - hi]) >= 0.5 * units) continue;
    bool paired = true;
    for (std::size_t i = 0; i + 1 < bytes.size() && paired; i += 2) {
      const unsigned unit = little ? (s[i] | (s[i + 1] << 8)) : ((s[i] << 8) | s[i + 1]);
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        paired = false;
      } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        const std::size_t j = i + 2;
        const unsigned next = j + 1 < bytes.size() ? (little ? (s[j] | (s[j + 1] << 8)) : ((s[j] << 8) | s[j + 1])) : 0;
        paired = next >= 0xDC00 && next <= 0xDFFF;
        i += 2;
      }
    }
    if (paired) return little ? "UTF-16LE" : "UTF-16BE";
  }
  return nullptr;
}

// Well-formed UTF-8 is taken as UTF-8 at once (it is the detector's answer
// for such content, at a fraction of the cost); anything else goes to
// uchardet whole.
std::string detect_charset(std::string_view bytes) {
  if (const char* utf16 = utf16_without_bom(bytes)) return utf16;
  if (orvek::text::is_valid_utf8(bytes)) return "UTF-8";
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDeleter> det(uchardet_new());
  if (!det) return "UTF-8";
  if (uchardet_handle_data(det.get(), bytes.data(), bytes.size()) != 0) return "UTF-8";
  uchardet_data_end(det.get());
  const char* name = uchardet_get_charset(det.get());
  if (name == nullptr || *name == '\0') return "UTF-8";  // nothing to tell: ASCII or empty
  return name;
}

// Decodes with an ICU converter, U+FFFD for malformed input (ICU's default
// substitution for Unicode targets).
std::string decode_with(std::string_view bytes, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterDeleter> conv(ucnv_open(charset, &status));
  if (U_FAILURE(status) || !conv) return orvek::text::to_valid_utf8(bytes);
  status = U_ZERO_ERROR;
  ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  status = U_ZERO_ERROR;
  UErrorCode utf8_status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterDeleter> utf8(ucnv_open("UTF-8", &utf8_status));
  if (U_FAILURE(utf8_status) || !utf8) return orvek::text::to_valid_utf8(bytes);
  std::string out(bytes.size() * 3 + 16, '\0');
  char* target = out.data();
  const char* source = bytes.data();
  ucnv_convertEx(utf8.get(), conv.get(), &target, out.data() + out.size(), &source, bytes.data() + bytes.size(),
                 nullptr, nullptr, nullptr, nullptr, true, true, &status);
  if (U_FAILURE(status)) return orvek::text::to_valid_utf8(bytes);
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

// More well-formed multi-byte sequences than bytes that fit none.
bool looks_like_utf8(std::string_view bytes) {
  std::size_t sequences = 0;
  std::size_t invalid = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = s[i] >= 0xF5 ? 0 : s[i] >= 0xF0 ? 4 : s[i] >= 0xE0 ? 3 : s[i] >= 0xC2 ? 2 : 0;
    if (len != 0 && i + len <= n && orvek::text::is_valid_utf8(bytes.substr(i, len))) {
      ++sequences;
      i += len;
    } else {
      ++invalid;
      ++i;
    }
  }
  return sequences > invalid;
}

}  // namespace

std::string decode_text(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return orvek::text::to_valid_utf8(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return decode_with(bytes.substr(2), "UTF-16LE");
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return decode_with(bytes.substr(2), "UTF-16BE");
  if (orvek::text::is_valid_utf8(bytes) && utf16_without_bom(bytes) == nullptr) return std::string(bytes);
  // A valid UTF-8 guess is decoded without a converter pass. Text that is
  // mostly well-formed UTF-8 stays UTF-8 even when a stray byte made the
  // detector guess otherwise: legacy encodings almost never form
  // multi-byte UTF-8 sequences by chance.
  std::string charset = detect_charset(bytes);
  if (charset != "UTF-8" && charset != "ASCII" && !charset.starts_with("UTF-16") && looks_like_utf8(bytes)) {
    charset = "UTF-8";
  }
  if (charset == "UTF-8" || charset == "ASCII") return orvek::text::to_valid_utf8(bytes);
  return decode_with(bytes, charset.c_str());
}

std::vector<Page> pages_from_text(std::string_view text) {
  std::vector<Page> pages;
  std::uint32_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t ff = text.find('\f', start);
    const std::string_view part = text.substr(start, ff == std::string_view::npos ? text.size() - start : ff - start);
    ++index;
    std::string normalised = normalize_text(part);
    if (!normalised.empty()) pages.push_back(Page::text_only(index, std::move(normalised)));
    if (ff == std::string_view::npos) break;
    start = ff + 1;
  }
  return pages;
}

std::expected<std::vector<Page>, DocumentError> extract_txt(const std::filesystem::path& path,
                                                            std::uint64_t max_size_mb) {
  auto bytes = utils::read_whole_file(path, utils::SizeLimit::mebibytes(max_size_mb));
  if (!bytes) return std::unexpected(detail::document_error(bytes.error(), "permission denied reading text file"));
  // Well-formed UTF-8 without a mark is used as read, without a copy.
  const bool plain_utf8 = !std::string_view(*bytes).starts_with("\xEF\xBB\xBF") && orvek::text::is_valid_utf8(*bytes) &&
                          utf16_without_bom(*bytes) == nullptr;
  const std::string text = plain_utf8 ? std::move(*bytes) : decode_text(*bytes);
  auto pages = pages_from_text(text);
  if (pages.empty()) {
    return std::unexpected(DocumentError::make(DocumentErrorKind::NoTextFound, "TXT file contained no text"));
  }
  return pages;
}

}  // namespace orvek::documents::txt
