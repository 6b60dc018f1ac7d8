// Checking a JSON array that is handed on as its text (raw_json_array):
// the checks read events only, so no value of the elements is ever built.
// Tested by packages/protocol/tests/raw_array_test.cpp.
#include <fmt/format.h>

#include "orvek/protocol/json_events.h"
#include "orvek/protocol/protocol.h"

namespace orvek::protocol {
namespace {

// Sees the events of one value, builds nothing and stops past the depth limit.
class DepthCheck {
 public:
  using binary_t = Json::binary_t;

  explicit DepthCheck(int limit) : limit_(limit) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(binary_t&) { return true; }
  bool key(std::string&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  [[nodiscard]] bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    too_deep_ = ++depth_ > limit_;
    return !too_deep_;
  }
  bool leave() {
    --depth_;
    return true;
  }

  int limit_;
  int depth_ = 0;
  bool too_deep_ = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes of well-formed JSON text without the white space between tokens.
std::vector<std::uint8_t> compact(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (is_space(c)) {
      continue;
    } else if (c == '"') {
      in_string = true;
    }
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

}  // namespace

std::expected<Json, std::string> raw_json_array(std::string_view text, int max_depth, std::size_t max_bytes) {
  if (text.size() > max_bytes) return std::unexpected(fmt::format("longer than {} bytes", max_bytes));
  std::size_t first = 0;
  while (first < text.size() && is_space(text[first])) ++first;
  if (first == text.size() || text[first] != '[') return std::unexpected(std::string("not a JSON array"));
  DepthCheck quick(max_depth);
  JsonEvents read = read_json_events(text, quick);
  bool too_deep = quick.too_deep();
  if (read == JsonEvents::Declined) {
    // What the quick reader leaves alone, nlohmann's parser decides.
    DepthCheck full(max_depth);
    read = Json::sax_parse(text.begin(), text.end(), &full, Json::input_format_t::json, true) ? JsonEvents::Read
                                                                                              : JsonEvents::Stopped;
    too_deep = full.too_deep();
  }
  if (too_deep) return std::unexpected(fmt::format("nested deeper than {} levels", max_depth));
  if (read != JsonEvents::Read) return std::unexpected(std::string(kNotWellFormed));
  return raw_json(compact(text));
}

}  // namespace orvek::protocol
