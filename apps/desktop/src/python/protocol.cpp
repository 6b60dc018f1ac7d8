// The desktop's strict response reader over the shared protocol records: a
// SAX pass so duplicate record keys and type faults are seen in the order
// they occur, with the texts callers log. Tested by tests/python/protocol_test.cpp.
#include "python/protocol.h"

#include <fmt/format.h>

#include <vector>

namespace orvek::python {
namespace {

// Reads one response line as a stream of SAX events and fills an IpcResponse on the way, without
// first building a document. The enums record which key was read last, so that the next value can
// be checked against the type its field needs. A structured "data" value is rebuilt by
// ValueBuilder, and containers under unknown keys are passed over by counting depth. The first
// fault stops the parse and its text becomes the result. Requests go the other way through thin
// wrappers over the shared records.
enum class Field { None, Id, Version, Success, Timestamp, Data, Error, Other };
enum class ErrField { None, Code, Message, Other };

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
  void value(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return;
    }
    Json& top = *stack_.back();
    // Assigning through the key means that a key repeated inside the captured value keeps its last
    // value; duplicates are refused just for the known record fields.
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
      top.push_back(std::move(fresh));
      slot = &top.back();
    }
    stack_.push_back(slot);
  }
  void end() { stack_.pop_back(); }
  void key(std::string k) { key_ = std::move(k); }
  [[nodiscard]] bool open() const { return !stack_.empty(); }
  // Moves the tree out, so it is called once open() has turned false and no pointer into root_ is
  // left on the stack.
  Json take() { return std::move(root_); }

 private:
  Json root_;
  // The open containers, innermost last, as pointers into root_. A parent gets no new element
  // while its child is open, so a push_back that moves an array's elements cannot leave a pointer
  // here dangling.
  std::vector<Json*> stack_;
  std::string key_;
};

// Handlers test the states in a fixed order: skipping, capturing "data", inside "error", then the
// top level. The order matters because skipping can begin inside "error", and keys inside captured
// data may be named like record fields. Returning false makes sax_parse stop.
class ResponseSax {
 public:
  using string_t = Json::string_t;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(Json(nullptr), "null"); }
  bool boolean(bool v) { return scalar(Json(v), v ? "boolean `true`" : "boolean `false`"); }
  bool number_integer(number_integer_t v) { return scalar(Json(v), fmt::format("integer `{}`", v)); }
  bool number_unsigned(number_unsigned_t v) { return scalar(Json(v), fmt::format("integer `{}`", v)); }
  // The message quotes the number as it was written in the input: 1e2 is reported as `1e2`, not as
  // 100.
  bool number_float(number_float_t v, const string_t& text) {
    return scalar(Json(v), fmt::format("floating point `{}`", text));
  }
  bool string(string_t& v) {
    // The description is made before v is moved from. dump() adds the quotes and escapes, so
    // "success": "no" yields: invalid type: string "no", expected a boolean.
    std::string desc = fmt::format("string {}", Json(v).dump());
    return scalar(Json(std::move(v)), desc);
  }
  bool binary(binary_t&) { return fail("invalid type: byte array"); }
  bool start_object(std::size_t) { return start(true); }
  bool start_array(std::size_t) { return start(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(string_t& k) {
    if (skip_depth_ > 0) return true;
    if (capture_.open()) {
      capture_.key(std::move(k));
      return true;
    }
    if (in_error_) {
      ecur_ = k == "code" ? ErrField::Code : k == "message" ? ErrField::Message : ErrField::Other;
      if (ecur_ == ErrField::Code && code_) return fail("duplicate field `code`");
      if (ecur_ == ErrField::Message && message_) return fail("duplicate field `message`");
      // An engaged but still empty string marks the key as seen, so a second "code" is caught at
      // its key and end() can tell a missing field from a present one. The value replaces the
      // empty string in scalar().
      if (ecur_ == ErrField::Code) code_.emplace();
      if (ecur_ == ErrField::Message) message_.emplace();
      return true;
    }
    cur_ = field_of(k);
    if (cur_ != Field::Other) {
      // The enum value is the index into seen_. Known fields run from 1 (Id) to 6 (Error), within
      // its 8 slots; a field added to the enum must stay in that range.
      auto index = static_cast<int>(cur_);
      if (seen_[index]) return fail(fmt::format("duplicate field `{}`", k));
      seen_[index] = true;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // nlohmann puts an identifier in front of its texts, such as "[json.exception.parse_error.101]
    // ". It is cut off, so callers see just the description.
    if (!what.empty() && what.front() == '[') {
      auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return fail(std::string(what));
  }

  // A recorded error wins over whatever was filled in before it. The response is moved out, so
  // this is called once, after the parse.
  std::expected<IpcResponse, std::string> result() {
    if (!error_.empty()) return std::unexpected(error_);
    return std::move(response_);
  }
  std::string error_;

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  bool scalar(Json v, std::string_view desc) {
    if (skip_depth_ > 0) return true;
    if (capture_.open()) {
      capture_.value(std::move(v));
      return true;
    }
    // No container has been opened yet, so the whole line is a bare scalar: 42 gives "invalid
    // type: integer `42`, expected struct IpcResponse".
    if (!started_) return fail(invalid_type(desc, "struct IpcResponse"));
    if (in_error_) {
      if (ecur_ == ErrField::Other) return true;
      if (!v.is_string()) return fail(invalid_type(desc, "a string"));
      (ecur_ == ErrField::Code ? code_ : message_) = v.get<std::string>();
      return true;
    }
    switch (cur_) {
      case Field::Id:
      case Field::Version:
      case Field::Timestamp: {
        if (!v.is_string()) return fail(invalid_type(desc, "a string"));
        auto& slot = cur_ == Field::Id        ? response_.id
                     : cur_ == Field::Version ? response_.version
                                              : response_.timestamp;
        slot = v.get<std::string>();
        return true;
      }
      case Field::Success:
        if (!v.is_boolean()) return fail(invalid_type(desc, "a boolean"));
        response_.success = v.get<bool>();
        return true;
      case Field::Data:
        // Null leaves response_.data untouched, so "data": null and a record without "data" give
        // the same result. "error": null is treated likewise below.
        if (!v.is_null()) response_.data = std::move(v);
        return true;
      case Field::Error:
        if (!v.is_null()) return fail(invalid_type(desc, "struct IpcError"));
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
      ++skip_depth_;
      return true;
    }
    if (capture_.open()) {
      capture_.start(object);
      return true;
    }
    if (!started_) {
      started_ = true;
      if (!object) return fail(invalid_type(desc, "struct IpcResponse"));
      return true;
    }
    if (in_error_) {
      if (ecur_ != ErrField::Other) return fail(invalid_type(desc, "a string"));
      // The count starts at 1 for the container just opened. Under an unknown key, [{}] takes it
      // through 1, 2, 1, 0, and at 0 normal handling resumes.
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
        // From here the events go to capture_ until this container closes. Scalars under "data"
        // never get here; scalar() stores them directly.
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
      // Just the close of the outermost captured container completes the value. For "data": {"a":
      // [1]} the stack goes 1, 2, 1, 0, and the tree is moved out at 0.
      if (!capture_.open() && data_open_) {
        response_.data = capture_.take();
        data_open_ = false;
      }
      return true;
    }
    // Skipped and captured containers were dealt with above, so this close belongs to the "error"
    // object itself. Both of its fields are required, and "code" is reported first when both are
    // absent.
    if (in_error_) {
      if (!code_) return fail("missing field `code`");
      if (!message_) return fail("missing field `message`");
      response_.error = IpcError{std::move(*code_), std::move(*message_)};
      code_.reset();
      message_.reset();
      in_error_ = false;
      return true;
    }
    // This is the close of the record itself. The loop's order decides which absent field is
    // named: {} reports `id`. "data" and "error" are optional and not checked.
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
  bool seen_[8] = {};
  Field cur_ = Field::None;
  ErrField ecur_ = ErrField::None;
  bool in_error_ = false;
  std::optional<std::string> code_, message_;
  int skip_depth_ = 0;
  ValueBuilder capture_;
  bool data_open_ = false;
};

}  // namespace

IpcRequest make_request(std::string action, Json payload, std::string version) {
  return IpcRequest::make(std::move(action), std::move(payload), std::move(version));
}

std::expected<std::string, std::string> to_json_line(const IpcRequest& request) { return request.to_json_line(); }

std::expected<IpcResponse, std::string> parse_response_line(std::string_view line) {
  std::string_view text = orvek::text::trim(line);
  if (text.empty()) return std::unexpected(std::string("empty response line"));
  ResponseSax sax;
  // The final true asks for strict parsing: anything left after the record, such as a second
  // object on the line, is an error.
  bool ok = Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, true);
  // result() judges by error_ alone, so a failed parse must leave a text there or it would pass as
  // a response.
  if (!ok && sax.error_.empty()) sax.error_ = "invalid response line";
  return sax.result();
}

std::expected<std::string, std::string> to_command_result(const IpcResponse& response) {
  return response.to_json_line();
}

}  // namespace orvek::python
