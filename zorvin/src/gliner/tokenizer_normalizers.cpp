// tokenizer.json normalizers: Strip, Replace, Lowercase, Precompiled and their
// Sequence. Tested by tests/gliner/tokenizer_test.cpp.
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <orvek/text/text.h>
#include "tokenizer_parts.h"

#include "unicode.h"

namespace zorvin::gliner::detail {

namespace {

// Builds text normalizers from JSON objects; each one rewrites a string in place. make_normalizer
// picks the class from the "type" field and calls itself for the items of a Sequence, and the
// first bad setting ends the build with an error text. For Precompiled, base64 text becomes bytes,
// CharsMap::from_blob turns those into a trie and a string pool, and apply looks up grapheme
// clusters through CharsMap::transform. Applying leaves the normalizer objects unchanged; the ICU
// iterator that finds the clusters is kept per thread.
std::expected<std::string, std::string> base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(in.size() / 4 * 3);
  unsigned buffer = 0;
  int bits = 0;
  std::size_t i = 0;
  for (; i < in.size() && in[i] != '='; ++i) {
    int v = value(in[i]);
    if (v < 0) return std::unexpected("precompiled_charsmap is not valid base64");
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    // A byte leaves as soon as eight bits are waiting. For "TWE=", 19 and 22 make 1238 in 12 bits;
    // 1238 >> 4 is 77, 'M', and four bits stay for the next byte. Bits already written may
    // overflow out of the unsigned buffer without harm.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Once padding has begun, only more '=' may follow.
  for (; i < in.size(); ++i)
    if (in[i] != '=') return std::unexpected("precompiled_charsmap is not valid base64");
  return out;
}

class Strip final : public Normalizer {
 public:
  Strip(bool left, bool right) : left_(left), right_(right) {}
  void apply(std::string& text) const override {
    std::string_view all(text);
    std::string_view kept = orvek::text::trim(all);
    if (kept.empty()) {  // only white space
      if (left_ || right_) text.clear();
      return;
    }
    // Relies on trim returning a view into the same buffer. For "  ab " lead is 2 and kept has 2
    // bytes, so stripping only the left keeps bytes 2 to 5, "ab ".
    std::size_t lead = static_cast<std::size_t>(kept.data() - all.data());
    std::size_t begin = left_ ? lead : 0;
    std::size_t end = right_ ? lead + kept.size() : all.size();
    // The views point into text, so the result is built as a separate string before it is
    // assigned.
    text = std::string(all.substr(begin, end - begin));
  }

 private:
  bool left_, right_;
};

class Replace final : public Normalizer {
 public:
  Replace(std::string literal, std::optional<OnigRegex> regex, std::string content)
      : literal_(std::move(literal)), regex_(std::move(regex)), content_(std::move(content)) {}
  void apply(std::string& text) const override {
    std::string out;
    std::size_t last = 0, pos = 0;
    bool changed = false;
    // The end position is included so that a regex is also tried there; an empty match at that
    // point ends the loop.
    while (pos <= text.size()) {
      std::size_t start, end;
      if (regex_) {
        auto m = regex_->find(text, pos);
        if (!m) break;
        start = m->first;
        end = m->second;
        if (end == start) {  // an empty match replaces nothing; step over one character
          if (start >= text.size()) break;
          // Only pos moves here. last stays behind, so the characters stepped over are copied with
          // the next append.
          pos = start + unicode::char_length(text, start);
          continue;
        }
      } else {
        // find would report an empty literal at every position without advancing, so it replaces
        // nothing.
        if (literal_.empty()) break;
        start = text.find(literal_, pos);
        if (start == std::string::npos) break;
        end = start + literal_.size();
      }
      out.append(text, last, start - last);
      out += content_;
      // The search resumes after the match, so inserted content is not searched again: replacing
      // two spaces by one turns four spaces into two.
      last = pos = end;
      changed = true;
    }
    if (!changed) return;
    out.append(text, last, std::string::npos);
    text = std::move(out);
  }

 private:
  std::string literal_;
  std::optional<OnigRegex> regex_;
  std::string content_;
};

class Lowercase final : public Normalizer {
 public:
  void apply(std::string& text) const override {
    std::string out;
    out.reserve(text.size());
    // decode reports the character's byte length through len, which drives the loop. Output goes
    // to a second string because lowering can change the byte length.
    for (std::size_t pos = 0, len = 0; pos < text.size(); pos += len) {
      char32_t cp = unicode::decode(text, pos, len);
      orvek::text::append_lower(out, cp);
    }
    text = std::move(out);
  }
};

// The character map applied the way the span model's tokenizer was built
// with: per extended grapheme cluster, a cluster shorter than 6 bytes whose
// start matches a key is replaced whole; otherwise each character of the
// cluster is looked up on its own.
class Precompiled final : public Normalizer {
 public:
  explicit Precompiled(CharsMap map) : map_(std::move(map)) {}

  void apply(std::string& text) const override {
    if (map_.empty() || !any_key(text)) return;
    std::string out;
    out.reserve(text.size());
    for_each_grapheme(text, [&](std::string_view g) {
      if (g.size() < 6) {
        // transform accepts a key that is only a prefix of the cluster, so the cluster's remaining
        // bytes go too. An empty replacement still counts as a match and deletes the cluster.
        if (auto norm = map_.transform(g)) {
          out += *norm;
          return;
        }
      }
      for (std::size_t pos = 0; pos < g.size();) {
        std::size_t len = unicode::char_length(g, pos);
        std::string_view part = g.substr(pos, len);
        if (auto norm = map_.transform(part))
          out += *norm;
        else
          out += part;
        pos += len;
      }
    });
    text = std::move(out);
  }

 private:
  // Cheap pre-check: no key starts anywhere in the text, so nothing changes.
  bool any_key(std::string_view text) const {
    // Tests each character start, which covers the positions both lookups in apply can use.
    for (std::size_t pos = 0; pos < text.size();) {
      if (map_.transform(text.substr(pos))) return true;
      pos += unicode::char_length(text, pos);
    }
    return false;
  }

  template <class F>
  static void for_each_grapheme(std::string_view text, F&& f) {
    // Creating a break iterator is costly and setText changes it, so each thread keeps its own. If
    // creation fails, the null pointer stays for that thread and the fallback below is used every
    // time.
    thread_local std::unique_ptr<icu::BreakIterator> iter = [] {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::BreakIterator> it(
          icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      if (U_FAILURE(status)) it.reset();
      return it;
    }();
    UErrorCode status = U_ZERO_ERROR;
    // Opening the UTF-8 directly makes the iterator report byte offsets, which the substr calls
    // below need. The UText is allocated here, so both ways out must close it.
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (!iter || U_FAILURE(status)) {
      if (ut) utext_close(ut);
      // No segmentation available: each character is its own cluster.
      for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = unicode::char_length(text, pos);
        f(text.substr(pos, len));
        pos += len;
      }
      return;
    }
    iter->setText(ut, status);
    int32_t start = iter->first();
    for (int32_t end = iter->next(); end != icu::BreakIterator::DONE; start = end, end = iter->next())
      f(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    utext_close(ut);
  }

  CharsMap map_;
};

class Sequence final : public Normalizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<Normalizer>> parts) : parts_(std::move(parts)) {}
  // Order matters, since each part sees the text left by the one before. make_normalizer puts no
  // null entries in the list.
  void apply(std::string& text) const override {
    for (const auto& p : parts_) p->apply(text);
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> parts_;
};

std::string type_of(const Json& spec) {
  auto it = spec.find("type");
  if (it == spec.end() || !it->is_string()) return "(missing type)";
  return it->get<std::string>();
}

// A value that is not a boolean counts as absent and gives the fallback.
bool flag(const Json& spec, const char* key, bool fallback) {
  auto it = spec.find(key);
  return it != spec.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

// Layout: a four-byte little-endian trie size, the trie units, then the pool. An empty blob gives
// an empty map, with which Precompiled changes nothing.
std::expected<CharsMap, std::string> CharsMap::from_blob(std::string blob) {
  CharsMap map;
  if (blob.empty()) return map;
  if (blob.size() < 4) return std::unexpected("precompiled_charsmap is truncated");
  std::uint32_t trie_size = static_cast<unsigned char>(blob[0]) | (static_cast<unsigned char>(blob[1]) << 8) |
                            (static_cast<unsigned char>(blob[2]) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(blob[3])) << 24);
  // The length check above keeps the subtraction from wrapping. With 20 bytes and a trie size of 8
  // there are two units, and the pool is the last 8 bytes.
  if (trie_size % 4 != 0 || trie_size > blob.size() - 4 || trie_size == 0)
    return std::unexpected("precompiled_charsmap has an invalid trie size");
  map.units_.resize(trie_size / 4);
  for (std::size_t i = 0; i < map.units_.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data() + 4 + i * 4);
    // Assembled byte by byte, so the result does not depend on the host's byte order; the top byte
    // is widened first to avoid a signed overflow.
    map.units_[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  map.pool_ = blob.substr(4 + trie_size);
  return map;
}

// The returned view points into pool_, so it must not outlive this map or be kept across a move of
// it.
std::optional<std::string_view> CharsMap::transform(std::string_view chunk) const {
  if (units_.empty()) return std::nullopt;
  // The offset is the bits from 10 up, shifted left by 8 more when bit 9 is set: 0x1200 gives 4 <<
  // 8, or 1024.
  auto offset = [](std::uint32_t u) -> std::size_t { return (u >> 10) << ((u & (1u << 9)) >> 6); };
  // Bit 31 is kept in the label so that a unit with it set can never equal an input byte.
  auto label = [](std::uint32_t u) -> std::uint32_t { return u & ((1u << 31) | 0xFFu); };
  std::size_t node = offset(units_[0]);
  for (char ch : chunk) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    node ^= c;
    // Bounds are checked at each step, so a malformed trie ends in no match instead of a read past
    // the units.
    if (node >= units_.size()) return std::nullopt;
    std::uint32_t unit = units_[node];
    if (label(unit) != c) return std::nullopt;
    node ^= offset(unit);
    // Bit 8 marks the end of a key; the unit at the new node then holds the pool offset. Returning
    // at once makes the shortest key win: with keys "a" and "ab", "abc" yields the entry for "a".
    if ((unit >> 8) & 1) {
      if (node >= units_.size()) return std::nullopt;
      std::size_t at = units_[node] & ((1u << 31) - 1);
      if (at >= pool_.size()) return std::nullopt;
      // Pool entries end at a NUL; the last one may instead run to the end of the pool.
      std::size_t stop = pool_.find('\0', at);
      if (stop == std::string::npos) stop = pool_.size();
      return std::string_view(pool_).substr(at, stop - at);
    }
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<Normalizer>, std::string> make_normalizer(const Json& spec) {
  if (spec.is_null()) return nullptr;
  if (!spec.is_object()) return std::unexpected("normalizer is not an object");
  std::string type = type_of(spec);
  if (type == "Sequence") {
    auto list = spec.find("normalizers");
    if (list == spec.end() || !list->is_array())
      return std::unexpected("Sequence normalizer without a normalizers list");
    std::vector<std::unique_ptr<Normalizer>> parts;
    for (const auto& item : *list) {
      auto part = make_normalizer(item);
      if (!part) return std::unexpected(part.error());
      // A null item succeeds with a null pointer, which must be left out because Sequence::apply
      // dereferences every part.
      if (*part) parts.push_back(std::move(*part));
    }
    return std::make_unique<Sequence>(std::move(parts));
  }
  if (type == "Strip") return std::make_unique<Strip>(flag(spec, "strip_left", true), flag(spec, "strip_right", true));
  if (type == "Lowercase") return std::make_unique<Lowercase>();
  if (type == "Replace") {
    auto pattern = spec.find("pattern");
    auto content = spec.find("content");
    if (pattern == spec.end() || !pattern->is_object() || content == spec.end() || !content->is_string())
      return std::unexpected("Replace normalizer needs a pattern and a content");
    // String is tried first, so it wins when the pattern holds both kinds.
    if (auto s = pattern->find("String"); s != pattern->end() && s->is_string())
      return std::make_unique<Replace>(s->get<std::string>(), std::nullopt, content->get<std::string>());
    if (auto r = pattern->find("Regex"); r != pattern->end() && r->is_string()) {
      auto re = OnigRegex::compile(r->get<std::string>());
      if (!re) return std::unexpected("Replace normalizer: " + re.error());
      return std::make_unique<Replace>(std::string(), std::move(*re), content->get<std::string>());
    }
    return std::unexpected("Replace normalizer pattern must be String or Regex");
  }
  if (type == "Precompiled") {
    auto blob = spec.find("precompiled_charsmap");
    // Stays empty when the field is missing or null, which leads to an empty map and not to an
    // error.
    std::string bytes;
    if (blob != spec.end() && blob->is_string()) {
      auto decoded = base64_decode(blob->get_ref<const std::string&>());
      if (!decoded) return std::unexpected(decoded.error());
      bytes = std::move(*decoded);
    } else if (blob != spec.end() && !blob->is_null()) {
      return std::unexpected("precompiled_charsmap must be a base64 text");
    }
    auto map = CharsMap::from_blob(std::move(bytes));
    if (!map) return std::unexpected(map.error());
    return std::make_unique<Precompiled>(std::move(*map));
  }
  return std::unexpected("unsupported normalizer type: " + type);
}

}  // namespace zorvin::gliner::detail
