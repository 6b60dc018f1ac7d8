// normalize_text: NFC, then one pass that folds white space and line breaks
// and drops control characters. Tested by tests/documents/records_test.cpp.
#include <optional>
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

// The NFC form of `text`, or nothing when `text` is already in NFC (the
// common case: no copy is made).
std::optional<std::string> to_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::nullopt;
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace

std::string normalize_text(std::string_view input) {
  std::string valid;
  if (!orvek::text::is_valid_utf8(input)) {
    valid = orvek::text::to_valid_utf8(input);
    input = valid;
  }
  const std::optional<std::string> composed = to_nfc(input);
  const std::string_view nfc = composed ? std::string_view(*composed) : input;
  std::string out;
  out.reserve(nfc.size());
  bool inserted_space = false;
  // Characters that are kept as they are go out in runs.
  std::size_t run = std::string_view::npos;
  auto flush = [&](std::size_t upto) {
    if (run == std::string_view::npos) return;
    out.append(nfc.data() + run, upto - run);
    run = std::string_view::npos;
    inserted_space = false;
  };
  auto on_break = [&] {
    inserted_space = false;
    if (!out.empty() && out.back() != '\n') out += '\n';
  };
  auto on_space = [&] {
    if (inserted_space || out.empty() || out.back() == '\n') return;
    out += ' ';
    inserted_space = true;
  };
  const auto* s = reinterpret_cast<const uint8_t*>(nfc.data());
  const auto length = static_cast<int32_t>(nfc.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    const uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      if (b == 0x0A || b == 0x0D) {
        flush(static_cast<std::size_t>(start));
        on_break();
      } else if (b == 0x09 || b == 0x0B || b == 0x0C || b == 0x20) {
        flush(static_cast<std::size_t>(start));
        on_space();
      } else if (b < 0x20 || b == 0x7F) {
        flush(static_cast<std::size_t>(start));  // dropped; the flag stays as the run left it
      } else if (run == std::string_view::npos) {
        run = static_cast<std::size_t>(start);
      }
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (is_white_space(c)) {
      flush(static_cast<std::size_t>(start));
      on_space();
    } else if (is_control(c)) {
      flush(static_cast<std::size_t>(start));
    } else if (run == std::string_view::npos) {
      run = static_cast<std::size_t>(start);
    }
  }
  flush(nfc.size());
  // Only ' ' and '\n' can stand at the ends now.
  const auto last = out.find_last_not_of(" \n");
  if (last == std::string::npos) return {};
  out.erase(last + 1);
  const auto first = out.find_first_not_of(" \n");
  out.erase(0, first);
  return out;
}

}  // namespace orvek::documents
