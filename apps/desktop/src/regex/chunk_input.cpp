// Strict reading of the chunk records given to detection: required keys,
// duplicate keys and page numbers that must fit an unsigned 32-bit integer.
// Tested by tests/regex/records_test.cpp.
#include <cstdint>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "regex/models.h"

namespace orvek::regex {
namespace {

using Json = nlohmann::json;

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// SAX reader for `[ {chunk}, ... ]`; the first problem met ends the parse.
class ChunkListReader final : public nlohmann::json_sax<Json> {
 public:
  // Holds the finished chunks only; after a failure it may be partly filled, and `parse_chunks`
  // then returns the error instead.
  std::vector<ChunkInput> chunks;
  std::string error;

  bool null() override { return scalar(Scalar::Null, "null"); }
  bool boolean(bool v) override { return scalar(Scalar::Bool, fmt::format("boolean `{}`", v)); }
  // Sends non-negative values down the unsigned path so one range check serves both. The parser
  // reports `-0` here, and it is accepted as page 0.
  bool number_integer(number_integer_t v) override {
    if (v >= 0) return number_unsigned(static_cast<number_unsigned_t>(v));
    return scalar(Scalar::Negative, fmt::format("integer `{}`", v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    unsigned_ = v;
    return scalar(Scalar::Unsigned, fmt::format("integer `{}`", v));
  }
  // Integers too large for 64 bits also arrive as floats, so as a page they give a type error, not
  // a value error. A page of `7.0` is refused too.
  bool number_float(number_float_t v, const string_t&) override {
    return scalar(Scalar::Float, fmt::format("floating point `{}`", v));
  }
  bool string(string_t& v) override {
    string_ = std::move(v);
    return scalar(Scalar::String, "string");
  }
  bool binary(binary_t&) override { return scalar(Scalar::Other, "bytes"); }

  // Opens a chunk only directly inside the list. The state is reset here because the previous
  // chunk was moved out and its keys are still in `seen_`.
  bool start_object(std::size_t) override {
    if (depth_ == 0) return fail("invalid type: map, expected a sequence");
    if (depth_ == 1) {
      ++depth_;
      current_ = ChunkInput{};
      seen_.clear();
      return true;
    }
    return container("map");
  }
  bool key(string_t& k) override {
    if (depth_ == 2 && skip_ == 0) {
      // Unknown keys count as well, so repeating one is an error. Keys inside a skipped value are
      // not looked at.
      if (!seen_.insert(k).second) return fail(fmt::format("duplicate field `{}`", k));
      key_ = k;
    }
    return true;
  }
  // Closes a skipped value or the chunk itself. Only `id` and `text` must be present; a chunk
  // without page keys keeps the defaults.
  bool end_object() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    --depth_;
    if (!seen_.contains("id")) return fail("missing field `id`");
    if (!seen_.contains("text")) return fail("missing field `text`");
    chunks.push_back(std::move(current_));
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (depth_ == 1) return fail("invalid type: sequence, expected struct ChunkInput");
    return container("sequence");
  }
  bool end_array() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // Syntax errors come through here, and an earlier message is kept.
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  enum class Scalar { Null, Bool, Negative, Unsigned, Float, String, Other };

  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // A nested container: skipped under an unknown key, a type error otherwise.
  bool container(std::string_view what) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (const auto err = check_known(what); !err.empty()) return fail(err);
    // For an unknown key holding `{"x":[1]}`, `skip_` goes 1, 2, 1, 0, and only then does the next
    // key belong to the chunk again.
    ++skip_;
    return true;
  }

  // An empty result means the key is unknown and its value may be skipped.
  std::string check_known(std::string_view what) const {
    if (key_ == "id" || key_ == "text") return fmt::format("invalid type: {}, expected a string", what);
    if (key_ == "page_start" || key_ == "page_end") return fmt::format("invalid type: {}, expected u32", what);
    return {};
  }

  // Every scalar ends up here. The `skip_` test must come before the key tests, because `key_`
  // still names the outer key while inside a skipped value.
  bool scalar(Scalar kind, const std::string& shown) {
    if (depth_ == 0) return fail(fmt::format("invalid type: {}, expected a sequence", shown));
    if (depth_ == 1) return fail(fmt::format("invalid type: {}, expected struct ChunkInput", shown));
    if (skip_ > 0) return true;
    if (key_ == "id" || key_ == "text") {
      if (kind != Scalar::String) return fail(fmt::format("invalid type: {}, expected a string", shown));
      (key_ == "id" ? current_.id : current_.text) = std::move(string_);
      return true;
    }
    if (key_ == "page_start" || key_ == "page_end") {
      auto& slot = key_ == "page_start" ? current_.page_start : current_.page_end;
      switch (kind) {
        // An explicit null is the same as leaving the page out, whereas null for `id` or `text` is
        // a type error.
        case Scalar::Null:
          slot.reset();
          return true;
        case Scalar::Unsigned:
          // Checked before the cast, which would wrap: 4294967295 is accepted, while 4294967296
          // would become 0.
          if (unsigned_ > kU32Max) return fail(fmt::format("invalid value: {}, expected u32", shown));
          slot = static_cast<std::uint32_t>(unsigned_);
          return true;
        case Scalar::Negative:
          return fail(fmt::format("invalid value: {}, expected u32", shown));
        default:
          return fail(fmt::format("invalid type: {}, expected u32", shown));
      }
    }
    return true;
  }

  int depth_ = 0;  // 0 outside, 1 in the list, 2 in a chunk
  int skip_ = 0;   // nesting inside a value that is skipped
  ChunkInput current_;
  std::set<std::string> seen_;
  std::string key_;
  std::string string_;
  std::uint64_t unsigned_ = 0;
};

}  // namespace

std::expected<std::vector<ChunkInput>, std::string> parse_chunks(std::string_view json_text) {
  ChunkListReader reader;
  // Text after the closing bracket is a syntax error as well, since the parser is strict by
  // default.
  const bool ok = Json::sax_parse(json_text.begin(), json_text.end(), &reader);
  if (!ok || !reader.error.empty()) {
    return std::unexpected(reader.error.empty() ? std::string("invalid chunk list") : reader.error);
  }
  // The move is needed: a member of a local is not moved implicitly on return.
  return std::move(reader.chunks);
}

std::expected<ChunkInput, std::string> chunk_from_json(const nlohmann::json& value) {
  // Re-reading the compact text keeps one set of rules for both entry points.
  auto list = parse_chunks(Json::array({value}).dump());
  if (!list) return std::unexpected(list.error());
  // The list had one element and the parse succeeded, so exactly one chunk is there.
  return std::move(list->front());
}

}  // namespace orvek::regex
