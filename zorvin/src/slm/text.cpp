// Text helpers of the language-model area. Tested by tests/slm/text_test.cpp.
#include "slm/text.h"

#include <array>
#include <random>

#include <openssl/rand.h>
#include <unicode/uchar.h>

namespace zorvin::slm {
namespace {

// Decodes the character at `i` and moves past it; -1 for a malformed byte.
std::int32_t next_char(std::string_view s, std::size_t& i) {
  // The bytes are read as unsigned char so that values from 0x80 up stay positive in the range
  // tests below. The caller must pass `i` below the size, since p[i] is read unchecked.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned b0 = p[i];
  // The bound is tested before the byte, so a sequence cut off by the end of the view counts as
  // malformed and nothing past the end is read.
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
  };
  if (b0 < 0x80) {
    ++i;
    return static_cast<std::int32_t>(b0);
  }
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. For C3 A9
  // the result is (0x03 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    const auto c = static_cast<std::int32_t>(((b0 & 0x1F) << 6) | (p[i + 1] & 0x3F));
    i += 2;
    return c;
  }
  // The second byte has a narrower range after two leads: from 0xA0 after E0, which shuts out
  // overlong forms, and up to 0x9F after ED, which shuts out the surrogates from U+D800.
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1, b0 == 0xE0 ? 0xA0 : 0x80, b0 == 0xED ? 0x9F : 0xBF) && cont(2)) {
    const auto c = static_cast<std::int32_t>(((b0 & 0x0F) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3F));
    i += 3;
    return c;
  }
  // Likewise F0 needs at least 0x90, or the value would fit three bytes, and F4 at most 0x8F,
  // which keeps the result within U+10FFFF.
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1, b0 == 0xF0 ? 0x90 : 0x80, b0 == 0xF4 ? 0x8F : 0xBF) && cont(2) && cont(3)) {
    const auto c = static_cast<std::int32_t>(((b0 & 0x07) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                                             ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3F));
    i += 4;
    return c;
  }
  // Only the lead byte is consumed, so E2 82 41 gives -1, -1 and then 'A'.
  ++i;
  return -1;
}

bool is_space(std::int32_t c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Does no checking of its own: feed() passes only completed characters, which its byte ranges have
// already kept valid. For 0x20AC the three-byte branch writes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// Both ends are found by decoding forward, and the result is a view into the caller's buffer.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_space(next_char(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // `end` moves only past characters that are not white space, so inner gaps stay and text that is
  // all white space leaves an empty view.
  for (std::size_t i = begin; i < s.size();) {
    if (!is_space(next_char(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string collapse_space(std::string_view s) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    if (is_space(next_char(s, i))) {
      // A gap is only noted here and written once another character follows. Leading gaps are
      // dropped because `out` is still empty, and trailing ones because nothing comes after them.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

bool is_char_boundary(std::string_view s, std::size_t pos) {
  if (pos == 0 || pos == s.size()) return true;
  if (pos > s.size()) return false;
  // Bytes of the form 10xxxxxx continue a character, so a cut just before one is refused.
  return (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (next_char(s, i) < 0) return false;
  return true;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_char(s, i);
  return s.substr(0, i);
}

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  // RAND_bytes reports success with exactly 1; any other result takes the fallback.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The system's random source failed; fall back to the C++ one rather than
    // handing out a fixed id.
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  // The high half of byte 6 becomes the version digit 4, and the top bits of byte 8 become 10, so
  // the fourth group starts with 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before these bytes give groups of 8-4-4-4-12 digits: 32 digits and 4 dashes fill the
    // 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

// The members carry an unfinished character from one call to the next. Fed D8 and then B9, the
// first call returns nothing and the second returns the whole character U+0639.
std::string Utf8StreamDecoder::feed(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed_ == 0) {
      ++i;
      if (b < 0x80) {
        out += static_cast<char>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed_ = 1;
        code_point_ = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // These bounds hold for the second byte only; they go back to 0x80..0xBF once it is
        // accepted.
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
        out += kReplacement;
      }
      continue;
    }
    if (b < lower_ || b > upper_) {
      // Malformed: the held bytes become one U+FFFD and this byte is read
      // again as the start of a new character.
      code_point_ = 0;
      needed_ = seen_ = 0;
      lower_ = 0x80;
      upper_ = 0xBF;
      out += kReplacement;
      // `i` has not moved, but needed_ is now 0, so the next pass consumes the byte and the loop
      // cannot stall.
      continue;
    }
    ++i;
    lower_ = 0x80;
    upper_ = 0xBF;
    code_point_ = (code_point_ << 6) | (b & 0x3F);
    if (++seen_ == needed_) {
      append_utf8(out, code_point_);
      code_point_ = 0;
      needed_ = seen_ = 0;
    }
  }
  return out;
}

}  // namespace zorvin::slm
