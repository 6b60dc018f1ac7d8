// normalize_text: NFC, then one pass that folds white space and line breaks
// and drops control characters. Tested by tests/documents/records_test.cpp.
#include <string>
#include <string_view>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include "documents/metadata.h"
#include "orvek/protocol/protocol.h"

namespace orvek::documents {
namespace {

// The Unicode White_Space property, line feed and carriage return excluded
// (the walk handles those first).
bool is_white_space(UChar32 c) {
  switch (c) {
    case 0x09:
    case 0x0B:
    case 0x0C:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string to_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace

std::string normalize_text(std::string_view input) {
  std::string valid;
  if (!protocol::is_valid_utf8(input)) {
    valid = protocol::to_valid_utf8(input);
    input = valid;
  }
  const std::string nfc = to_nfc(input);
  std::string out;
  out.reserve(nfc.size());
  bool inserted_space = false;
  const auto* s = reinterpret_cast<const uint8_t*>(nfc.data());
  const auto length = static_cast<int32_t>(nfc.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c == 0x0A || c == 0x0D) {
      inserted_space = false;
      if (!out.empty() && out.back() != '\n') out += '\n';
    } else if (is_white_space(c)) {
      if (inserted_space) continue;
      if (out.empty() || out.back() == '\n') continue;
      out += ' ';
      inserted_space = true;
    } else if (is_control(c)) {
      continue;
    } else {
      out.append(nfc, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
      inserted_space = false;
    }
  }
  // Only ' ' and '\n' can stand at the ends now.
  const auto first = out.find_first_not_of(" \n");
  if (first == std::string::npos) return {};
  const auto last = out.find_last_not_of(" \n");
  return out.substr(first, last - first + 1);
}

}  // namespace orvek::documents
