// tokenizer.json pre-tokenizers: WhitespaceSplit, Punctuation, Metaspace and
// their Sequence. Tested by tests/gliner/tokenizer_test.cpp.
#include <orvek/text/text.h>
#include "tokenizer_parts.h"

#include "unicode.h"

namespace zorvin::gliner::detail {

namespace {

// Cuts text into ever smaller Split pieces, with classes chosen from JSON by make_pre_tokenizer.
// Each apply replaces the whole vector, and in a sequence the result feeds the next step. The
// splitting classes first mark delimiters as segments, by character or by string, and emit then
// turns the segments into pieces according to a Behavior. The at_origin flag passes from a piece
// to the part that starts at its byte 0, and Metaspace reads it when it may prefix only the first
// piece of a word.
enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// A half-open byte range of the parent text; match is true for a delimiter.
struct Segment {
  std::size_t start, end;
  bool match;
};

// Splits `parent` at the delimiters listed in `segments` (which cover the
// whole text in order) according to `behavior`; empty pieces are dropped.
void emit(const Split& parent, std::vector<Segment> segments, Behavior behavior, std::vector<Split>& out) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  switch (behavior) {
    case Behavior::Removed:
      // The cases are easiest to compare on "a--b" with '-' as delimiter, which arrives as four
      // segments. Here it gives "a", "b".
      for (const auto& s : segments)
        if (!s.match) ranges.emplace_back(s.start, s.end);
      break;
    case Behavior::Isolated:
      // Gives "a", "-", "-", "b".
      for (const auto& s : segments) ranges.emplace_back(s.start, s.end);
      break;
    case Behavior::MergedWithPrevious: {
      // Only the first delimiter of a run joins the piece before it: "a-", "-", "b". A delimiter
      // at the very start has nothing to join and stands alone.
      bool previous = false;
      for (const auto& s : segments) {
        if (s.match && !previous && !ranges.empty())
          ranges.back().second = s.end;
        else
          ranges.emplace_back(s.start, s.end);
        previous = s.match;
      }
      break;
    }
    case Behavior::MergedWithNext: {
      bool previous = false;
      // Walking backwards lets a delimiter join the piece already stored after it: "a", "-", "-b".
      // The ranges therefore come out last first and must be reversed.
      for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        if (it->match && !previous && !ranges.empty())
          ranges.back().first = it->start;
        else
          ranges.emplace_back(it->start, it->end);
        previous = it->match;
      }
      std::reverse(ranges.begin(), ranges.end());
      break;
    }
    case Behavior::Contiguous: {
      bool previous = false;
      for (const auto& s : segments) {
        // Neighbours of the same kind fuse: "a", "--", "b". The check for empty ranges covers a
        // first segment that is not a delimiter, since previous starts as false.
        if (s.match == previous && !ranges.empty())
          ranges.back().second = s.end;
        else
          ranges.emplace_back(s.start, s.end);
        previous = s.match;
      }
      break;
    }
  }
  // A piece keeps at_origin only if it starts at byte 0 of a parent that has it. After white space
  // is removed from " hi", "hi" starts at byte 1 and loses the flag.
  for (auto [a, b] : ranges)
    if (b > a) out.push_back(Split{parent.text.substr(a, b - a), parent.at_origin && a == 0});
}

// Segments of `text` where each character for which `is_delim` holds is a
// match of its own and the runs between are single non-matches.
template <class Pred>
std::vector<Segment> char_segments(std::string_view text, Pred is_delim) {
  std::vector<Segment> segs;
  // Start of the pending run of non-delimiters. "a.b" with '.' as delimiter gives 0 to 1, the
  // match 1 to 2, then 2 to 3; empty text gives no segments.
  std::size_t run = 0;
  for (std::size_t pos = 0, len = 0; pos < text.size(); pos += len) {
    char32_t cp = unicode::decode(text, pos, len);
    if (!is_delim(cp)) continue;
    if (pos > run) segs.push_back({run, pos, false});
    segs.push_back({pos, pos + len, true});
    run = pos + len;
  }
  if (run < text.size()) segs.push_back({run, text.size(), false});
  return segs;
}

// delim must not be empty, or find would return the same position forever; Metaspace checks this
// before calling. Matches do not overlap, as each search starts after the previous one.
std::vector<Segment> string_segments(std::string_view text, std::string_view delim) {
  std::vector<Segment> segs;
  std::size_t run = 0;
  for (std::size_t pos = text.find(delim); pos != std::string_view::npos; pos = text.find(delim, pos + delim.size())) {
    if (pos > run) segs.push_back({run, pos, false});
    segs.push_back({pos, pos + delim.size(), true});
    run = pos + delim.size();
  }
  if (run < text.size()) segs.push_back({run, text.size(), false});
  return segs;
}

class WhitespaceSplit final : public PreTokenizer {
 public:
  void apply(std::vector<Split>& splits) const override {
    std::vector<Split> out;
    // Text made only of white space leaves no piece at all.
    for (const auto& s : splits) emit(s, char_segments(s.text, orvek::text::is_white_space), Behavior::Removed, out);
    splits = std::move(out);
  }
};

class Punctuation final : public PreTokenizer {
 public:
  explicit Punctuation(Behavior b) : behavior_(b) {}
  void apply(std::vector<Split>& splits) const override {
    std::vector<Split> out;
    for (const auto& s : splits) emit(s, char_segments(s.text, unicode::is_punctuation), behavior_, out);
    splits = std::move(out);
  }

 private:
  Behavior behavior_;
};

enum class Prepend { Always, First, Never };

class Metaspace final : public PreTokenizer {
 public:
  Metaspace(std::string replacement, Prepend prepend, bool split)
      : rep_(std::move(replacement)), prepend_(prepend), split_(split) {}

  void apply(std::vector<Split>& splits) const override {
    std::vector<Split> out;
    // Taken by value because the text is edited below before it is moved or split.
    for (auto s : splits) {
      // Only the ASCII space is replaced; other white space stays as it is.
      if (s.text.find(' ') != std::string::npos) {
        std::string replaced;
        for (char c : s.text) {
          if (c == ' ')
            replaced += rep_;
          else
            replaced.push_back(c);
        }
        s.text = std::move(replaced);
      }
      // Tested after the replacement, so text that began with a space does not get a second
      // prefix. An empty rep_ counts as already present.
      bool starts = s.text.starts_with(rep_);
      if (!starts && (prepend_ == Prepend::Always || (prepend_ == Prepend::First && s.at_origin)))
        s.text.insert(0, rep_);
      // With "_" as replacement and Prepend::Always, "a b" becomes "_a_b" and then "_a", "_b". A
      // double space gives "_a", "_", "_b", as only the last mark of a run joins the word.
      if (split_ && !rep_.empty())
        emit(s, string_segments(s.text, rep_), Behavior::MergedWithNext, out);
      else if (!s.text.empty())
        out.push_back(std::move(s));
    }
    splits = std::move(out);
  }

 private:
  std::string rep_;
  Prepend prepend_;
  bool split_;
};

class PreTokenizerSequence final : public PreTokenizer {
 public:
  explicit PreTokenizerSequence(std::vector<std::unique_ptr<PreTokenizer>> parts) : parts_(std::move(parts)) {}
  // Order matters: a Metaspace placed before WhitespaceSplit has already turned the spaces into
  // its replacement, so they no longer split.
  void apply(std::vector<Split>& splits) const override {
    for (const auto& p : parts_) p->apply(splits);
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> parts_;
};

// A missing or null behavior means Isolated, while an unknown name is an error. Both the
// capitalised and the underscore spelling are accepted.
std::expected<Behavior, std::string> behavior_of(const Json& spec) {
  auto it = spec.find("behavior");
  if (it == spec.end() || it->is_null()) return Behavior::Isolated;
  if (!it->is_string()) return std::unexpected("Punctuation behavior must be a text");
  const auto& name = it->get_ref<const std::string&>();
  if (name == "Removed" || name == "removed") return Behavior::Removed;
  if (name == "Isolated" || name == "isolated") return Behavior::Isolated;
  if (name == "MergedWithPrevious" || name == "merged_with_previous") return Behavior::MergedWithPrevious;
  if (name == "MergedWithNext" || name == "merged_with_next") return Behavior::MergedWithNext;
  if (name == "Contiguous" || name == "contiguous") return Behavior::Contiguous;
  return std::unexpected("unsupported Punctuation behavior: " + name);
}

std::expected<std::unique_ptr<PreTokenizer>, std::string> make_metaspace(const Json& spec) {
  auto rep = spec.find("replacement");
  if (rep == spec.end() || !rep->is_string()) return std::unexpected("Metaspace needs a replacement text");
  Prepend prepend = Prepend::Always;
  // prepend_scheme takes precedence; add_prefix_space is read only when the scheme is missing or
  // null. With neither, the prefix is always added.
  if (auto scheme = spec.find("prepend_scheme"); scheme != spec.end() && !scheme->is_null()) {
    if (!scheme->is_string()) return std::unexpected("Metaspace prepend_scheme must be a text");
    const auto& name = scheme->get_ref<const std::string&>();
    if (name == "always")
      prepend = Prepend::Always;
    else if (name == "first")
      prepend = Prepend::First;
    else if (name == "never")
      prepend = Prepend::Never;
    else
      return std::unexpected("unsupported Metaspace prepend_scheme: " + name);
  } else if (auto legacy = spec.find("add_prefix_space"); legacy != spec.end() && legacy->is_boolean()) {
    prepend = legacy->get<bool>() ? Prepend::Always : Prepend::Never;
  }
  bool split = true;
  // A split value that is not a boolean is ignored and leaves splitting on.
  if (auto s = spec.find("split"); s != spec.end() && s->is_boolean()) split = s->get<bool>();
  return std::make_unique<Metaspace>(rep->get<std::string>(), prepend, split);
}

}  // namespace

std::expected<std::unique_ptr<PreTokenizer>, std::string> make_pre_tokenizer(const Json& spec) {
  // Null is a success that holds a null pointer, so callers must check for the error and for the
  // pointer separately.
  if (spec.is_null()) return nullptr;
  if (!spec.is_object()) return std::unexpected("pre_tokenizer is not an object");
  auto it = spec.find("type");
  std::string type = it != spec.end() && it->is_string() ? it->get<std::string>() : "(missing type)";
  if (type == "Sequence") {
    auto list = spec.find("pretokenizers");
    if (list == spec.end() || !list->is_array())
      return std::unexpected("Sequence pre_tokenizer without a pretokenizers list");
    std::vector<std::unique_ptr<PreTokenizer>> parts;
    for (const auto& item : *list) {
      auto part = make_pre_tokenizer(item);
      if (!part) return std::unexpected(part.error());
      // Null items are dropped here, because the sequence calls apply on every stored part without
      // a check.
      if (*part) parts.push_back(std::move(*part));
    }
    return std::make_unique<PreTokenizerSequence>(std::move(parts));
  }
  if (type == "WhitespaceSplit") return std::make_unique<WhitespaceSplit>();
  if (type == "Punctuation") {
    auto b = behavior_of(spec);
    if (!b) return std::unexpected(b.error());
    return std::make_unique<Punctuation>(*b);
  }
  if (type == "Metaspace") return make_metaspace(spec);
  return std::unexpected("unsupported pre_tokenizer type: " + type);
}

}  // namespace zorvin::gliner::detail
