// The tokenizer.json reader against SentencePiece (fixtures/oracle.json holds
// what python3-sentencepiece gives for the same model and words), and the
// components and failures that the fixture file alone does not reach.
#include "gliner/tokenizer.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using namespace gliner_test;
using zorvin::gliner::Tokenizer;
using Json = nlohmann::json;

Tokenizer load(const Json& spec) {
  auto tok = Tokenizer::from_json(spec.dump());
  EXPECT_TRUE(tok.has_value()) << tok.error();
  return std::move(*tok);
}

std::vector<std::uint32_t> ids_of(const Tokenizer& tok, const std::vector<std::string>& words, bool specials = false) {
  auto enc = tok.encode_words(words, specials);
  EXPECT_TRUE(enc.has_value()) << enc.error();
  return enc ? enc->ids : std::vector<std::uint32_t>{};
}

TEST(Tokenizer, MatchesSentencePieceWordByWord) {
  auto tok = Tokenizer::from_file(fixtures() / "tokenizer.json");
  ASSERT_TRUE(tok.has_value()) << tok.error();
  Json oracle = Json::parse(read_file(fixtures() / "oracle.json"));
  ASSERT_GE(oracle.size(), 5u);
  for (const auto& c : oracle) {
    auto words = c["words"].get<std::vector<std::string>>();
    auto enc = tok->encode_words(words, false);
    ASSERT_TRUE(enc.has_value()) << enc.error();
    ASSERT_EQ(enc->ids.size(), enc->word_ids.size());
    std::vector<std::vector<std::uint32_t>> got(words.size());
    for (std::size_t i = 0; i < enc->ids.size(); ++i) {
      ASSERT_GE(enc->word_ids[i], 0);
      got[static_cast<std::size_t>(enc->word_ids[i])].push_back(enc->ids[i]);
    }
    for (std::size_t w = 0; w < words.size(); ++w)
      EXPECT_EQ(got[w], c["ids"][w].get<std::vector<std::uint32_t>>()) << "word: " << words[w];
    // Encoded again (now from the word cache) and without the cache: the same.
    EXPECT_EQ(tok->encode_words(words, false)->ids, enc->ids);
    EXPECT_EQ(tok->without_cache().encode_words(words, false)->ids, enc->ids);
  }
}

TEST(Tokenizer, TemplateAddedTokensAndLookup) {
  auto tok = Tokenizer::from_file(fixtures() / "tokenizer.json");
  ASSERT_TRUE(tok.has_value());
  auto ent = tok->token_to_id("<<ENT>>");
  auto sep = tok->token_to_id("<<SEP>>");
  ASSERT_TRUE(ent && sep);
  EXPECT_EQ(tok->token_to_id("[PAD]"), 0u);
  EXPECT_EQ(tok->token_to_id("\u2581riyadh"), tok->encode_words({"riyadh"}, false)->ids.at(0));
  EXPECT_FALSE(tok->token_to_id("no-such-piece").has_value());

  auto enc = tok->encode_words({"<<ENT>>", "city", "<<SEP>>", "riyadh"});
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(enc->ids.front(), 1u);  // [CLS]
  EXPECT_EQ(enc->ids.back(), 2u);   // [SEP]
  EXPECT_EQ(enc->word_ids.front(), -1);
  EXPECT_EQ(enc->word_ids.back(), -1);
  EXPECT_EQ(enc->ids[1], *ent);
  EXPECT_EQ(enc->word_ids[1], 0);
  auto sep_at = std::find(enc->ids.begin(), enc->ids.end(), *sep) - enc->ids.begin();
  EXPECT_EQ(enc->word_ids[static_cast<std::size_t>(sep_at)], 2);
  // An added token inside a word splits it; a special token in the text stays one token.
  auto inner = ids_of(*tok, {"a<<ENT>>b"});
  EXPECT_NE(std::find(inner.begin(), inner.end(), *ent), inner.end());
  EXPECT_EQ(ids_of(*tok, {"[CLS]"}), std::vector<std::uint32_t>{1u});
  // A word that normalizes to nothing yields no token and no word id.
  auto marks = tok->encode_words({"riyadh", "\u200F", "city"}, false);
  ASSERT_TRUE(marks.has_value());
  for (auto w : marks->word_ids) EXPECT_NE(w, 1);
}

TEST(Tokenizer, PrecompiledMapPerGraphemeAndByteFallback) {
  auto tok = Tokenizer::from_file(fixtures() / "tokenizer.json");
  ASSERT_TRUE(tok.has_value());
  EXPECT_EQ(ids_of(*tok, {"\uFEFB"}), ids_of(*tok, {"\u0644\u0627"}));  // lam-alef ligature
  EXPECT_EQ(ids_of(*tok, {"\uFF52\uFF49"}), ids_of(*tok, {"ri"}));      // full-width letters
  // A cluster under six bytes whose first character has an entry is replaced
  // whole, marks included (SentencePiece itself would keep the mark); a longer
  // cluster is mapped character by character.
  EXPECT_EQ(ids_of(*tok, {"\u2460\u064C"}), ids_of(*tok, {"1"}));
  EXPECT_EQ(ids_of(*tok, {"\u2460\u064C\u0651"}), ids_of(*tok, {"1\u064C\u0651"}));
  EXPECT_NE(ids_of(*tok, {"1\u064C\u0651"}), ids_of(*tok, {"1"}));
  auto emoji = ids_of(*tok, {"\U0001F600"});
  ASSERT_GE(emoji.size(), 4u);  // four byte pieces after the word marker
  EXPECT_EQ(emoji.back(), tok->token_to_id("<0x80>"));

  Json spec = tokenizer_json();
  spec["model"]["byte_fallback"] = false;
  auto no_bytes = load(spec);
  auto fused = ids_of(no_bytes, {"\U0001F600\U0001F601"});
  EXPECT_EQ(std::count(fused.begin(), fused.end(), 3u), 1);  // one fused [UNK]

  spec["model"]["unk_id"] = nullptr;
  auto no_unk = load(spec);
  auto failed = no_unk.encode_words({"\U0001F600"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());
}

TEST(Tokenizer, NormalizerAndPreTokenizerOptions) {
  auto base = load(tokenizer_json());
  Json spec = tokenizer_json();
  auto& norms = spec["normalizer"]["normalizers"];
  norms.insert(norms.begin(), Json{{"type", "Lowercase"}});
  norms.push_back(Json{{"type", "Replace"}, {"pattern", {{"String", "``"}}}, {"content", "\""}});
  auto lower = load(spec);
  EXPECT_EQ(ids_of(lower, {"RIYADH"}), ids_of(base, {"riyadh"}));
  EXPECT_EQ(ids_of(lower, {"``"}), ids_of(base, {"\""}));

  // Punctuation splits inside a word; each part gets its own word marker.
  spec = tokenizer_json();
  auto& pres = spec["pre_tokenizer"]["pretokenizers"];
  pres.insert(pres.begin() + 1, Json{{"type", "Punctuation"}, {"behavior", "Isolated"}});
  auto punct = load(spec);
  EXPECT_EQ(ids_of(punct, {"riyadh,"}), ids_of(base, {"riyadh", ","}));

  // Legacy Metaspace options read like the current ones; "never" drops the marker.
  spec = tokenizer_json();
  spec["pre_tokenizer"]["pretokenizers"][1] =
      Json{{"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", true}};
  EXPECT_EQ(ids_of(load(spec), {"riyadh", "court"}), ids_of(base, {"riyadh", "court"}));
  spec["pre_tokenizer"]["pretokenizers"][1] =
      Json{{"type", "Metaspace"}, {"replacement", "\u2581"}, {"prepend_scheme", "never"}, {"split", true}};
  EXPECT_NE(ids_of(load(spec), {"riyadh"}), ids_of(base, {"riyadh"}));
}

TEST(Tokenizer, AddedTokenFlags) {
  Json spec = tokenizer_json();
  auto& norms = spec["normalizer"]["normalizers"];
  norms.insert(norms.begin(), Json{{"type", "Lowercase"}});
  const auto ent = spec["added_tokens"][5]["id"].get<std::uint32_t>();
  ASSERT_EQ(spec["added_tokens"][5]["content"], "<<ENT>>");
  // normalized: matched after lower-casing, in any letter case.
  auto normalized = load(spec);
  EXPECT_EQ(ids_of(normalized, {"<<eNt>>"}), std::vector<std::uint32_t>{ent});
  // not normalized: only the exact raw text matches.
  spec["added_tokens"][5]["normalized"] = false;
  auto raw = load(spec);
  EXPECT_EQ(ids_of(raw, {"<<ENT>>"}), std::vector<std::uint32_t>{ent});
  auto lower = ids_of(raw, {"<<ent>>"});
  EXPECT_EQ(std::find(lower.begin(), lower.end(), ent), lower.end());
  // single_word: not inside a run of word characters.
  spec["added_tokens"][5]["single_word"] = true;
  auto single = load(spec);
  auto inside = ids_of(single, {"ab<<ENT>>cd"});
  EXPECT_EQ(std::find(inside.begin(), inside.end(), ent), inside.end());
  auto apart = ids_of(single, {"(<<ENT>>)"});
  EXPECT_NE(std::find(apart.begin(), apart.end(), ent), apart.end());
}

TEST(Tokenizer, UnsupportedPartsFailNamingTheirType) {
  struct Case {
    const char* pointer;
    Json value;
    const char* named;
  };
  const Case cases[] = {
      {"/model/type", "BPE", "BPE"},
      {"/normalizer", Json{{"type", "NFC"}}, "NFC"},
      {"/pre_tokenizer/pretokenizers/0", Json{{"type", "ByteLevel"}}, "ByteLevel"},
      {"/post_processor", Json{{"type", "BertProcessing"}}, "BertProcessing"},
  };
  for (const auto& c : cases) {
    Json spec = tokenizer_json();
    spec[Json::json_pointer(c.pointer)] = c.value;
    auto tok = Tokenizer::from_json(spec.dump());
    ASSERT_FALSE(tok.has_value()) << c.pointer;
    EXPECT_NE(tok.error().find(c.named), std::string::npos) << tok.error();
    EXPECT_EQ(tok.error().find("not found"), std::string::npos) << tok.error();
  }
  EXPECT_FALSE(Tokenizer::from_json("{not json").has_value());
  EXPECT_FALSE(Tokenizer::from_json("[]").has_value());
  Json bad_regex = tokenizer_json();
  bad_regex["normalizer"]["normalizers"][2]["pattern"]["Regex"] = "(unclosed";
  EXPECT_FALSE(Tokenizer::from_json(bad_regex.dump()).has_value());
  Json bad_map = tokenizer_json();
  bad_map["normalizer"]["normalizers"][1]["precompiled_charsmap"] = "AAAA////";
  EXPECT_FALSE(Tokenizer::from_json(bad_map.dump()).has_value());
}

}  // namespace
