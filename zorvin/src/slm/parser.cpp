// Answer parsing. Tested by tests/slm/parser_test.cpp.
#include "parser.h"

#include <optional>
#include <string>

#include <orvek/text/text.h>
#include "labels.h"

namespace zorvin::slm {
namespace {

// One JSON object with only white space around it.
std::optional<Json> read_object(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value instead of a throw, so the
  // caller can still try its brace search.
  Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

// A missing key or a value that is not an array counts as an empty list, so the answer {} parses
// into three empty lists.
std::vector<Json> list_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return {};
  return std::vector<Json>(it->begin(), it->end());
}

std::unexpected<HandlerError> invalid(const char* message) {
  return std::unexpected(HandlerError{ErrorCode::InvalidJson, message});
}

}  // namespace

std::expected<RawSlmOutput, HandlerError> parse_slm_output(std::string_view answer) {
  const std::string_view trimmed = orvek::text::trim(answer);
  if (trimmed.empty()) return invalid("empty model output");

  std::string body(trimmed);
  if (auto fenced = find_fence(body)) body = std::string(orvek::text::trim(*fenced));

  std::optional<Json> object = read_object(body);
  if (!object) {
    const auto first = body.find('{');
    const auto last = body.rfind('}');
    // This also rejects a closing brace that comes before the first opening one, which would make
    // the length below wrap around.
    if (first == std::string::npos || last == std::string::npos || last <= first)
      return invalid("model output is not valid JSON");
    // In x {"a":1} y, first is 2 and last is 8, so 7 characters are parsed.
    object = read_object(std::string_view(body).substr(first, last - first + 1));
    if (!object) return invalid("model output is not valid JSON");
  }
  return RawSlmOutput{list_of(*object, "new_entities"), list_of(*object, "rejected_entities"),
                      list_of(*object, "validated_entities")};
}

}  // namespace zorvin::slm
