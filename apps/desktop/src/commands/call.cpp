// Reading a call's text with its passed-on arrays kept as bytes. The text is
// walked once for the members it needs (the outermost object's `command`
// and `args`, then the passed-on keys of `args`), each found array is
// checked and cut out, and the rest is parsed as before. A walk that meets
// anything it does not expect leaves the whole text to nlohmann's parser.
// Tested by tests/commands/call_test.cpp.
#include "commands/call.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <orvek/protocol/json_events.h>
#include <orvek/protocol/protocol.h>

#include "commands/commands.h"

namespace orvek::commands {
namespace {

// Where a member's value lies in the text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A forward walk over JSON text that finds where values begin and end; it
// checks only what it needs to (the full checks come later).
class Walk {
 public:
  explicit Walk(std::string_view text) : text_(text) {}

  // Calls seen(key, span) for each member of the object at `at`, in order;
  // false when the text there is not an object it can walk.
  template <class Seen>
  bool members(Span at, Seen&& seen) {
    pos_ = at.begin;
    if (!take('{')) return false;
    space();
    if (take('}')) return true;
    for (;;) {
      space();
      const std::size_t key_at = pos_;
      if (!skip_string()) return false;
      auto key = protocol::decode_json_string(text_.substr(key_at + 1, pos_ - key_at - 2));
      if (!key) return false;
      space();
      if (!take(':')) return false;
      space();
      const std::size_t value_at = pos_;
      if (!skip_value()) return false;
      seen(*key, Span{value_at, pos_});
      space();
      if (take(',')) continue;
      return take('}');
    }
  }

  // The span of the whole text's value, white space around it left out.
  std::optional<Span> whole() {
    pos_ = 0;
    space();
    const std::size_t begin = pos_;
    if (!skip_value()) return std::nullopt;
    return Span{begin, pos_};
  }

 private:
  void space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }
  bool take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // From an opening quote to after its closing one.
  bool skip_string() {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '\\')
        ++pos_;
      else if (c == '"')
        return true;
    }
    return false;
  }
  bool skip_value() {
    if (pos_ >= text_.size()) return false;
    const char first = text_[pos_];
    if (first == '"') return skip_string();
    if (first != '[' && first != '{') {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && std::string_view(",]} \t\n\r").find(text_[pos_]) == std::string_view::npos) ++pos_;
      return pos_ > start;
    }
    std::size_t depth = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++pos_;
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return true;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Kept {
  std::string key;
  Span span;
  nlohmann::json bytes;
};

// The passed-on arrays of the call's arguments, found and checked: none when
// the command has none or the text cannot be walked; `malformed` when one is
// not well-formed JSON (so the whole text is none).
struct Found {
  std::vector<Kept> kept;
  bool malformed = false;
};

std::expected<Found, std::string> passed_on_arrays(std::string_view text) {
  Walk walk(text);
  auto whole = walk.whole();
  if (!whole) return Found{};
  std::optional<Span> command_at, args_at;
  const bool walked = walk.members(*whole, [&](const std::string& key, Span span) {
    if (key == "command") command_at = span;
    if (key == "args") args_at = span;
  });
  if (!walked || !command_at || !args_at || text[command_at->begin] != '"' || text[args_at->begin] != '{')
    return Found{};
  auto name = protocol::decode_json_string(text.substr(command_at->begin + 1, command_at->end - command_at->begin - 2));
  const CommandEntry* entry = name ? find_command(*name) : nullptr;
  if (entry == nullptr) return Found{};
  Found found;
  std::vector<Kept>& kept = found.kept;
  const bool args_walked = walk.members(*args_at, [&](const std::string& key, Span span) {
    const bool passed_on =
        std::ranges::any_of(entry->args, [&](const ArgSpec& a) { return a.type == ArgType::PassedOn && a.key == key; });
    if (!passed_on || text[span.begin] != '[') return;
    // A key given twice: the last one counts, as it does for the parser.
    std::erase_if(kept, [&](const Kept& k) { return k.key == key; });
    kept.push_back({key, span, nullptr});
  });
  if (!args_walked) return Found{};
  // In the worker's request line the array sits as deep as here: under the
  // line's object and its payload.
  constexpr int kDepth = protocol::kMaxDepth - 2;
  for (Kept& k : kept) {
    auto bytes =
        protocol::raw_json_array(text.substr(k.span.begin, k.span.end - k.span.begin), kDepth, kMaxPassedOnBytes);
    if (!bytes && bytes.error() == protocol::kNotWellFormed) return Found{{}, true};
    if (!bytes) return std::unexpected(argument_error(entry->name, k.key, bytes.error()));
    k.bytes = std::move(*bytes);
  }
  return found;
}

}  // namespace

std::expected<nlohmann::json, std::string> read_call(std::string_view text) {
  auto found = passed_on_arrays(text);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->malformed) return nlohmann::json(nlohmann::json::value_t::discarded);
  std::vector<Kept>& kept = found->kept;
  if (kept.empty()) return nlohmann::json::parse(text, nullptr, false);
  std::ranges::sort(kept, {}, [](const Kept& k) { return k.span.begin; });
  std::string rest;
  std::size_t from = 0;
  for (const Kept& k : kept) {
    rest.append(text.substr(from, k.span.begin - from)).append("null");
    from = k.span.end;
  }
  rest.append(text.substr(from));
  nlohmann::json call = nlohmann::json::parse(rest, nullptr, false);
  if (!call.is_object()) return call;
  auto args = call.find("args");
  if (args == call.end() || !args->is_object()) return call;
  for (Kept& k : kept) (*args)[k.key] = std::move(k.bytes);
  return call;
}

}  // namespace orvek::commands
