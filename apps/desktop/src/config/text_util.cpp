// Text helpers: Unicode trimming (ICU White_Space), UTF-8 checks, shortest
// float text, JSON string escaping. Tested through tests/config/schema_test.cpp.
#include "config/text_util.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace orvek::config::detail {

std::string_view trim_unicode(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < len) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = len;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int64_t>(text.size());
  // U8_NEXT works on int32 offsets; configuration texts are far smaller, but
  // check in slices anyway to stay correct for any size.
  std::int64_t i = 0;
  while (i < len) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    std::int32_t off = 0;
    const auto rest = static_cast<std::int32_t>(std::min<std::int64_t>(len - i, 4));
    UChar32 c;
    U8_NEXT(s + i, off, rest, c);
    if (c < 0) return false;
    i += off;
  }
  return true;
}

std::string shortest_float(float value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, res.ptr);
  bool plain_digits = true;
  for (char ch : out) {
    if (!(ch == '-' || (ch >= '0' && ch <= '9'))) {
      plain_digits = false;
      break;
    }
  }
  if (plain_digits) out += ".0";
  return out;
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += fmt::format("\\u{:04x}", u);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace orvek::config::detail
