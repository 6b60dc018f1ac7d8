// The PDF text corpus: the lines of corpus/source.txt as written by several
// producers (cairo/Pango with two fonts and headless Chromium, committed in
// corpus/; our masked-PDF export, written at run time), and the measure of
// how many source words a page text gives back.
//
//   for (const auto& p : corpus::producers(dir)) score(text_of(p.pdf), corpus::source_words());
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"

namespace orvek::documents::testing::corpus {

struct Producer {
  std::string name;  // "pango-amiri", "pango-dejavu", "chromium", "masked-export"
  std::filesystem::path pdf;
};

[[nodiscard]] std::filesystem::path corpus_dir();
[[nodiscard]] std::string source_text();
// The white-space-separated tokens of the source, as the measure compares them.
[[nodiscard]] std::vector<std::string> source_words();
// Every producer's PDF; the masked export's is written into `dir`.
[[nodiscard]] std::vector<Producer> producers(const ScratchDir& dir);
// A PDF of our masked export holding `text` as its one page.
[[nodiscard]] std::filesystem::path write_masked_pdf(const ScratchDir& dir, const std::string& name,
                                                     const std::string& text);

// A token as the measure compares it: NFC, without bidi controls, without
// trailing punctuation.
[[nodiscard]] std::string comparable(std::string_view token);

struct Score {
  double found = 0;  // share of source words found
  std::vector<std::string> missing;
};
// A source word counts as found when it is a whole token of `page_text`.
[[nodiscard]] Score score(std::string_view page_text, const std::vector<std::string>& words);

}  // namespace orvek::documents::testing::corpus
