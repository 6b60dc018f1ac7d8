// Inside the tokenizer: normalizers, pre-tokenizers and the Unigram model,
// each built from its tokenizer.json object. Only tokenizer*.cpp include this.
// Tested by tests/gliner/tokenizer_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "onig_regex.h"

namespace zorvin::gliner::detail {

using Json = nlohmann::json;

// ---- normalizers (tokenizer_normalizers.cpp) ----

// Darts double-array trie with its string pool, as SentencePiece stores its
// precompiled character map.
class CharsMap {
 public:
  [[nodiscard]] static std::expected<CharsMap, std::string> from_blob(std::string blob);
  // The replacement of the shortest key that is a prefix of `chunk`, if any.
  [[nodiscard]] std::optional<std::string_view> transform(std::string_view chunk) const;
  [[nodiscard]] bool empty() const { return units_.empty(); }

 private:
  std::vector<std::uint32_t> units_;
  std::string pool_;
};

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual void apply(std::string& text) const = 0;
};

// Builds from a "normalizer" object (null gives nullptr, which normalizes nothing).
[[nodiscard]] std::expected<std::unique_ptr<Normalizer>, std::string> make_normalizer(const Json& spec);

// ---- pre-tokenizers (tokenizer_pretokenizers.cpp) ----

struct Split {
  std::string text;
  bool at_origin = false;  // begins at the first byte of its word
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  virtual void apply(std::vector<Split>& splits) const = 0;
};

[[nodiscard]] std::expected<std::unique_ptr<PreTokenizer>, std::string> make_pre_tokenizer(const Json& spec);

// ---- the Unigram model (tokenizer_unigram.cpp) ----

class Unigram {
 public:
  [[nodiscard]] static std::expected<Unigram, std::string> from_json(const Json& spec);
  // Appends the ids of `piece` to `ids`.
  [[nodiscard]] std::expected<void, std::string> tokenize(std::string_view piece,
                                                          std::vector<std::uint32_t>& ids) const;
  [[nodiscard]] std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  [[nodiscard]] std::size_t size() const { return scores_.size(); }

 private:
  struct Edge {
    std::uint32_t child;
    unsigned char byte;
  };
  struct Node {
    std::uint32_t first_edge = 0;
    std::uint32_t edge_count = 0;
    std::int32_t piece = -1;
  };
  void build_trie(const std::vector<std::string>& pieces);

  std::vector<double> scores_;
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::uint32_t root_[256] = {};  // child of the root per first byte; 0 for none
  std::optional<std::uint32_t> unk_id_;
  bool byte_fallback_ = false;
  std::uint32_t byte_ids_[256] = {};
  bool has_byte_ids_ = false;
  double unk_score_ = 0.0;
};

}  // namespace zorvin::gliner::detail
