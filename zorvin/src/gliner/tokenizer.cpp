// tokenizer.json reader and the pre-split encoding; see tokenizer.h.
// Tested by tests/gliner/tokenizer_test.cpp.
#include "gliner/tokenizer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <orvek/text/text.h>
#include "tokenizer_parts.h"

#include "unicode.h"
#include "util/files.h"

namespace zorvin::gliner {

using detail::Json;

namespace {

// The strip and single-word flags steer split_added, and normalized decides which of the two token
// lists the entry joins. special is used only to choose normalized when the file does not give it.
struct AddedToken {
  std::string content;  // as matched: normalized content for normalized tokens
  std::uint32_t id = 0;
  bool single_word = false, lstrip = false, rstrip = false, normalized = false, special = false;
};

struct Piece {
  std::string text;
  std::optional<std::uint32_t> id;  // set: an added token
  // True only for text that starts at the very beginning of the word. It is handed on to the
  // pre-tokenizer, which could not otherwise tell a word's start from text following an added
  // token.
  bool at_origin = false;
};

// Steps back over UTF-8 continuation bytes (10xxxxxx) to find where the last character begins: for
// "é", bytes C3 A9, it moves from A9 to C3 and decodes there. Empty text does not end in a word.
bool ends_with_word(std::string_view s) {
  if (s.empty()) return false;
  std::size_t p = s.size() - 1;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  std::size_t len;
  return unicode::is_alphanumeric(unicode::decode(s, p, len));
}

bool starts_with_word(std::string_view s) {
  if (s.empty()) return false;
  std::size_t len;
  return unicode::is_alphanumeric(unicode::decode(s, 0, len));
}

// Returns a byte count, not a character count. The decode in the loop condition sets len, which
// the body then adds.
std::size_t leading_space(std::string_view s) {
  std::size_t pos = 0, len = 0;
  while (pos < s.size() && orvek::text::is_white_space(unicode::decode(s, pos, len))) pos += len;
  return pos;
}

// Gives the byte offset where the closing run of white space begins: 2 for "ab  ", 0 for text that
// is all spaces, and the full size when there is none.
std::size_t trailing_space_start(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t p = end - 1;
    while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    std::size_t len;
    if (!orvek::text::is_white_space(unicode::decode(s, p, len))) break;
    end = p;
  }
  return end;
}

}  // namespace

// from_json fills this once, and copies of a Tokenizer then share it. After that only the cache
// changes, which is why it alone is mutable and has a mutex.
struct Tokenizer::Impl {
  detail::Unigram model;
  std::unique_ptr<detail::Normalizer> normalizer;
  std::unique_ptr<detail::PreTokenizer> pre_tokenizer;
  std::vector<AddedToken> raw_tokens;         // matched before normalization
  std::vector<AddedToken> normalized_tokens;  // matched after it
  std::unordered_map<std::string, std::uint32_t> added_ids;
  // Template of a single sequence: ids to emit, with kSequence for $A.
  std::vector<std::int64_t> single_template;
  // Cannot clash with a real id: ids are limited to 32 unsigned bits and the template stores them
  // in 64 signed ones.
  static constexpr std::int64_t kSequence = -1;

  // Bytes that begin some added token: a word without any of them needs no
  // added-token search.
  bool starts_token[256] = {};

  // Recently encoded words and their ids. Each word is encoded on its own, so
  // a word's ids never depend on its neighbours; bounded, filled until full.
  static constexpr std::size_t kCacheCapacity = 10000;
  // Together with the capacity this bounds the key text at 10000 * 64 = 640000 bytes.
  static constexpr std::size_t kCacheMaxWordBytes = 64;
  mutable std::mutex cache_mutex;
  mutable std::unordered_map<std::string, std::vector<std::uint32_t>> cache;

  // Leftmost-longest matches of `tokens` in `text`, honouring their flags.
  void split_added(const Piece& piece, const std::vector<AddedToken>& tokens, std::vector<Piece>& out) const {
    // A piece that already is a token passes through whole, so the second round, with the
    // normalized tokens, cannot cut up a token found in the first.
    if (piece.id || tokens.empty()) {
      out.push_back(piece);
      return;
    }
    std::string_view text = piece.text;
    std::size_t done = 0;
    bool first = true;
    auto push_text = [&](std::size_t a, std::size_t b) {
      // Empty runs are dropped, so two adjacent tokens have no empty piece between them.
      if (b > a) out.push_back(Piece{std::string(text.substr(a, b - a)), std::nullopt, piece.at_origin && a == 0});
    };
    for (std::size_t pos = 0; pos < text.size();) {
      // Tries every token at this position and keeps the longest: with "<a" and "<a>" listed, the
      // text "<a>" takes the latter. Among tokens with equal content the first listed wins.
      const AddedToken* best = nullptr;
      for (const auto& t : tokens)
        if (!t.content.empty() && text.compare(pos, t.content.size(), t.content) == 0 &&
            (!best || t.content.size() > best->content.size()))
          best = &t;
      if (best) {
        std::size_t start = pos, stop = pos + best->content.size();
        bool ok = true;
        // Looks at the characters just outside the match, so a single-word "cat" is refused inside
        // "cats". After a refusal the search moves on one character; a shorter token at the same
        // place is not tried.
        if (best->single_word)
          ok = (start == 0 || !ends_with_word(text.substr(0, start))) &&
               (stop == text.size() || !starts_with_word(text.substr(stop)));
        if (ok) {
          // Stripping widens the match over neighbouring white space. In "a  [X] b" the match 3..6
          // grows to 1..7 with both flags set, giving the pieces "a", "  [X] " and "b". The limit
          // at done keeps it from taking bytes an earlier token already used.
          if (best->lstrip) start = std::max(trailing_space_start(text.substr(0, start)), done);
          if (best->rstrip) stop += leading_space(text.substr(stop));
          push_text(done, start);
          out.push_back(Piece{std::string(text.substr(start, stop - start)), best->id, false});
          done = pos = stop;
          first = false;
          continue;
        }
      }
      // Moves by a whole character, so that a match is not attempted in the middle of a UTF-8
      // sequence.
      pos += unicode::char_length(text, pos);
    }
    (void)first;
    push_text(done, text.size());
  }

  // Appends the ids of one word and keeps word_ids the same length as ids. The cache holds ids
  // without word positions, so one entry serves the word at any index.
  std::expected<void, std::string> encode_word(const std::string& word, std::int64_t index, Encoding& enc,
                                               bool use_cache) const {
    use_cache = use_cache && word.size() <= kCacheMaxWordBytes;
    if (use_cache) {
      std::lock_guard lock(cache_mutex);
      if (auto it = cache.find(word); it != cache.end()) {
        enc.ids.insert(enc.ids.end(), it->second.begin(), it->second.end());
        // Fills only the newly added places with index; this relies on both lists having equal
        // length on entry.
        enc.word_ids.resize(enc.ids.size(), index);
        return {};
      }
    }
    const std::size_t first = enc.ids.size();
    // Runs without the lock, so threads do not wait for each other's encoding. Two may encode the
    // same word at once; emplace then keeps the first entry, and both results are equal.
    auto ok = encode_word_uncached(word, index, enc);
    if (ok && use_cache) {
      std::lock_guard lock(cache_mutex);
      // Nothing is evicted: once the cache is full, new words are encoded afresh each time. Failed
      // words are not stored.
      if (cache.size() < kCacheCapacity)
        cache.emplace(word,
                      std::vector<std::uint32_t>(enc.ids.begin() + static_cast<std::ptrdiff_t>(first), enc.ids.end()));
    }
    return ok;
  }

  std::expected<void, std::string> encode_word_uncached(const std::string& word, std::int64_t index,
                                                        Encoding& enc) const {
    // A cheap test on single bytes. A false alarm, such as a lone "<" that starts no token, costs
    // only the slower search below and does not change the result.
    bool plain =
        std::none_of(word.begin(), word.end(), [this](char c) { return starts_token[static_cast<unsigned char>(c)]; });
    if (plain) {
      // No added token can start in the raw word; one may still appear after
      // normalization, which split_added below checks.
      Piece p{word, std::nullopt, true};
      if (normalizer) normalizer->apply(p.text);
      // Normalization can produce bytes the raw word lacked, so the test is repeated on the new
      // text.
      if (std::none_of(p.text.begin(), p.text.end(),
                       [this](char c) { return starts_token[static_cast<unsigned char>(c)]; }))
        return tokenize_piece(std::move(p), index, enc);
      std::vector<Piece> pieces;
      split_added(p, normalized_tokens, pieces);
      return tokenize_pieces(pieces, index, enc);
    }
    std::vector<Piece> raw;
    // The order matters: raw tokens are cut out of the untouched word first, then the remaining
    // text is normalized, and only then are normalized tokens searched. Normalizing earlier could
    // alter a raw token so that it no longer matches.
    split_added(Piece{word, std::nullopt, true}, raw_tokens, raw);
    std::vector<Piece> pieces;
    for (auto& p : raw) {
      if (!p.id && normalizer) normalizer->apply(p.text);
      split_added(p, normalized_tokens, pieces);
    }
    return tokenize_pieces(pieces, index, enc);
  }

  std::expected<void, std::string> tokenize_piece(Piece p, std::int64_t index, Encoding& enc) const {
    if (p.id) {
      enc.ids.push_back(*p.id);
      enc.word_ids.push_back(index);
      return {};
    }
    // Kept per thread to reuse its storage between calls, hence the clear. This function must not
    // be entered again on the same thread while the loop below is running.
    thread_local std::vector<detail::Split> splits;
    splits.clear();
    splits.push_back(detail::Split{std::move(p.text), p.at_origin});
    if (pre_tokenizer) pre_tokenizer->apply(splits);
    for (const auto& s : splits) {
      auto ok = model.tokenize(s.text, enc.ids);
      if (!ok) return ok;
    }
    // The model may add any number of ids per split, so word_ids is brought level afterwards. On
    // an early return above the two lists can differ in length; encode_words then discards the
    // encoding.
    enc.word_ids.resize(enc.ids.size(), index);
    return {};
  }

  std::expected<void, std::string> tokenize_pieces(std::vector<Piece>& pieces, std::int64_t index,
                                                   Encoding& enc) const {
    // Each piece is moved from, so the caller's list is spent afterwards.
    for (auto& p : pieces) {
      auto ok = tokenize_piece(std::move(p), index, enc);
      if (!ok) return ok;
    }
    return {};
  }
};

namespace {

// Flattens the single-sequence template into ids with one kSequence marker. A special token with
// id 1, sequence A and a special token with id 2 become {1, -1, 2}. Anything it does not
// understand is an error rather than being skipped, since a wrong template would quietly change
// the model's input.
std::expected<std::vector<std::int64_t>, std::string> read_template(const Json& spec) {
  std::vector<std::int64_t> out;
  if (spec.is_null()) {
    // Without a post processor the words stand alone, with nothing around them.
    out.push_back(Tokenizer::Impl::kSequence);
    return out;
  }
  if (!spec.is_object()) return std::unexpected("post_processor is not an object");
  auto type = spec.find("type");
  std::string name = type != spec.end() && type->is_string() ? type->get<std::string>() : "(missing type)";
  if (name != "TemplateProcessing") return std::unexpected("unsupported post_processor type: " + name);
  auto single = spec.find("single");
  auto specials = spec.find("special_tokens");
  if (single == spec.end() || !single->is_array())
    return std::unexpected("TemplateProcessing without a single template");
  bool has_sequence = false;
  for (const auto& item : *single) {
    if (!item.is_object() || item.size() != 1) return std::unexpected("TemplateProcessing item is malformed");
    if (auto seq = item.find("Sequence"); seq != item.end()) {
      auto id = seq->find("id");
      if (id == seq->end() || *id != "A") return std::unexpected("single template may only hold sequence A");
      // Exactly one marker is required: a second would encode the words twice, and
      // special_tokens_template can split at one point only.
      if (has_sequence) return std::unexpected("single template holds sequence A twice");
      out.push_back(Tokenizer::Impl::kSequence);
      has_sequence = true;
      continue;
    }
    auto sp = item.find("SpecialToken");
    if (sp == item.end() || !sp->is_object()) return std::unexpected("TemplateProcessing item is malformed");
    auto id = sp->find("id");
    if (id == sp->end() || !id->is_string()) return std::unexpected("TemplateProcessing special token without id");
    if (specials == spec.end() || !specials->is_object() || !specials->contains(id->get<std::string>()))
      return std::unexpected("TemplateProcessing special token " + id->get<std::string>() + " has no ids");
    const auto& entry = (*specials)[id->get<std::string>()];
    auto ids = entry.find("ids");
    if (ids == entry.end() || !ids->is_array()) return std::unexpected("TemplateProcessing special token without ids");
    // One special token may expand to several ids, which are emitted in order. The largest
    // accepted is 4294967295.
    for (const auto& v : *ids) {
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFull)
        return std::unexpected("TemplateProcessing special token id is not a token id");
      out.push_back(static_cast<std::int64_t>(v.get<std::uint64_t>()));
    }
  }
  if (!has_sequence) return std::unexpected("single template without sequence A");
  return out;
}

// A missing key or a value that is not a boolean counts as false.
bool flag(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::expected<Tokenizer, std::string> Tokenizer::from_file(const std::filesystem::path& file) {
  // Real tokenizer files are tens of megabytes.
  auto text = files::read_regular(file, 1u << 30);
  if (!text) return std::unexpected("cannot read " + file.string() + ": " + text.error().text);
  return from_json(*text);
}

std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view json_text) {
  Json root;
  try {
    root = Json::parse(json_text);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
  if (!root.is_object()) return std::unexpected("tokenizer.json is not an object");
  auto impl = std::make_shared<Impl>();

  auto model = root.find("model");
  if (model == root.end() || !model->is_object()) return std::unexpected("tokenizer.json has no model");
  auto type = model->find("type");
  std::string model_type = type != model->end() && type->is_string() ? type->get<std::string>() : "";
  // A model without a type still counts as Unigram if its vocab is a list. With any other vocab
  // the type stays empty and the model is refused below.
  if (model_type.empty() && model->contains("vocab") && (*model)["vocab"].is_array()) model_type = "Unigram";
  if (model_type != "Unigram")
    return std::unexpected("unsupported model type: " +
                           (model_type.empty() ? std::string("(missing type)") : model_type));
  auto unigram = detail::Unigram::from_json(*model);
  if (!unigram) return std::unexpected(unigram.error());
  impl->model = std::move(*unigram);

  auto normalizer = detail::make_normalizer(root.value("normalizer", Json()));
  if (!normalizer) return std::unexpected(normalizer.error());
  impl->normalizer = std::move(*normalizer);
  auto pre = detail::make_pre_tokenizer(root.value("pre_tokenizer", Json()));
  if (!pre) return std::unexpected(pre.error());
  impl->pre_tokenizer = std::move(*pre);
  // An absent key and an explicit null both arrive as null, which read_template accepts.
  auto tmpl = read_template(root.value("post_processor", Json()));
  if (!tmpl) return std::unexpected(tmpl.error());
  impl->single_template = std::move(*tmpl);

  if (auto added = root.find("added_tokens"); added != root.end() && !added->is_null()) {
    if (!added->is_array()) return std::unexpected("added_tokens is not a list");
    for (const auto& t : *added) {
      if (!t.is_object() || !t.contains("id") || !t["id"].is_number_unsigned() || !t.contains("content") ||
          !t["content"].is_string() || t["id"].get<std::uint64_t>() > 0xFFFFFFFFull)
        return std::unexpected("added token without id or content");
      AddedToken tok;
      tok.content = t["content"].get<std::string>();
      tok.id = static_cast<std::uint32_t>(t["id"].get<std::uint64_t>());
      tok.single_word = flag(t, "single_word");
      tok.lstrip = flag(t, "lstrip");
      tok.rstrip = flag(t, "rstrip");
      tok.special = flag(t, "special");
      // Serialised files always carry the flag; when absent, special tokens
      // are raw and the others normalized.
      tok.normalized =
          t.contains("normalized") && t["normalized"].is_boolean() ? t["normalized"].get<bool>() : !tok.special;
      // Stored before the content is normalized below, so token_to_id finds the token under the
      // spelling in the file. If a content appears twice, the first id is kept.
      impl->added_ids.emplace(tok.content, tok.id);
      if (tok.normalized) {
        // These tokens are searched in normalized text, so their content needs the same treatment:
        // under a lowercasing normalizer "ABC" could otherwise never match. This is why the
        // normalizer is built before the tokens are read.
        if (impl->normalizer) impl->normalizer->apply(tok.content);
        impl->normalized_tokens.push_back(std::move(tok));
      } else {
        impl->raw_tokens.push_back(std::move(tok));
      }
    }
  }
  // Has to run after both lists are complete, as it uses the final, possibly normalized content.
  // Empty contents have no first byte and are ignored by split_added too.
  for (const auto* list : {&impl->raw_tokens, &impl->normalized_tokens})
    for (const auto& t : *list)
      if (!t.content.empty()) impl->starts_token[static_cast<unsigned char>(t.content[0])] = true;
  Tokenizer out;
  out.impl_ = std::move(impl);
  return out;
}

// Returns ids with a parallel list telling which word each came from, -1 for template tokens. If
// two words yield one id each and the template is {1, -1, 2}, word_ids is {-1, 0, 1, -1}. An error
// in one word fails the whole call.
std::expected<Encoding, std::string> Tokenizer::encode_words(const std::vector<std::string>& words,
                                                             bool add_special_tokens) const {
  Encoding enc;
  // Two ids per word plus two is only a guess to save reallocations; the lists grow if needed.
  enc.ids.reserve(words.size() * 2 + 2);
  enc.word_ids.reserve(words.size() * 2 + 2);
  auto encode_sequence = [&]() -> std::expected<void, std::string> {
    for (std::size_t i = 0; i < words.size(); ++i) {
      auto ok = impl_->encode_word(words[i], static_cast<std::int64_t>(i), enc, use_cache_);
      if (!ok) return ok;
    }
    return {};
  };
  if (!add_special_tokens) {
    auto ok = encode_sequence();
    if (!ok) return std::unexpected(ok.error());
    return enc;
  }
  for (std::int64_t item : impl_->single_template) {
    if (item == Impl::kSequence) {
      auto ok = encode_sequence();
      if (!ok) return std::unexpected(ok.error());
    } else {
      enc.ids.push_back(static_cast<std::uint32_t>(item));
      enc.word_ids.push_back(-1);
    }
  }
  return enc;
}

// The copy shares the model and even the cache object but neither reads nor fills it. The
// tokenizer it was made from is unaffected.
Tokenizer Tokenizer::without_cache() const {
  Tokenizer copy = *this;
  copy.use_cache_ = false;
  return copy;
}

// Splits the template at the marker: {1, -1, 2, 3} gives before {1} and after {2, 3}. This lets a
// caller add the special ids itself around words encoded without them.
Tokenizer::Template Tokenizer::special_tokens_template() const {
  Template t;
  bool after = false;
  for (std::int64_t item : impl_->single_template) {
    if (item == Impl::kSequence)
      after = true;
    else
      (after ? t.after : t.before).push_back(static_cast<std::uint32_t>(item));
  }
  return t;
}

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  // Added tokens come first, so their id wins if the model's vocabulary holds the same text.
  if (auto it = impl_->added_ids.find(std::string(token)); it != impl_->added_ids.end()) return it->second;
  return impl_->model.token_to_id(token);
}

}  // namespace zorvin::gliner
