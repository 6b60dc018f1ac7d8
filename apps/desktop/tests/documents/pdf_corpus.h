// The PDF text corpus: texts of corpus/ (a contract, numbers in lines of
// both directions and in wrapped paragraphs, vowelled Arabic, two columns,
// masked text, grouped values wrapped in right-to-left paragraphs,
// right-to-left tables, lines at 7 to 14 pt, scanned pages, presentation
// forms in visual order) as written by several producers (cairo/Pango,
// headless Chromium, LibreOffice from DOCX and ODT, Ghostscript rewrites,
// tesseract's text layer and ReportLab, committed in corpus/ with the
// scripts that make them; our masked-PDF export, glyph-by-glyph writing and
// qpdf rewrites, made at run time), and the measure of how many source
// words a page text gives back.
//
//   for (const auto& set : corpus::sets(dir))
//     for (const auto& p : set.producers) score(text_of(p.pdf), corpus::words_of(set.source));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"

namespace orvek::documents::testing::corpus {

struct Producer {
  std::string name;  // "pango-amiri", "pango-dejavu", "chromium", "libreoffice-docx", "chromium-gs", …
  std::filesystem::path pdf;
  // Source words the producer itself lost: its character maps garble them
  // (or its recognition misread them), so that no reader (pdftotext
  // neither) finds them. A word we misread is never one of them; a value
  // that is one of them is not looked for.
  std::vector<std::string> lost = {};
};

// One text of the corpus and every producer's PDF of it.
struct Set {
  std::string name;  // "contract", "numbers", "wrapped", "vowelled", "bilingual", "masked", "grouped", …
  std::string source;
  std::vector<Producer> producers;
  // Values (numbers, identifiers, placeholders) that must come back whole;
  // in source order when `ordered` (a text in one column).
  std::vector<std::string> values;
  bool ordered = true;
};
// The set's values but those the producer lost.
[[nodiscard]] std::vector<std::string> kept_values(const Set& set, const Producer& producer);
// Every set; PDFs made at run time (our masked export, glyph-by-glyph
// writing, qpdf rewrites) are written into `dir`.
[[nodiscard]] std::vector<Set> sets(const ScratchDir& dir);
// The comparable white-space-separated tokens of `text`.
[[nodiscard]] std::vector<std::string> words_of(std::string_view text);
// The first of `values` that `page_text` does not hold whole (after the
// previous one, when `ordered`; white space folded, so that a value wrapped
// onto the next line counts); empty when all are there.
[[nodiscard]] std::string first_value_missing(std::string_view page_text, const std::vector<std::string>& values,
                                              bool ordered);

// One PDF of the corpus of page layouts (corpus/layout-truth.json, written
// by corpus/make_corpus_layout.sh): tables whose cells wrap, columns,
// wrapped grouped values and recognised layers, from other producers.
struct LayoutDocument {
  std::string name;  // "layout-cells-libreoffice-odt", "case-two-columns", …
  std::filesystem::path pdf;
  std::string kind;                  // "cells", "prose", "prose1", "case"
  std::vector<std::string> values;   // each must come back whole (repeated as often as the page holds it)
  std::vector<std::string> reading;  // the page's paragraphs and rows in reading order
};
[[nodiscard]] std::vector<LayoutDocument> layout_documents();
// How many of `values` `text` holds whole: white space folded and
// bidirectional controls passed over, a value listed n times counted at most
// as often as the text holds it.
[[nodiscard]] std::size_t values_whole(std::string_view text, const std::vector<std::string>& values);
// `text` without bidirectional controls, its runs of white space one blank.
[[nodiscard]] std::string folded_text(std::string_view text);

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
