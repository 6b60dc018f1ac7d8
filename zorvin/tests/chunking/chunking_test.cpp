// Sentence chunking: splitting, token estimate, packing and payload fallbacks.
#include "chunking/chunking.h"
#include "sentences.h"

#include <regex>

#include <gtest/gtest.h>

using zorvin::Json;
using zorvin::SidecarConfig;
namespace ck = zorvin::chunking;

namespace {

// Checks sentence chunking from the splitter and the token estimate up to whole payloads. This
// helper normalizes text before splitting it, `pages` builds the page array of a payload, and
// `chunk_ok` unwraps a result that is expected to succeed. The payload tests start from the
// default configuration, change the limits or switches they need, and compare the chunks, page
// numbers and error codes that come back.
std::vector<std::string> split(std::string_view text) {
  std::string norm = ck::normalize_page_text(text);
  std::vector<std::string> out;
  // Each piece is copied into a string while `norm` is still alive, so the result does not depend
  // on that local text.
  for (auto s : ck::split_sentences(norm)) out.emplace_back(s);
  return out;
}

Json pages(std::initializer_list<std::pair<Json, Json>> list) {
  Json arr = Json::array();
  for (const auto& [n, t] : list) {
    Json page = Json::object();
    // A null number leaves the key out altogether, so the chunker meets a page with no number
    // rather than one holding null.
    if (!n.is_null()) page["page_number"] = n;
    page["text"] = t;
    arr.push_back(page);
  }
  return arr;
}

Json chunk_ok(const SidecarConfig& config, const Json& payload) {
  auto r = ck::chunk_document(config, payload);
  EXPECT_TRUE(r.has_value()) << (r ? std::string()
                                   : std::string(zorvin::code_word(r.error().code)) + ": " + r.error().message);
  // On failure the expectation above has already recorded the error code and message, and the
  // caller goes on with a null value.
  return r ? *r : Json();
}

}  // namespace

// A run of marks ends a sentence only when white space follows, and is then dropped with it. That
// is why 3.14 stays whole, "Dr." splits, and the marks at the very end of the text remain, as in
// "C." and "end...".
TEST(SentenceSplit, Cases) {
  struct Case {
    const char* text;
    std::vector<std::string> sentences;
  } cases[] = {
      {"A. B. C.", {"A", "B", "C."}},
      {"Dr. Smith arrived", {"Dr", "Smith arrived"}},
      {"Pi is 3.14 exactly", {"Pi is 3.14 exactly"}},
      {"one\r\ntwo\rthree", {"one", "two", "three"}},
      {"one\n\n\n  two", {"one", "two"}},
      {"Wait?! Yes!!  Now", {"Wait", "Yes", "Now"}},
      {"هل حضر؟ نعم حضر. شكرا", {"هل حضر", "نعم حضر", "شكرا"}},
      {"第一。 第二", {"第一", "第二"}},
      {"a.\u00A0b", {"a", "b"}},  // any Unicode white space after a mark
      {"end...", {"end..."}},
      {"x .. y", {"x", "y"}},
      {"...", {"..."}},
      {" \n . \n ", {"."}},
  };
  // The input text is printed on a mismatch, which tells the failing row.
  for (const auto& c : cases) EXPECT_EQ(split(c.text), c.sentences) << c.text;
}

// A word counts as one token and so does each other character that is not white space: "Hello,
// world!" is two words and two marks, 4 in all.
TEST(TokenEstimate, Cases) {
  EXPECT_EQ(ck::estimate_tokens("Hello, world!"), 4u);
  EXPECT_EQ(ck::estimate_tokens("رقم الهوية: 1234"), 4u);
  // The estimate has a floor of one, even for empty or blank text.
  EXPECT_EQ(ck::estimate_tokens(""), 1u);
  EXPECT_EQ(ck::estimate_tokens("   "), 1u);
  // Diacritics belong to their word; snake_case is one word.
  EXPECT_EQ(ck::estimate_tokens("مُحَمَّد national_id"), 2u);
  EXPECT_EQ(ck::estimate_tokens("a--b"), 4u);
}

TEST(ChunkDocument, PacksSentencesWithinBounds) {
  SidecarConfig config = SidecarConfig::defaults();
  Json data = chunk_ok(config, {{"document_id", "doc"}, {"pages", pages({{1, "A. B. C."}})}});
  ASSERT_EQ(data["chunks"].size(), 1u);
  const Json& c = data["chunks"][0];
  // The sentences are joined by one space after losing their inner marks; only the last keeps its
  // dot. The tokens are then A, B, C and the dot, 4 in all.
  EXPECT_EQ(c["text"], "A B C.");
  EXPECT_EQ(c["tokens"], 4);
  EXPECT_EQ(c["strategy"], "legacy");
  EXPECT_EQ(c["document_id"], "doc");
  // The random part and the time change with each run, so only their shape is checked. The number
  // in the id counts from 001.
  EXPECT_TRUE(std::regex_match(c["id"].get<std::string>(), std::regex("chunk_001_[0-9a-f]{8}")));
  EXPECT_TRUE(std::regex_match(c["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(data["cached"], false);
  EXPECT_EQ(data["strategy_used"], "legacy");
  EXPECT_EQ(data["warnings"], Json::array());
  EXPECT_EQ(data["document_id"], "doc");

  // Twelve short sentences against the default limit of 10 must give chunks of 10 and 2. The
  // tokens stay far below 500, so the sentence limit alone decides.
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "S" + std::to_string(i) + ". ";
  data = chunk_ok(config, {{"pages", pages({{1, twelve}})}});
  ASSERT_EQ(data["chunks"].size(), 2u);
  EXPECT_EQ(data["chunks"][0]["text"], "S0 S1 S2 S3 S4 S5 S6 S7 S8 S9");
  EXPECT_EQ(data["chunks"][1]["text"], "S10 S11.");
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(data["chunks"][1]["id"].get<std::string>().rfind("chunk_002_", 0), 0u);
  // No document id given: a fresh UUID, the same in every chunk.
  EXPECT_TRUE(std::regex_match(data["document_id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(data["chunks"][1]["document_id"], data["document_id"]);
}

TEST(ChunkDocument, LimitsOfZeroAndOneAndOversizedSentences) {
  const std::string text = "one two. three four. five";
  // The text holds three sentences, and each pair of limits must put them in three chunks. A limit
  // of 0 acts like one sentence per chunk, since a chunk takes its first sentence whatever the
  // limits say.
  for (auto [sentences, tokens] : {std::pair{0u, 500u}, {1u, 500u}, {10u, 0u}}) {
    SidecarConfig config = SidecarConfig::defaults();
    config.chunking.legacy.max_sentences = sentences;
    config.chunking.legacy.max_tokens = tokens;
    Json data = chunk_ok(config, {{"pages", pages({{1, text}})}});
    ASSERT_EQ(data["chunks"].size(), 3u) << sentences << "/" << tokens;
    EXPECT_EQ(data["chunks"][2]["text"], "five");
  }
  SidecarConfig config = SidecarConfig::defaults();
  config.chunking.legacy.max_tokens = 3;
  // The first sentence has 5 tokens against a limit of 3. It is neither cut nor dropped, and "f g"
  // opens a new chunk.
  Json data = chunk_ok(config, {{"pages", pages({{1, "a b c d e. f g"}})}});
  ASSERT_EQ(data["chunks"].size(), 2u);
  EXPECT_EQ(data["chunks"][0]["tokens"], 5);  // alone, above the limit
  EXPECT_EQ(data["chunks"][1]["tokens"], 2);
  // The bound is inclusive: 2 + 1 = 3 fits.
  data = chunk_ok(config, {{"pages", pages({{1, "a b. c"}})}});
  ASSERT_EQ(data["chunks"].size(), 1u);
  EXPECT_EQ(data["chunks"][0]["tokens"], 3);
}

TEST(ChunkDocument, PagesNumbersAndFallbacks) {
  SidecarConfig config = SidecarConfig::defaults();
  Json data = chunk_ok(config, {{"pages", pages({{1, "first."}, {2, "second."}})}});
  ASSERT_EQ(data["chunks"].size(), 1u);
  // One chunk may span pages. Each sentence ends the text of its own page, so both keep their
  // dots.
  EXPECT_EQ(data["chunks"][0]["page_start"], 1);
  EXPECT_EQ(data["chunks"][0]["page_end"], 2);
  EXPECT_EQ(data["chunks"][0]["text"], "first. second.");

  // With one sentence to a chunk, each page that has text yields its own chunk and shows which
  // number it was given.
  config.chunking.legacy.max_sentences = 1;
  Json odd = pages({{nullptr, "a"},
                    {0, "b"},
                    {-5, "c"},
                    {7, "d"},
                    {2.5, "e"},
                    {3, "   "},
                    {4294967298ull, "f"},
                    {4294967296ull, "g"},
                    {"9", "h"}});
  odd.push_back(42);                        // not an object: page 1, no text
  odd.push_back(Json{{"page_number", 5}});  // no text
  data = chunk_ok(config, {{"pages", odd}, {"strategy", nullptr}});
  std::vector<std::pair<int, std::string>> got;
  for (const Json& c : data["chunks"]) got.emplace_back(c["page_start"].get<int>(), c["text"].get<std::string>());
  // Zero, negative, fractional, textual and missing numbers all become page 1. Large ones keep
  // their low 32 bits: 4294967298 is 2^32 + 2 and gives 2, while 4294967296 gives 0 and so 1. The
  // blank page 3 and the two entries without text leave no chunk.
  std::vector<std::pair<int, std::string>> want{{1, "a"}, {1, "b"}, {1, "c"}, {7, "d"},
                                                {1, "e"}, {2, "f"}, {1, "g"}, {1, "h"}};
  EXPECT_EQ(got, want);

  // Document ids: an empty text stays, a number is replaced.
  data = chunk_ok(config, {{"document_id", ""}, {"pages", pages({{1, "x"}})}});
  EXPECT_EQ(data["document_id"], "");
  EXPECT_EQ(data["chunks"][0]["document_id"], "");
  data = chunk_ok(config, {{"document_id", 42}, {"pages", pages({{1, "x"}})}});
  // 36 characters is the length of a UUID in text form.
  EXPECT_EQ(data["document_id"].get<std::string>().size(), 36u);
}

TEST(ChunkDocument, Errors) {
  SidecarConfig config = SidecarConfig::defaults();
  // These payloads differ in shape but share one outcome: no page offers usable text. Blank text
  // with a no-break space, an empty string and a number in place of text count alike.
  for (const Json& payload : {Json(nullptr), Json::object(), Json{{"pages", Json::array()}}, Json{{"pages", "text"}},
                              Json{{"pages", pages({{1, " \n\t\u00A0"}, {2, ""}, {3, 5}})}}, Json::array({1, 2})}) {
    auto r = ck::chunk_document(config, payload);
    ASSERT_FALSE(r.has_value()) << payload.dump();
    EXPECT_EQ(r.error().code, "EMPTY_DOCUMENT");
    EXPECT_EQ(r.error().message, "document has no text to chunk");
  }
  config.chunking.legacy.enabled = false;
  // This payload does have text, so the error can only come from the disabled strategy.
  auto r = ck::chunk_document(config, {{"pages", pages({{1, "text"}})}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "INVALID_CHUNKING_STRATEGY");
  EXPECT_EQ(r.error().message, "legacy chunking is disabled");
  EXPECT_EQ(ck::health(config)["ready"], false);
}

TEST(ChunkDocument, InfoAndHealth) {
  SidecarConfig config = SidecarConfig::defaults();
  config.chunking.legacy.max_sentences = 3;
  // The whole object is compared, so an added, missing or renamed key fails too. Only
  // max_sentences differs from the defaults here.
  EXPECT_EQ(ck::info(config), Json::parse(R"({"cache_enabled":false,"legacy":{"enabled":true,"engine":"native-regex",
            "max_sentences":3,"max_tokens":500},"strategy":"legacy","timeout_seconds":120})"));
  EXPECT_EQ(ck::health(config), Json::parse(R"({"cache_enabled":false,"legacy_engine":"native-regex","ready":true,
            "strategy":"legacy"})"));
}
