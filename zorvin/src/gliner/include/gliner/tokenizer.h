// Reader and encoder for the span model's tokenizer.json: a SentencePiece
// Unigram model of the DeBERTa-v3 kind.
//
//   auto tok = Tokenizer::from_file("model/tokenizer.json");
//   if (!tok) ... tok.error() names the unsupported or malformed part
//   auto enc = tok->encode_words({"<<ENT>>", "person", "<<SEP>>", "Sara"});
//   // enc->ids: token ids with [CLS] ... [SEP] around them
//   // enc->word_ids: per token the index of the word it came from, -1 for added ones
//
// Supported: the Unigram model (Viterbi, unknown token, byte fallback);
// normalizers Strip, Replace (string or oniguruma regex), Lowercase and
// Precompiled (SentencePiece character map, applied per grapheme cluster), alone
// or in a Sequence; pre-tokenizers WhitespaceSplit, Punctuation and Metaspace
// (legacy add_prefix_space and current prepend_scheme/split), alone or in a
// Sequence; the TemplateProcessing post-processor; added tokens with their
// single_word, lstrip, rstrip, normalized and special flags. Every other model
// or component type fails the load with a message naming that type.
//
// A loaded Tokenizer is immutable apart from a bounded cache of encoded words
// (behind a lock) and safe to use from several threads.
// Tested by tests/gliner/tokenizer_test.cpp (checked against SentencePiece).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvin::gliner {

struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::int64_t> word_ids;  // -1: a token the template added
};

class Tokenizer {
 public:
  [[nodiscard]] static std::expected<Tokenizer, std::string> from_file(const std::filesystem::path& file);
  [[nodiscard]] static std::expected<Tokenizer, std::string> from_json(std::string_view json_text);

  // Encodes pre-split words as one sequence: each word is tokenized on its
  // own and never merged with its neighbours. With `add_special_tokens` the
  // template's tokens are added. Fails only when a piece has no id and the
  // model has no unknown token.
  [[nodiscard]] std::expected<Encoding, std::string> encode_words(const std::vector<std::string>& words,
                                                                  bool add_special_tokens = true) const;

  // The ids the template puts before and after the sequence ([CLS] and
  // [SEP] for the span model). encode_words(words) is exactly these around
  // the concatenated encodings of the words one by one, so a caller may
  // encode words separately and assemble the sequence itself.
  struct Template {
    std::vector<std::uint32_t> before, after;
  };
  [[nodiscard]] Template special_tokens_template() const;

  // Added tokens first, then the model's vocabulary.
  [[nodiscard]] std::optional<std::uint32_t> token_to_id(std::string_view token) const;

  // The same tokenizer without the cache of recently encoded words (every
  // word is encoded afresh); results are identical.
  [[nodiscard]] Tokenizer without_cache() const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
  bool use_cache_ = true;
};

}  // namespace zorvin::gliner
