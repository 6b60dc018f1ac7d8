// The tokens of the quick JSON reader. A token is Bad wherever nlohmann's
// lexer would fail, or would read what is left to it (see json_events.h).
// Tested by packages/protocol/tests/json_events_test.cpp.
#include "orvek/protocol/json_events.h"

#include <charconv>
#include <cmath>

#include "orvek/text/text.h"

namespace orvek::protocol {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `p` (at least four bytes before `end`), or -1.
long hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_value(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The length of the well-formed UTF-8 sequence led by the byte at `p`
// (at least 0x80), or 0: the ranges of the Unicode standard's table 3-7.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  auto in = [&](std::size_t i, unsigned char lo, unsigned char hi) { return p + i < end && p[i] >= lo && p[i] <= hi; };
  const unsigned char b = p[0];
  if (b >= 0xC2 && b <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// Decodes a string body from `p` up to its closing quote (or to `end` when
// `quoted` is false) into `out`; returns the position after the body (on
// the quote), or null when the body is not one nlohmann reads.
const char* decode_body(const char* p, const char* end, bool quoted, std::string& out) {
  out.clear();
  for (;;) {
    const char* run = p;
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++p;
    }
    out.append(run, p);
    if (p == end) return quoted ? nullptr : p;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      if (quoted) return p;
      return nullptr;  // a bare quote inside a body
    }
    if (c < 0x20) return nullptr;
    if (c >= 0x80) {
      const std::size_t n =
          utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (n == 0) return nullptr;
      out.append(p, p + n);
      p += n;
      continue;
    }
    // An escape.
    if (end - p < 2) return nullptr;
    const char e = p[1];
    p += 2;
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        long cp = hex4(p, end);
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return nullptr;
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return nullptr;
          const long low = hex4(p + 2, end);
          if (low < 0xDC00 || low > 0xDFFF) return nullptr;
          p += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        return nullptr;
    }
  }
}

}  // namespace

std::optional<std::string> decode_json_string(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  if (decode_body(body.data(), body.data() + body.size(), false, out) == nullptr) return std::nullopt;
  return out;
}

namespace detail {

JsonScanner::Token JsonScanner::next() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  if (p_ == end_) return Token::End;
  switch (*p_) {
    case '{':
      ++p_;
      return Token::BeginObject;
    case '}':
      ++p_;
      return Token::EndObject;
    case '[':
      ++p_;
      return Token::BeginArray;
    case ']':
      ++p_;
      return Token::EndArray;
    case ':':
      ++p_;
      return Token::Colon;
    case ',':
      ++p_;
      return Token::Comma;
    case '"':
      return string();
    case 't':
      return literal("true", Token::True);
    case 'f':
      return literal("false", Token::False);
    case 'n':
      return literal("null", Token::Null);
    default:
      return *p_ == '-' || is_digit(*p_) ? number() : Token::Bad;
  }
}

JsonScanner::Token JsonScanner::string() {
  const char* close = decode_body(p_ + 1, end_, true, text_);
  if (close == nullptr) return Token::Bad;
  p_ = close + 1;
  return Token::String;
}

JsonScanner::Token JsonScanner::literal(std::string_view word, Token token) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return Token::Bad;
  p_ += word.size();
  return token;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, the longest such prefix,
// as nlohmann's lexer reads it.
JsonScanner::Token JsonScanner::number() {
  const char* start = p_;
  const char* p = p_;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end_ || !is_digit(*p)) return Token::Bad;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end_ && is_digit(*p)) ++p;
  }
  bool whole = true;
  if (p < end_ && *p == '.') {
    ++p;
    if (p == end_ || !is_digit(*p)) return Token::Bad;
    while (p < end_ && is_digit(*p)) ++p;
    whole = false;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !is_digit(*p)) return Token::Bad;
    while (p < end_ && is_digit(*p)) ++p;
    whole = false;
  }
  p_ = p;
  if (whole) {
    // An integer nlohmann would read as a float (beyond 64 bits) is left to it.
    if (negative) {
      auto [at, ec] = std::from_chars(start, p, integer_);
      return ec == std::errc() && at == p ? Token::Integer : Token::Bad;
    }
    auto [at, ec] = std::from_chars(start, p, unsigned_);
    return ec == std::errc() && at == p ? Token::Unsigned : Token::Bad;
  }
  auto [at, ec] = std::from_chars(start, p, float_);
  if (ec != std::errc() || at != p || !std::isfinite(float_)) return Token::Bad;
  text_.assign(start, p);
  return Token::Float;
}

}  // namespace detail
}  // namespace orvek::protocol
