// Page text laid out from glyphs: the producer corpus, bidirectional lines,
// ligatures and presentation forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "documents/pdf.h"
#include "pdf_corpus.h"
#include "pdf_glyphs.h"

namespace orvek::documents::pdf {
namespace {

namespace fs = std::filesystem;
using testing::corpus::Producer;

TEST(PdfCorpus, EveryProducerGivesEverySourceWord) {
  testing::ScratchDir dir;
  const std::vector<std::string> words = testing::corpus::source_words();
  ASSERT_GT(words.size(), 50u);
  for (const Producer& producer : testing::corpus::producers(dir)) {
    SCOPED_TRACE(producer.name);
    auto pages = extract_pdf(producer.pdf);
    ASSERT_TRUE(pages) << pages.error().log_text();
    std::string text;
    for (const Page& p : *pages) text += p.text + "\n";
    const testing::corpus::Score score = testing::corpus::score(text, words);
    EXPECT_TRUE(score.missing.empty()) << producer.name << " misses " << ::testing::PrintToString(score.missing) << "\n"
                                       << text;
  }
}

}  // namespace
}  // namespace orvek::documents::pdf
