// The strict request reader: one JSON object with the four required string
// keys and an optional payload, read through nlohmann's SAX interface so that
// every fault has a fixed description and a column.
//
// Tested by packages/protocol/tests/request_reader_test.cpp and the fuzz
// target zorvin/fuzz/request_line_fuzz.cpp.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "orvek/protocol/protocol.h"
#include "orvek/text/text.h"

#include "json_writer.h"

namespace orvek::protocol {
namespace {

// Input iterator that remembers how far the parser has read, so faults found
// by the handler (not by the lexer) still carry a column.
struct TrackingIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** furthest = nullptr;

  reference operator*() const { return *at; }
  TrackingIter& operator++() {
    ++at;
    if (at > *furthest) *furthest = at;
    return *this;
  }
  TrackingIter operator++(int) {
    TrackingIter old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIter& other) const { return at == other.at; }
  bool operator!=(const TrackingIter& other) const { return at != other.at; }
};

enum class Field { kId, kVersion, kAction, kTimestamp, kPayload, kSkip };

constexpr std::array<const char*, 5> kFieldNames = {"id", "version", "action", "timestamp", "payload"};

class RequestSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  RequestSax(std::string_view text, const char** furthest)
      : begin_(text.data()), end_(text.data() + text.size()), furthest_(furthest) {}

  bool null() { return scalar(Json(nullptr), "null"); }
  bool boolean(bool v) { return scalar(Json(v), fmt::format("boolean `{}`", v ? "true" : "false")); }
  bool number_integer(number_integer_t v) {
    return scalar(Json(v), fmt::format("integer `{}`", v), number_lookahead());
  }
  bool number_unsigned(number_unsigned_t v) {
    return scalar(Json(v), fmt::format("integer `{}`", v), number_lookahead());
  }
  bool number_float(number_float_t v, const string_t&) {
    return scalar(Json(v), fmt::format("floating point `{}`", detail::display_double(v)), number_lookahead());
  }
  bool binary(binary_t&) { return fail("invalid type: binary"); }

  bool string(string_t& v) {
    if (depth_ == 0) return fail(fmt::format("invalid type: string {}, expected struct IpcRequest", Json(v).dump()));
    if (depth_ == 1 && !in_payload()) {
      if (skip_depth_ == 0 && is_text_field(field_)) {
        texts_[static_cast<int>(field_)] = std::move(v);
        array_index_advance();
        return true;
      }
    }
    return value(Json(std::move(v)));
  }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }

  bool key(string_t& k) {
    if (in_payload()) {
      pending_key_ = std::move(k);
      return true;
    }
    if (depth_ != 1 || skip_depth_ > 0) return true;  // keys inside a skipped value
    field_ = Field::kSkip;
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
      if (k == kFieldNames[i]) {
        if (seen_[i]) return fail(fmt::format("duplicate field `{}`", kFieldNames[i]));
        seen_[i] = true;
        field_ = static_cast<Field>(i);
      }
    }
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (done_) {
      // The column of the first character after the record and its blanks
      // (the lexer has already read the whole next token).
      if (furthest_ == nullptr) {
        needs_position_ = true;
        return false;
      }
      const char* at = begin_ + record_end_;
      while (at < end_ && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
      error_ = fmt::format("trailing characters at line 1 column {}", at - begin_ + 1);
      return false;
    }
    // nlohmann's texts: "[json.exception.parse_error.101] parse error at line 1, column 5: <what>",
    // and for a number beyond the 64-bit range "[json.exception.out_of_range.406] number overflow ...".
    std::string what = ex.what();
    if (ex.id == 406)
      what = "number out of range";
    else if (auto colon = what.find(": "); colon != std::string::npos)
      what = what.substr(colon + 2);
    complete_quoted_char(what, position);
    error_ = fmt::format("{} at line 1 column {}", what, position);
    return false;
  }

  [[nodiscard]] std::expected<IpcRequest, std::string> finish(bool parsed) {
    if (!error_.empty()) return std::unexpected(error_);
    if (!parsed || !done_) return std::unexpected(std::string("EOF while parsing a value"));
    IpcRequest request;
    request.id = std::move(texts_[0]);
    request.version = std::move(texts_[1]);
    request.action = std::move(texts_[2]);
    request.timestamp = std::move(texts_[3]);
    request.payload = std::move(payload_);
    return request;
  }

 private:
  // The lexer quotes what it read up to the faulty byte ("last read: '…'"),
  // which may be the first byte of a character; the rest of that character
  // is appended from the input so the message never holds a cut character.
  void complete_quoted_char(std::string& what, std::size_t position) const {
    const std::size_t open = what.find("; last read: '");
    if (open == std::string::npos) return;
    std::size_t close = what.rfind("'; expected ");
    if (close == std::string::npos || close <= open) close = what.size() - 1;
    if (close <= open + 14 || what[close] != '\'') return;
    // Back to the lead byte of the quote's last character.
    std::size_t lead = close;
    while (lead > open + 14 && close - lead < 4) {
      --lead;
      if ((static_cast<unsigned char>(what[lead]) & 0xC0) != 0x80) break;
    }
    const std::string_view have(what.data() + lead, close - lead);
    if (text::decode(have, 0).valid) return;
    const std::size_t from = position <= static_cast<std::size_t>(end_ - begin_) ? position : end_ - begin_;
    const std::string_view rest(begin_ + from, std::min<std::size_t>(4 - have.size(), end_ - begin_ - from));
    std::string joined(have);
    for (char c : rest) {
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) break;
      joined.push_back(c);
      if (text::decode(joined, 0).valid) {
        what.replace(lead, have.size(), joined);
        return;
      }
    }
  }

  static bool is_text_field(Field f) { return f != Field::kPayload && f != Field::kSkip; }
  bool in_payload() const { return !stack_.empty(); }

  std::size_t column() const { return static_cast<std::size_t>(*furthest_ - begin_); }

  // The lexer reads one character past a number unless the input ends
  // there; a number's own last character is always a digit.
  std::size_t number_lookahead() const {
    return furthest_ != nullptr && *furthest_ > begin_ && ((*furthest_)[-1] < '0' || (*furthest_)[-1] > '9') ? 1 : 0;
  }

  // Without a position tracker (the fast pass) a fault only asks for a
  // second, tracked pass that finds the same fault with its column: the
  // count of characters read, less `unread` that belong to what follows
  // (or, for a container, to the value itself, which is not read).
  bool fail(std::string description, std::size_t unread = 0) {
    if (!error_.empty()) return false;
    if (furthest_ == nullptr)
      needs_position_ = true;
    else
      error_ = fmt::format("{} at line 1 column {}", description, column() - unread);
    return false;
  }

 public:
  [[nodiscard]] bool needs_position() const { return needs_position_; }

 private:
  // The current member value at depth 1 decides where a value goes.
  bool scalar(Json v, const std::string& unexpected, std::size_t unread = 0) {
    if (depth_ == 0) return fail(fmt::format("invalid type: {}, expected struct IpcRequest", unexpected), unread);
    if (depth_ == 1 && !in_payload() && skip_depth_ == 0 && is_text_field(field_))
      return fail(fmt::format("invalid type: {}, expected a string", unexpected), unread);
    return value(std::move(v));
  }

  // A value that is not a required text: payload, or skipped.
  bool value(Json v) {
    if (in_payload()) {
      insert(std::move(v));
      return true;
    }
    if (depth_ == 1 && skip_depth_ == 0 && field_ == Field::kPayload) payload_ = std::move(v);
    array_index_advance();
    return true;
  }

  void insert(Json v) {
    Json& top = *stack_.back();
    if (top.is_object())
      top[pending_key_] = std::move(v);
    else
      top.push_back(std::move(v));
  }

  bool open(bool object) {
    ++depth_;
    if (depth_ > kMaxDepth) return fail("recursion limit exceeded");
    if (depth_ == 1) {
      array_form_ = !object;
      if (array_form_) field_ = Field::kId;
      return true;
    }
    if (in_payload()) {
      Json& top = *stack_.back();
      Json* child = top.is_object() ? &(top[pending_key_] = object ? Json::object() : Json::array())
                                    : &top.emplace_back(object ? Json::object() : Json::array());
      stack_.push_back(child);
      return true;
    }
    if (depth_ == 2 && skip_depth_ == 0) {
      if (is_text_field(field_))
        return fail(fmt::format("invalid type: {}, expected a string", object ? "map" : "sequence"), 1);
      if (field_ == Field::kPayload) {
        payload_ = object ? Json::object() : Json::array();
        stack_.push_back(&payload_);
        payload_depth_ = depth_;
        return true;
      }
    }
    if (skip_depth_ == 0) skip_depth_ = depth_;
    return true;
  }

  bool close() {
    if (in_payload() && depth_ >= payload_depth_) {
      stack_.pop_back();
      --depth_;
      if (stack_.empty()) array_index_advance();
      return true;
    }
    if (skip_depth_ == depth_) {
      skip_depth_ = 0;
      --depth_;
      array_index_advance();
      return true;
    }
    if (depth_ == 1) {
      --depth_;
      return finish_record();
    }
    --depth_;
    return true;
  }

  // In the array form the members come by position: id, version, action,
  // timestamp, then an optional payload.
  void array_index_advance() {
    if (!array_form_ || depth_ != 1) return;
    seen_[static_cast<int>(field_)] = true;
    ++array_count_;
    field_ = array_count_ < 5 ? static_cast<Field>(array_count_) : Field::kSkip;
  }

  bool finish_record() {
    if (array_form_) {
      if (array_count_ < 4)
        return fail(fmt::format("invalid length {}, expected struct IpcRequest with 5 elements", array_count_));
      if (array_count_ > 5) return fail("trailing characters");
    } else {
      for (int i = 0; i < 4; ++i)
        if (!seen_[i]) return fail(fmt::format("missing field `{}`", kFieldNames[i]));
    }
    done_ = true;
    if (furthest_ != nullptr) record_end_ = column();
    return true;
  }

  const char* begin_;
  const char* end_;
  const char** furthest_;
  int depth_ = 0;
  int skip_depth_ = 0;     // depth at which a skipped member's container opened
  int payload_depth_ = 0;  // depth of the payload's outermost container
  bool array_form_ = false;
  int array_count_ = 0;
  Field field_ = Field::kSkip;
  std::array<bool, 5> seen_{};
  std::array<std::string, 4> texts_;
  Json payload_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  bool done_ = false;
  std::size_t record_end_ = 0;  // characters up to the record's closing bracket
  bool needs_position_ = false;
  std::string error_;
};

// The message goes into a reply, so it must be text even when the line
// was not (a caller may hand over any bytes).
std::unexpected<std::string> invalid(std::string_view description) {
  return std::unexpected("INVALID_REQUEST: " + text::to_valid_utf8(description));
}

}  // namespace

std::expected<IpcRequest, std::string> IpcRequest::from_json_line(std::string_view line) {
  std::string_view text = orvek::text::trim(line);
  if (text.empty()) return std::unexpected(std::string("empty request line"));

  try {
    // Fast pass over plain pointers; the lexer reports its own positions.
    RequestSax fast(text, nullptr);
    bool parsed = Json::sax_parse(text.data(), text.data() + text.size(), &fast, nlohmann::detail::input_format_t::json,
                                  true, false);
    if (!fast.needs_position()) {
      auto result = fast.finish(parsed);
      if (!result) return invalid(result.error());
      return result;
    }
    // A fault the reader found itself: read again, tracking how far the lexer got.
    const char* furthest = text.data();
    RequestSax tracked(text, &furthest);
    TrackingIter first{text.data(), &furthest};
    TrackingIter last{text.data() + text.size(), &furthest};
    parsed = Json::sax_parse(first, last, &tracked, nlohmann::detail::input_format_t::json, true, false);
    auto result = tracked.finish(parsed);
    if (!result) return invalid(result.error());
    return result;
  } catch (const std::exception& ex) {  // the lexer does not throw with a SAX handler; kept as a fence
    return invalid(ex.what());
  }
}

}  // namespace orvek::protocol
