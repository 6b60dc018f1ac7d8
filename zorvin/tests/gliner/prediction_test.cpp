// Span prediction with the fixture networks: the label list and prompt, word
// splitting, cutting long texts, pooling, the span-mask forms, the output
// ranks, and the call's failures. The fixture network scores a span high when
// its first and last words start with the label's first and last tokens
// (fixtures/gen_models.py), so a label "riyadh" finds the word "riyadh".
#include "gliner/prediction.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "gliner/runtime.h"

namespace {

using namespace gliner_test;
using namespace zorvin::gliner;

std::unique_ptr<OnnxGliner> load(const std::string& network, const std::string& config = "") {
  static int n = 0;
  static ScratchDir tmp;
  fs::path dir = tmp.path() / std::to_string(n++);
  make_model_dir(dir, network, true, config);
  auto m = OnnxGliner::load(dir, "cpu");
  EXPECT_TRUE(m.has_value()) << m.error();
  return m ? std::move(*m) : nullptr;
}

std::vector<std::string> found(const std::vector<PredictedSpan>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans)
    out.push_back(s.label + "@" + std::to_string(s.start) + "-" + std::to_string(s.end) + ":" + s.text);
  return out;
}

TEST(SpanWords, PatternOffsetsAndPrompt) {
  auto words = detail::split_words("Al-Saud, 2024");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].start, 0u);
  EXPECT_EQ(words[0].end, 7u);
  EXPECT_EQ(words[1].start, 7u);
  EXPECT_EQ(words[1].end, 8u);
  EXPECT_EQ(words[2].start, 9u);
  EXPECT_EQ(words[2].end, 13u);
  auto arabic = detail::split_words("عبد_الله، جدة");
  ASSERT_EQ(arabic.size(), 3u);
  EXPECT_EQ(arabic[0].end, 15u);                          // seven letters and the underscore
  EXPECT_EQ(detail::split_words("a\u200Cb").size(), 1u);  // joining controls are word characters
  EXPECT_TRUE(detail::split_words(" \n\t ").empty());

  EXPECT_EQ(detail::labels_prompt({"PERSON", "CITY"}, "<<ENT>>", "<<SEP>>"),
            (std::vector<std::string>{"<<ENT>>", "PERSON", "<<ENT>>", "CITY", "<<SEP>>"}));
}

TEST(SpanWords, PoolingAndSigmoid) {
  // Prompt of 3 entries (ids 0..2), then word 3 with three tokens and word 4 with one.
  const std::vector<std::int64_t> ids{-1, 0, 1, 2, 3, 3, 3, 4, -1};
  struct Case {
    const char* pooling;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"first", {0, 0, 0, 0, 1, 0, 0, 2, 0}},   {"last", {0, 0, 0, 0, 0, 0, 1, 2, 0}},
      {"mean", {0, 0, 0, 0, 1, 1, 1, 2, 0}},    {"max", {0, 0, 0, 0, 1, 1, 1, 2, 0}},
      {"average", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::words_mask_row(ids, 3, c.pooling), c.want) << c.pooling;
  // A word without tokens (id 4 missing) does not shift the next one's number.
  EXPECT_EQ(detail::words_mask_row({-1, 0, 3, 5, -1}, 3, "first"), (std::vector<std::int64_t>{0, 0, 1, 3, 0}));

  EXPECT_EQ(detail::sigmoid(31.0f), 1.0f);
  EXPECT_EQ(detail::sigmoid(-100.0f), detail::sigmoid(-30.0f));
  EXPECT_GT(detail::sigmoid(-30.0f), 0.0f);
  EXPECT_FLOAT_EQ(detail::sigmoid(0.0f), 0.5f);
}

TEST(SpanPrediction, FindsLabelledWordsWithByteOffsets) {
  auto m = load("model.onnx");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->batch_predict_entities({}, {"x"}, 0.4f)->empty());
  auto no_labels = m->batch_predict_entities({"riyadh"}, {}, 0.4f);
  ASSERT_TRUE(no_labels.has_value());
  ASSERT_EQ(no_labels->size(), 1u);
  EXPECT_TRUE((*no_labels)[0].empty());

  const std::vector<std::string> texts{"the court in riyadh", "  \n ", "رفع دعوى أمام المحكمة العامة",
                                       "\u200F riyadh john smith"};
  auto r = m->batch_predict_entities(texts, {"riyadh", "riyadh", "john smith", "المحكمة"}, 0.4f);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ(found((*r)[0]), std::vector<std::string>{"riyadh@13-19:riyadh"});
  EXPECT_TRUE((*r)[1].empty());
  EXPECT_EQ(found((*r)[2]), std::vector<std::string>{"المحكمة@25-39:المحكمة"});
  // The bidi mark is a word of its own that yields no token.
  EXPECT_EQ(found((*r)[3]), (std::vector<std::string>{"riyadh@4-10:riyadh", "john smith@11-21:john smith"}));
  for (const auto& s : (*r)[0]) EXPECT_GT(s.score, 0.99f);
}

TEST(SpanPrediction, MaskFormsAndOutputRanks) {
  const std::vector<std::string> texts{"john smith met mary in jeddah", "riyadh"};
  const std::vector<std::string> labels{"john smith", "jeddah", "riyadh"};
  auto base = load("model.onnx")->batch_predict_entities(texts, labels, 0.4f);
  ASSERT_TRUE(base.has_value()) << base.error();
  ASSERT_EQ(found((*base)[0]), (std::vector<std::string>{"john smith@0-10:john smith", "jeddah@23-29:jeddah"}));
  // Integer span mask, rank-3 scores, and a network without text_lengths and
  // span_mask inputs (which then are not fed): the same spans.
  for (const char* network : {"model_i64.onnx", "model_rank3.onnx", "model_bare.onnx"}) {
    auto r = load(network)->batch_predict_entities(texts, labels, 0.4f);
    ASSERT_TRUE(r.has_value()) << network << ": " << r.error();
    EXPECT_EQ(found((*r)[0]), found((*base)[0])) << network;
    EXPECT_EQ(found((*r)[1]), found((*base)[1])) << network;
  }
  auto rank2 = load("model_rank2.onnx")->batch_predict_entities(texts, labels, 0.4f);
  ASSERT_TRUE(rank2.has_value()) << rank2.error();
  ASSERT_EQ(rank2->size(), 2u);
  EXPECT_TRUE((*rank2)[0].empty() && (*rank2)[1].empty());
  auto extra = load("model_extra.onnx")->batch_predict_entities(texts, labels, 0.4f);
  ASSERT_FALSE(extra.has_value());
  EXPECT_TRUE(extra.error().starts_with("run: ")) << extra.error();
}

TEST(SpanPrediction, PoolingSettingDecidesWhichTokensCarryTheWord) {
  // "quokka" is spelt letter by letter after a lone word marker: its first
  // and last tokens differ, so only pooling over all its tokens matches both.
  struct Case {
    const char* pooling;
    bool quokka;
    bool riyadh;
  };
  const Case cases[] = {{"first", false, true},
                        {"last", false, true},
                        {"mean", true, true},
                        {"max", true, true},
                        {"average", false, false}};
  for (const auto& c : cases) {
    auto m = load("model.onnx", std::string(R"({"subtoken_pooling": ")") + c.pooling + "\"}");
    auto r = m->batch_predict_entities({"quokka riyadh"}, {"quokka", "riyadh"}, 0.4f);
    ASSERT_TRUE(r.has_value()) << r.error();
    bool q = false, y = false;
    for (const auto& s : (*r)[0]) (s.text == "quokka" ? q : y) = true;
    EXPECT_EQ(q, c.quokka) << c.pooling;
    EXPECT_EQ(y, c.riyadh) << c.pooling;
  }
}

TEST(SpanPrediction, LongTextsAreCutAtTheTokenLimit) {
  auto probe = load("model.onnx");
  const std::vector<std::string> labels{"john smith"};
  const std::vector<std::string> words{"the", "court", "met", "john", "smith"};
  std::vector<std::string> all = detail::labels_prompt(labels, "<<ENT>>", "<<SEP>>");
  all.insert(all.end(), words.begin(), words.end());
  const std::size_t total = probe->tokenizer().encode_words(all)->ids.size();
  const std::string text = "the court met john smith";
  struct Case {
    std::size_t max_len;
    bool whole;
  };
  // At the limit the text is one piece; one token over, the row only loses
  // its closing token; two over, "smith" moves to the next piece.
  for (const Case c : {Case{total, true}, Case{total - 1, true}, Case{total - 2, false}}) {
    auto m = load("model.onnx", "{\"max_len\": " + std::to_string(c.max_len) + "}");
    auto r = m->batch_predict_entities({text}, labels, 0.4f);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(!(*r)[0].empty(), c.whole) << "max_len " << c.max_len;
  }
  // Many pieces: every occurrence is found in its own piece, in order.
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "court riyadh the ";
  auto m = load("model.onnx", R"({"max_len": 16, "max_width": 2})");
  auto r = m->batch_predict_entities({long_text}, {"riyadh"}, 0.4f);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ((*r)[0].size(), 40u);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ((*r)[0][i].start, i * 17 + 6);
    EXPECT_EQ((*r)[0][i].text, "riyadh");
  }
  // A prompt that fills the limit alone leaves no counted word: nothing runs, nothing is found.
  std::vector<std::string> many(12, "");
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = "label" + std::to_string(i);
  auto tiny = load("model.onnx", R"({"max_len": 8})");
  auto none = tiny->batch_predict_entities({"riyadh court", "riyadh"}, many, 0.0f);
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_TRUE((*none)[0].empty() && (*none)[1].empty());
}

TEST(SpanPrediction, MixedScriptTextsYieldWellFormedSpans) {
  // Arabic with marks, joiners, bidi controls, emoji, full-width and
  // punctuation, cut into several pieces: every span is the exact bytes at
  // its offsets, and a text's spans are ordered and never overlap.
  const std::vector<std::string> parts{
      "riyadh", "جدة",   "المحكمة", "\u064E", "\u200D", "\u200F", "\U0001F600", "\uFF52\uFF49\uFF59\uFF41\uFF44\uFF48",
      "john",   "smith", "،",       "-",      "_",      "  ",     "\n",         "e\u0301",
      "\uFEFB", "1445"};
  auto m = load("model.onnx", R"({"max_len": 24})");
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<std::string> texts;
  for (int t = 0; t < 12; ++t) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += parts[next() % parts.size()] + ((next() % 3) ? " " : "");
    texts.push_back(text);
  }
  auto r = m->batch_predict_entities(texts, {"riyadh", "john smith", "المحكمة", "جدة"}, 0.4f);
  ASSERT_TRUE(r.has_value()) << r.error();
  std::size_t total = 0;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    std::uint64_t last_end = 0;
    for (const auto& s : (*r)[t]) {
      ASSERT_LE(s.end, texts[t].size());
      EXPECT_EQ(texts[t].substr(s.start, s.end - s.start), s.text);
      EXPECT_GE(s.start, last_end) << "overlap in text " << t;
      last_end = s.end;
      ++total;
    }
  }
  EXPECT_GT(total, 0u);
}

TEST(SpanPrediction, OversizedSpanSettingFailsInsteadOfAllocating) {
  auto m = load("model.onnx", R"({"max_width": 1099511627776})");
  auto r = m->batch_predict_entities({"riyadh court"}, {"riyadh"}, 0.4f);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("span_idx shape: ")) << r.error();
}

TEST(SpanPrediction, TokenizerFailureEndsTheCall) {
  ScratchDir tmp;
  make_model_dir(tmp.path(), "model.onnx", false);
  auto spec = tokenizer_json();
  spec["model"]["byte_fallback"] = false;
  spec["model"]["unk_id"] = nullptr;
  write_file(tmp.path() / "tokenizer.json", spec.dump());
  auto m = OnnxGliner::load(tmp.path(), "cpu");
  ASSERT_TRUE(m.has_value()) << m.error();
  auto r = (*m)->batch_predict_entities({"riyadh", "smile \U0001F600"}, {"riyadh"}, 0.4f);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("tokenize: ")) << r.error();
}

}  // namespace
