// Decoding, validity, repair, counting and the stream decoder; see text.h.
// Tested by packages/text/tests/text_test.cpp.
#include <cstring>

#include "orvek/text/text.h"

namespace orvek::text {
namespace {

// Eight bytes at a time over ASCII: the offset of the first byte at or
// above 0x80 from `i`, or text.size().
std::size_t skip_ascii(const unsigned char* s, std::size_t n, std::size_t i) noexcept {
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, s + i, 8);
    // The mask tests the top bit of all eight bytes, so byte order does not matter. The byte loop
    // then finds the exact place: with 0x80 at offset 10, this stops at 8 and the loop ends at 10.
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

}  // namespace

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += kReplacementUtf8;
      return;
    }
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out += kReplacementUtf8;
  }
}

bool is_ascii(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  return skip_ascii(s, text.size(), 0) == text.size();
}

bool is_valid_utf8(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (true) {
    i = skip_ascii(s, n, i);
    if (i >= n) return true;
    const Decoded d = decode(text, i);
    if (!d.valid) return false;
    i += d.length;
  }
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // A single bad byte grows to three bytes, so the result can be longer than the input; the spare
  // 8 bytes cover four of these.
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode(text, i);
    if (d.valid)
      out.append(text.substr(i, d.length));
    else
      out += kReplacementUtf8;
    i += d.length;
  }
  return out;
}

bool is_char_boundary(std::string_view text, std::size_t pos) noexcept {
  if (pos == 0 || pos == text.size()) return true;
  if (pos > text.size()) return false;
  // Looks at one byte only, so a stray continuation inside malformed text is no boundary even
  // though decode() may start a step there.
  return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

std::size_t char_count(std::string_view text) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run_end = skip_ascii(s, n, i);
    count += run_end - i;
    i = run_end;
    if (i >= n) break;
    // A malformed subpart counts as one character, so E2 82 x counts two, matching the steps of
    // decode().
    i += decode(text, i).length;
    ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t n) noexcept {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) i += decode(text, i).length;
  return text.substr(0, i);
}

// Keeps a partly read character in the members between calls, so text may be cut at any byte. A
// tail still incomplete when the bytes run out writes nothing until a later call settles it.
std::string Utf8StreamDecoder::feed(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed_ == 0) {
      ++i;
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
        code_point_ = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // Only the second byte has narrowed bounds: after E0 and F0 they shut out overlong forms,
        // after ED the surrogates, and after F4 values above 0x10FFFF.
        lower_ = b == 0xE0 ? 0xA0 : 0x80;
        upper_ = b == 0xED ? 0x9F : 0xBF;
        needed_ = 2;
        code_point_ = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        lower_ = b == 0xF0 ? 0x90 : 0x80;
        upper_ = b == 0xF4 ? 0x8F : 0xBF;
        needed_ = 3;
        code_point_ = b & 0x07;
      } else {
        out += kReplacementUtf8;
      }
      continue;
    }
    if (b < lower_ || b > upper_) {
      // The held bytes are one maximal subpart; this byte is read again as
      // the start of a new character.
      code_point_ = 0;
      // With needed_ at 0 the next pass takes the same byte as a first byte and advances, so the
      // loop cannot stall: E0 80 80 gives three replacements.
      needed_ = seen_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      out += kReplacementUtf8;
      continue;
    }
    ++i;
    // Third and fourth bytes take the full continuation range, and a two-byte lead sets no bounds
    // of its own, so it relies on finding them restored.
    lower_ = 0x80;
    upper_ = 0xBF;
    code_point_ = (code_point_ << 6) | (b & 0x3F);
    // F0 9F 98 80 builds 0, 0x1F, 0x7D8, then 0x1F600, and is written when the third continuation
    // arrives.
    if (++seen_ == needed_) {
      append(out, code_point_);
      code_point_ = 0;
      needed_ = seen_ = 0;
    }
  }
  return out;
}

}  // namespace orvek::text
