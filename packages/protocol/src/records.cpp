// Building and writing requests and responses; ORVEK's response reader.
// Tested by packages/protocol/tests/records_test.cpp.
#include "orvek/protocol/protocol.h"

#include "json_writer.h"

namespace orvek::protocol {
namespace {

std::expected<void, std::string> append_text(std::string& out, std::string_view text) {
  if (!orvek::text::is_valid_utf8(text)) return std::unexpected(std::string("string is not valid UTF-8"));
  append_json_string(out, text);
  return {};
}

}  // namespace

std::expected<void, std::string> append_json_value(std::string& out, const Json& value) {
  return detail::append_json_value(out, value);
}

// Wraps JSON text in a binary value whose subtype tells append_json_value to copy it verbatim. The
// text is not checked here, so the caller must pass well-formed JSON.
Json raw_json(std::string_view text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kRawJsonSubtype);
}

// Takes over the caller's buffer when it is moved in, which spares a large text a copy.
Json raw_json(std::vector<std::uint8_t> text) { return Json::binary(std::move(text), kRawJsonSubtype); }

// Works in two passes, compact text first and layout second. Embedded raw JSON is therefore
// indented along with the rest, and a failure returns only the error, not the partial text.
std::expected<std::string, std::string> indented_json(const Json& value) {
  std::string compact;
  if (auto ok = detail::append_json_value(compact, value); !ok) return std::unexpected(ok.error());
  return detail::indented(compact);
}

// Each call draws a fresh id and the current time, so two requests made from the same arguments
// still differ.
IpcRequest IpcRequest::make(std::string action, Json payload, std::string version) {
  IpcRequest request;
  request.id = uuid_v4();
  request.version = std::move(version);
  request.action = std::move(action);
  request.timestamp = timestamp_now();
  request.payload = std::move(payload);
  return request;
}

std::expected<std::string, std::string> IpcRequest::to_json_line() const {
  std::string out;
  // A large request (a document's pages and findings) is written into room taken once.
  const std::size_t hint = detail::json_size_hint(payload);
  // 128 bytes allow for the fixed keys and punctuation, and hint / 64 leaves some slack for
  // escapes: a 64000-byte payload gets 1000 more. If that is too little, the string just grows.
  out.reserve(128 + id.size() + action.size() + timestamp.size() + hint + hint / 64);
  std::expected<void, std::string> ok;
  out += "{\"id\":";
  // The assignment inside the condition keeps the error for the return. `out` is local, so a
  // caller never sees a half-written line.
  if (!(ok = append_text(out, id))) return std::unexpected(ok.error());
  out += ",\"version\":";
  if (!(ok = append_text(out, version))) return std::unexpected(ok.error());
  out += ",\"action\":";
  if (!(ok = append_text(out, action))) return std::unexpected(ok.error());
  out += ",\"timestamp\":";
  if (!(ok = append_text(out, timestamp))) return std::unexpected(ok.error());
  out += ",\"payload\":";
  if (!(ok = append_json_value(out, payload))) return std::unexpected(ok.error());
  out += '}';
  return out;
}

// Leaves `error` unset, which to_json_line writes as null. The version is not set here either and
// keeps the value the record starts with.
IpcResponse IpcResponse::ok(std::string id, Json data) {
  IpcResponse response;
  response.id = std::move(id);
  response.success = true;
  response.timestamp = timestamp_now();
  response.data = std::move(data);
  return response;
}

// The counterpart of ok: `data` stays unset, so the line carries "data":null beside the error
// object.
IpcResponse IpcResponse::fail(std::string id, std::string code, std::string message) {
  IpcResponse response;
  response.id = std::move(id);
  response.success = false;
  response.timestamp = timestamp_now();
  response.error = IpcError{std::move(code), std::move(message)};
  return response;
}

std::expected<std::string, std::string> IpcResponse::to_json_line() const {
  std::string out;
  // A large answer (a masked document) is written into room taken once.
  out.reserve(128 + (data ? detail::json_size_hint(*data) + detail::json_size_hint(*data) / 64 : 0));
  std::expected<void, std::string> ok;
  out += "{\"id\":";
  if (!(ok = append_text(out, id))) return std::unexpected(ok.error());
  out += ",\"version\":";
  if (!(ok = append_text(out, version))) return std::unexpected(ok.error());
  // Written from the flag alone, not derived from whether `data` or `error` is set.
  out += success ? ",\"success\":true" : ",\"success\":false";
  out += ",\"timestamp\":";
  if (!(ok = append_text(out, timestamp))) return std::unexpected(ok.error());
  out += ",\"data\":";
  // The key is written even when there is no data, so every response line has the same members.
  // The same holds for `error` below.
  if (data) {
    if (!(ok = append_json_value(out, *data))) return std::unexpected(ok.error());
  } else {
    out += "null";
  }
  out += ",\"error\":";
  if (error) {
    out += "{\"code\":";
    if (!(ok = append_text(out, error->code))) return std::unexpected(ok.error());
    out += ",\"message\":";
    if (!(ok = append_text(out, error->message))) return std::unexpected(ok.error());
    out += '}';
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

// Parses with exceptions turned off, so malformed text gives a discarded value and then nullopt.
// Unknown members are ignored.
std::optional<IpcResponse> IpcResponse::from_json_line(std::string_view line) {
  Json doc = Json::parse(line.begin(), line.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  // Returns null both for a missing member and for one that is not a string. The pointer leads
  // into `doc`, so the text has to be copied before `doc` goes away.
  auto text = [&](const char* key) -> const std::string* {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* id = text("id");
  const std::string* version = text("version");
  const std::string* timestamp = text("timestamp");
  auto success = doc.find("success");
  if (!id || !version || !timestamp || success == doc.end() || !success->is_boolean()) return std::nullopt;

  IpcResponse response;
  response.id = *id;
  response.version = *version;
  response.timestamp = *timestamp;
  response.success = success->get<bool>();
  // Moved out of the local document to avoid copying a large answer. A null counts as no data, so
  // a response built with null data reads back with `data` unset.
  if (auto d = doc.find("data"); d != doc.end() && !d->is_null()) response.data = std::move(*d);
  if (auto e = doc.find("error"); e != doc.end() && !e->is_null()) {
    // A missing or null error is fine, but one of the wrong shape rejects the whole line: it must
    // be an object with string `code` and `message`.
    if (!e->is_object()) return std::nullopt;
    auto code = e->find("code");
    auto message = e->find("message");
    if (code == e->end() || !code->is_string() || message == e->end() || !message->is_string()) return std::nullopt;
    response.error = IpcError{code->get<std::string>(), message->get<std::string>()};
  }
  return response;
}

}  // namespace orvek::protocol
