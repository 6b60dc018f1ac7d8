// The desktop's strict response reader over the shared protocol records: a
// SAX pass so duplicate record keys and type faults are seen in the order
// they occur, with the texts callers log. Tested by tests/worker/protocol_test.cpp.
#include "worker/protocol.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include "orvek/protocol/json_events.h"
#include "orvek/text/text.h"

namespace orvek::worker {
namespace {

enum class Field { None, Id, Version, Success, Timestamp, Data, Error, Other };
enum class ErrField { None, Code, Message, Other };

// The match is exact and case-sensitive. A key not listed is no error: its value is passed over,
// so extra keys in a response do not fail it.
Field field_of(std::string_view key) {
  if (key == "id") return Field::Id;
  if (key == "version") return Field::Version;
  if (key == "success") return Field::Success;
  if (key == "timestamp") return Field::Timestamp;
  if (key == "data") return Field::Data;
  if (key == "error") return Field::Error;
  return Field::Other;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

// Builds one JSON value from SAX events without recursion.
class ValueBuilder {
 public:
  // In an object the value goes under the key seen last, so a repeated key inside data overwrites
  // the earlier value and the last one wins.
  void value(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Json& top = *stack_.back();
    if (top.is_object())
      top[key_] = std::move(v);
    else
      top.push_back(std::move(v));
  }
  void start(bool object) {
    Json fresh = object ? Json::object() : Json::array();
    if (stack_.empty()) {
      root_ = std::move(fresh);
      stack_.push_back(&root_);
      return;
    }
    Json& top = *stack_.back();
    Json* slot;
    if (top.is_object()) {
      slot = &(top[key_] = std::move(fresh));
    } else {
      // Growing an array may move its elements, yet the pointers in stack_ stay good: a container
      // gets a new element only when it is the innermost open one, so none of its children are on
      // the stack then.
      top.push_back(std::move(fresh));
      slot = &top.back();
    }
    stack_.push_back(slot);
  }
  // Needs an open container: pop_back on an empty stack is undefined, so callers check open()
  // first.
  void end() { stack_.pop_back(); }
  void key(std::string k) { key_ = std::move(k); }
  [[nodiscard]] bool open() const { return !stack_.empty(); }
  // Call it once open() is false; before that the root is still incomplete and stack_ points into
  // it.
  Json take() { return std::move(root_); }

 private:
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
};

using detail::LongStrings;

class ResponseSax {
 public:
  using string_t = Json::string_t;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using binary_t = Json::binary_t;

  explicit ResponseSax(const LongStrings* long_strings = nullptr) : long_(long_strings) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t& text) {
    // Kept so that a type error quotes the number as it was written, such as 1.50, and not as the
    // double would print.
    float_text_ = text;
    return scalar(Json(v));
  }
  bool string(string_t& v) {
    if (long_ != nullptr) long_->restore(v);
    if (std::string* slot = text_slot()) {
      *slot = std::move(v);
      return true;
    }
    return scalar(Json(std::move(v)));
  }
  bool binary(binary_t&) { return fail("invalid type: byte array"); }
  bool start_object(std::size_t) { return start(true); }
  bool start_array(std::size_t) { return start(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(string_t& k) {
    // Keys inside a skipped value must not reach cur_ or seen_: an "id" nested under an unknown
    // key is not the response's id.
    if (skip_depth_ > 0) return true;
    if (capture_.open()) {
      capture_.key(std::move(k));
      return true;
    }
    if (in_error_) {
      ecur_ = k == "code" ? ErrField::Code : k == "message" ? ErrField::Message : ErrField::Other;
      if (ecur_ == ErrField::Code && code_) return fail("duplicate field `code`");
      if (ecur_ == ErrField::Message && message_) return fail("duplicate field `message`");
      // Set at the key, before its value arrives. This marks the field as seen for the duplicate
      // check, and text_slot() relies on it when it dereferences code_ and message_.
      if (ecur_ == ErrField::Code) code_.emplace();
      if (ecur_ == ErrField::Message) message_.emplace();
      return true;
    }
    cur_ = field_of(k);
    // Unknown keys share one enumerator, so they are left out of the duplicate check; otherwise a
    // second, different unknown key would fail the line.
    if (cur_ != Field::Other) {
      auto index = static_cast<int>(cur_);
      if (seen_[index]) return fail(fmt::format("duplicate field `{}`", k));
      seen_[index] = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // nlohmann's texts begin with a tag such as "[json.exception.parse_error.101] "; callers get
    // the part after it.
    if (!what.empty() && what.front() == '[') {
      auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return fail(std::string(what));
  }

  // An empty error_ is the sign of success. The response is moved out, so call this once, after
  // the parse.
  std::expected<IpcResponse, std::string> result() {
    if (!error_.empty()) return std::unexpected(error_);
    return std::move(response_);
  }
  std::string error_;

 private:
  bool fail(std::string message) {
    // The first message wins; a later one is dropped. Returning false tells the parser to stop.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // How a wrong value is named in a type error; made only for the error.
  std::string describe(const Json& v) const {
    switch (v.type()) {
      case Json::value_t::null:
        return "null";
      case Json::value_t::boolean:
        return v.get<bool>() ? "boolean `true`" : "boolean `false`";
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.dump());
      case Json::value_t::number_float:
        return fmt::format("floating point `{}`", float_text_);
      default:
        return fmt::format("string {}", v.dump());
    }
  }

  // The field a string value fills as it is, when it fills one (scalar()
  // then does the same with the value made a Json first).
  std::string* text_slot() {
    // A string as the whole document has no slot, so it falls through to scalar(), which reports
    // the type error. A string for success takes the same way.
    if (skip_depth_ > 0 || capture_.open() || !started_) return nullptr;
    if (in_error_) {
      if (ecur_ == ErrField::Code) return &*code_;
      if (ecur_ == ErrField::Message) return &*message_;
      return nullptr;
    }
    switch (cur_) {
      case Field::Id:
        return &response_.id;
      case Field::Version:
        return &response_.version;
      case Field::Timestamp:
        return &response_.timestamp;
      default:
        return nullptr;
    }
  }

  bool scalar(Json v) {
    // The order of these checks matters: cur_ still names the top-level key while a skipped or
    // captured value is being read, so it may be consulted only after skip_depth_, capture_ and
    // in_error_.
    if (skip_depth_ > 0) return true;
    if (capture_.open()) {
      capture_.value(std::move(v));
      return true;
    }
    if (!started_) return fail(invalid_type(describe(v), "struct IpcResponse"));
    if (in_error_) {
      if (ecur_ == ErrField::Other) return true;
      // Null counts as a wrong type here: "code": null fails with "invalid type: null, expected a
      // string".
      if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
      (ecur_ == ErrField::Code ? code_ : message_) = v.get<std::string>();
      return true;
    }
    switch (cur_) {
      case Field::Id:
      case Field::Version:
      case Field::Timestamp: {
        if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
        auto& slot = cur_ == Field::Id        ? response_.id
                     : cur_ == Field::Version ? response_.version
                                              : response_.timestamp;
        slot = v.get<std::string>();
        return true;
      }
      case Field::Success:
        if (!v.is_boolean()) return fail(invalid_type(describe(v), "a boolean"));
        response_.success = v.get<bool>();
        return true;
      case Field::Data:
        // A null data leaves the response as if the key were absent, and a null error below is
        // accepted the same way.
        if (!v.is_null()) response_.data = std::move(v);
        return true;
      case Field::Error:
        if (!v.is_null()) return fail(invalid_type(describe(v), "struct IpcError"));
        return true;
      case Field::Other:
      case Field::None:
        return true;
    }
    return true;
  }

  bool start(bool object) {
    const char* desc = object ? "map" : "sequence";
    if (skip_depth_ > 0) {
      // Only the depth is tracked. For "x": [{"a": [1]}] it goes 1, 2, 3 and back to 0, after
      // which the next key is a top-level one again.
      ++skip_depth_;
      return true;
    }
    if (capture_.open()) {
      capture_.start(object);
      return true;
    }
    // The first container is the response itself, so no key has been seen yet. An array here is
    // refused.
    if (!started_) {
      started_ = true;
      if (!object) return fail(invalid_type(desc, "struct IpcResponse"));
      return true;
    }
    if (in_error_) {
      if (ecur_ != ErrField::Other) return fail(invalid_type(desc, "a string"));
      skip_depth_ = 1;
      return true;
    }
    switch (cur_) {
      case Field::Id:
      case Field::Version:
      case Field::Timestamp:
        return fail(invalid_type(desc, "a string"));
      case Field::Success:
        return fail(invalid_type(desc, "a boolean"));
      case Field::Data:
        capture_.start(object);
        data_open_ = true;
        return true;
      case Field::Error:
        if (!object) return fail(invalid_type(desc, "struct IpcError"));
        in_error_ = true;
        return true;
      case Field::Other:
      case Field::None:
        skip_depth_ = 1;
        return true;
    }
    return true;
  }

  bool end() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (capture_.open()) {
      capture_.end();
      // Inner containers end here too, so data is taken only when the stack empties. With "data":
      // {"a": [1]} the "]" leaves the object open, and the "}" after it completes the value.
      if (!capture_.open() && data_open_) {
        response_.data = capture_.take();
        data_open_ = false;
      }
      return true;
    }
    if (in_error_) {
      // Both fields are required, in either order; when both are missing, code is the one
      // reported.
      if (!code_) return fail("missing field `code`");
      if (!message_) return fail("missing field `message`");
      response_.error = IpcError{std::move(*code_), std::move(*message_)};
      code_.reset();
      message_.reset();
      in_error_ = false;
      return true;
    }
    // Reached when the response object itself closes. data and error are optional; of the others
    // the first missing one in this order is named, so {} gives "missing field `id`".
    for (Field f : {Field::Id, Field::Version, Field::Success, Field::Timestamp}) {
      if (!seen_[static_cast<int>(f)]) {
        const char* name = f == Field::Id        ? "id"
                           : f == Field::Version ? "version"
                           : f == Field::Success ? "success"
                                                 : "timestamp";
        return fail(fmt::format("missing field `{}`", name));
      }
    }
    return true;
  }

  IpcResponse response_;
  bool started_ = false;
  // Indexed by the numeric value of Field, 0 to 7; another enumerator needs a larger array.
  bool seen_[8] = {};
  Field cur_ = Field::None;
  ErrField ecur_ = ErrField::None;
  bool in_error_ = false;
  std::optional<std::string> code_, message_;
  int skip_depth_ = 0;
  ValueBuilder capture_;
  bool data_open_ = false;
  const LongStrings* long_ = nullptr;
  std::string float_text_;
};

// The index of the quote that closes the string opened at `open`, or npos.
std::size_t closing_quote(std::string_view s, std::size_t open) {
  std::size_t i = open + 1;
  for (;;) {
    const std::size_t q = s.find('"', i);
    if (q == std::string_view::npos) return q;
    std::size_t b = q;
    while (b > open + 1 && s[b - 1] == '\\') --b;
    // An even run of backslashes before the quote is made of escaped backslashes, so the quote
    // closes the string: a\\" ends there. An odd run, as in a\", escapes the quote and the search
    // goes on.
    if ((q - b) % 2 == 0) return q;
    i = q + 1;
  }
}

}  // namespace

namespace detail {

std::expected<void, std::string> LongStrings::extract(std::string& line, std::size_t min_bytes,
                                                      const std::function<void(std::string_view)>& seen) {
  // Atomic, so calls on several threads still get different counts and with them different tags.
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  tag_ = fmt::format("\x01orvek-long:{:016x}:", seed + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  std::size_t read = 0, write = 0;
  std::size_t scan = 0;
  for (;;) {
    const std::size_t open = line.find('"', scan);
    if (open == std::string::npos) break;
    const std::size_t close = closing_quote(line, open);
    if (close == std::string::npos) return std::unexpected(std::string("unterminated string"));
    scan = close + 1;
    // Measures the raw bytes between the quotes, with escapes as written, not the decoded length.
    if (close - open - 1 < min_bytes) continue;
    std::size_t after = close + 1;
    while (after < line.size() &&
           (line[after] == ' ' || line[after] == '\t' || line[after] == '\r' || line[after] == '\n'))
      ++after;
    // Keys stay in the line whatever their length, because restore() is applied to string values
    // and not to keys.
    if (after < line.size() && line[after] == ':') continue;  // a key
    auto value = protocol::decode_json_string(std::string_view(line).substr(open + 1, close - open - 1));
    if (!value) return std::unexpected(std::string("invalid string value"));
    // Keep [read, open), then the stand-in in place of the literal.
    seen(std::string_view(line).substr(read, close + 1 - read));
    std::memmove(line.data() + write, line.data() + read, open - read);
    write += open - read;
    std::string stand_in = fmt::format("\"\\u0001{}{}\"", std::string_view(tag_).substr(1), values_.size());
    std::memcpy(line.data() + write, stand_in.data(), stand_in.size());  // never longer than the literal
    write += stand_in.size();
    read = close + 1;
    values_.push_back(std::move(*value));
  }
  if (values_.empty()) {
    seen(line);
    return {};
  }
  seen(std::string_view(line).substr(read));
  std::memmove(line.data() + write, line.data() + read, line.size() - read);
  write += line.size() - read;
  line.resize(write);
  // resize() keeps the capacity, so without this the line would hold on to the memory of the
  // literals taken out.
  line.shrink_to_fit();
  return {};
}

void LongStrings::restore(std::string& text) const {
  // Text without this call's tag, or with no digits after it, is an ordinary string and stays as
  // it is.
  if (values_.empty() || text.size() <= tag_.size() || text.compare(0, tag_.size(), tag_) != 0) return;
  std::size_t index = 0;
  for (std::size_t i = tag_.size(); i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return;
    index = index * 10 + static_cast<std::size_t>(text[i] - '0');
    // Checked after each digit, so index stays small and cannot overflow on a long run of digits.
    // With 12 values, "13" gives 1, then 13, and the text is left alone.
    if (index >= values_.size()) return;
  }
  text = std::move(values_[index]);
}

// Visits the values of arrays and objects at any depth, but not object keys, which extract()
// leaves in place.
void LongStrings::restore_all(Json& value) const {
  if (value.is_string()) {
    restore(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) restore_all(item);
  }
}

}  // namespace detail

IpcRequest make_request(std::string action, Json payload, std::string version) {
  return IpcRequest::make(std::move(action), std::move(payload), std::move(version));
}

std::expected<std::string, std::string> to_json_line(const IpcRequest& request) { return request.to_json_line(); }

std::expected<IpcResponse, std::string> parse_response_line(std::string_view line) {
  return detail::parse_response_line(line, nullptr);
}

namespace detail {

std::expected<IpcResponse, std::string> parse_response_line(std::string_view line, const LongStrings* long_strings) {
  std::string_view text = orvek::text::trim(line);
  if (text.empty()) return std::unexpected(std::string("empty response line"));
  // A handler that stopped without a word of its own still fails the line.
  auto outcome = [](ResponseSax& sax, bool read) {
    if (!read && sax.error_.empty()) sax.error_ = "invalid response line";
    return sax.result();
  };
  // Stand-ins are restored by moving their values out, so a line that holds
  // some is read once, by nlohmann's parser.
  if (long_strings == nullptr || long_strings->empty()) {
    ResponseSax quick(long_strings);
    const protocol::JsonEvents events = protocol::read_json_events(text, quick);
    if (events != protocol::JsonEvents::Declined) return outcome(quick, events == protocol::JsonEvents::Read);
  }
  // A fresh handler, since the first may hold fields from a partly read line and would report them
  // as duplicates. The final `true` is nlohmann's strict mode: anything after the response object
  // is a parse error.
  ResponseSax sax(long_strings);
  return outcome(sax, Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, true));
}

}  // namespace detail

std::expected<std::string, std::string> to_command_result(const IpcResponse& response) {
  return response.to_json_line();
}

}  // namespace orvek::worker
