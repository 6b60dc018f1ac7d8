// A quick reader of JSON text into a SAX handler (the interface of
// nlohmann::json::sax_parse), for lines that are plain, well-formed JSON;
// every other text it declines, and nlohmann's own parser decides.
//
//   ResponseSax sax;
//   switch (orvek::protocol::read_json_events(line, sax)) {
//     case JsonEvents::Read:     // the whole text; sax saw what sax_parse(strict) shows it
//     case JsonEvents::Stopped:  // sax returned false, having seen the same events up to there
//       return sax.result();
//     case JsonEvents::Declined: {
//       ResponseSax fresh;       // the first may have seen some events
//       Json::sax_parse(line.begin(), line.end(), &fresh, Json::input_format_t::json, true);
//       ...
//
// Declined covers every fault in the text (its description is nlohmann's to
// give: parse_error is never called here) and what this reader leaves to
// nlohmann: a byte order mark, an integer beyond 64 bits, a float beyond a
// double's range (over or under), nesting deeper than kMaxEventDepth.
// Numbers, strings (escapes, surrogate pairs, well-formed UTF-8 only),
// keys and literals arrive as nlohmann delivers them: an integer without a
// sign as number_unsigned, with one as number_integer, any other number as
// number_float with its text, containers with size -1.
// Tested by packages/protocol/tests/json_events_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvek::protocol {

enum class JsonEvents {
  Read,      // the whole text is one value; every event was delivered
  Stopped,   // the handler returned false
  Declined,  // left to nlohmann's parser (the handler may have seen some events)
};

inline constexpr int kMaxEventDepth = 64;

namespace detail {

// One token of JSON text, as the reader below needs it.
class JsonScanner {
 public:
  enum class Token {
    String,
    Unsigned,
    Integer,
    Float,
    True,
    False,
    Null,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    Colon,
    Comma,
    End,
    Bad
  };

  explicit JsonScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The next token; its value in text(), unsigned_value(), integer_value()
  // or float_value(). Bad: a fault, or a token this reader leaves alone.
  Token next();
  std::string& text() { return text_; }
  [[nodiscard]] std::uint64_t unsigned_value() const { return unsigned_; }
  [[nodiscard]] std::int64_t integer_value() const { return integer_; }
  [[nodiscard]] double float_value() const { return float_; }

 private:
  Token string();
  Token number();
  Token literal(std::string_view word, Token token);

  const char* p_;
  const char* end_;
  std::string text_;  // a string's decoded bytes, or a float's text
  std::uint64_t unsigned_ = 0;
  std::int64_t integer_ = 0;
  double float_ = 0;
};

}  // namespace detail

// The decoded bytes of a JSON string's body (the text between its quotes),
// or none when the body is not one nlohmann would read: a control
// character, a bad escape, a lone surrogate, or bytes that are not
// well-formed UTF-8.
[[nodiscard]] std::optional<std::string> decode_json_string(std::string_view body);

// Delivers the events of `text` to `handler` (see the top of this file).
template <class Handler>
JsonEvents read_json_events(std::string_view text, Handler& handler) {
  using Token = detail::JsonScanner::Token;
  detail::JsonScanner scan(text);
  constexpr auto kUnknownSize = static_cast<std::size_t>(-1);
  bool in_object[kMaxEventDepth];
  int depth = 0;
  Token token = scan.next();
  // A member's key (in `token`) and its colon, then the token after them;
  // Read when the member's value comes next.
  auto key_and_colon = [&]() {
    if (token != Token::String) return JsonEvents::Declined;
    if (!handler.key(scan.text())) return JsonEvents::Stopped;
    if (scan.next() != Token::Colon) return JsonEvents::Declined;
    token = scan.next();
    return JsonEvents::Read;
  };
  for (;;) {
    // A value starts with `token`.
    switch (token) {
      case Token::BeginObject:
      case Token::BeginArray: {
        const bool object = token == Token::BeginObject;
        if (depth == kMaxEventDepth) return JsonEvents::Declined;
        if (!(object ? handler.start_object(kUnknownSize) : handler.start_array(kUnknownSize)))
          return JsonEvents::Stopped;
        token = scan.next();
        if (token == (object ? Token::EndObject : Token::EndArray)) {
          if (!(object ? handler.end_object() : handler.end_array())) return JsonEvents::Stopped;
          break;  // an empty container is a whole value
        }
        in_object[depth++] = object;
        if (object) {
          if (const JsonEvents key = key_and_colon(); key != JsonEvents::Read) return key;
        }
        continue;  // the first member's value
      }
      case Token::String:
        if (!handler.string(scan.text())) return JsonEvents::Stopped;
        break;
      case Token::Unsigned:
        if (!handler.number_unsigned(scan.unsigned_value())) return JsonEvents::Stopped;
        break;
      case Token::Integer:
        if (!handler.number_integer(scan.integer_value())) return JsonEvents::Stopped;
        break;
      case Token::Float:
        if (!handler.number_float(scan.float_value(), scan.text())) return JsonEvents::Stopped;
        break;
      case Token::True:
      case Token::False:
        if (!handler.boolean(token == Token::True)) return JsonEvents::Stopped;
        break;
      case Token::Null:
        if (!handler.null()) return JsonEvents::Stopped;
        break;
      default:
        return JsonEvents::Declined;
    }
    // A value has ended: close containers until one goes on.
    for (;;) {
      token = scan.next();
      if (depth == 0) return token == Token::End ? JsonEvents::Read : JsonEvents::Declined;
      const bool object = in_object[depth - 1];
      if (token == Token::Comma) {
        token = scan.next();
        if (object) {
          if (const JsonEvents key = key_and_colon(); key != JsonEvents::Read) return key;
        }
        break;  // the next member's value
      }
      if (token != (object ? Token::EndObject : Token::EndArray)) return JsonEvents::Declined;
      --depth;
      if (!(object ? handler.end_object() : handler.end_array())) return JsonEvents::Stopped;
    }
  }
}

}  // namespace orvek::protocol
