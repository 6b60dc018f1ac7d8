// Inside span prediction: the label prompt, the word pattern and the feed
// building, exposed for tests. Tested by tests/gliner/prediction_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvin::gliner::detail {

// ent_token + label for each label, then sep_token.
[[nodiscard]] std::vector<std::string> labels_prompt(const std::vector<std::string>& labels,
                                                     const std::string& ent_token, const std::string& sep_token);

struct Word {
  std::size_t start = 0, end = 0;  // UTF-8 byte offsets, end exclusive
};
// All matches of \w+(?:[-_]\w+)*|\S, left to right.
[[nodiscard]] std::vector<Word> split_words(const std::string& text);

// The words-mask row of one token row for the given pooling, with word ids
// as the tokenizer reports them (-1 for added tokens) and `prompt_words` the
// number of prompt entries: a selected token of word w >= prompt_words gets
// w - prompt_words + 1, every other token 0.
[[nodiscard]] std::vector<std::int64_t> words_mask_row(const std::vector<std::int64_t>& word_ids,
                                                       std::size_t prompt_words, const std::string& pooling);

// 1 / (1 + e^-x) in 32-bit floats, exactly 1 above 30, with x floored at -30.
[[nodiscard]] float sigmoid(float x);

}  // namespace zorvin::gliner::detail
