// Prompts: fixed texts, context object, retry turns and chat markup.
#include <gtest/gtest.h>

#include <orvek/text/text.h>
#include "slm/prompt.h"

using namespace zorvin::slm;
using zorvin::Json;

namespace {

// Leaves start and end unset, which the context shows as null. An empty chunk stands for a prior
// that belongs to no chunk.
PriorRef prior(std::string id, std::string chunk, double confidence = 0.85) {
  PriorRef p;
  p.id = std::move(id);
  p.label = "شخص";
  p.text = "علي";
  p.source = "regex";
  p.chunk = std::move(chunk);
  p.confidence = confidence;
  return p;
}

// The user turn is one instruction line, a line feed, then the JSON, so cutting after the first
// line feed leaves the context. An instruction that spanned two lines would break the parse here.
Json context_of(const std::vector<ChatMessage>& turns) {
  const std::string& user = turns.at(1).content;
  return Json::parse(user.substr(user.find('\n') + 1));
}

}  // namespace

// Sizes are in bytes, so rewording a prompt means changing its number here too.
TEST(SlmPrompt, FixedTextsHaveTheirExactLengths) {
  EXPECT_EQ(system_prompt("completion").size(), 737u);
  EXPECT_EQ(system_prompt("review").size(), 705u);
  EXPECT_EQ(system_prompt("both").size(), 932u);
  EXPECT_EQ(system_prompt("Completion"), system_prompt("completion"));
  const auto turns = build_messages("c1", std::nullopt, "t", {}, {}, {"شخص"}, "review");
  EXPECT_EQ(turns.at(0).role, "system");
  EXPECT_EQ(turns.at(0).content, system_prompt("review"));
  EXPECT_EQ(turns.at(1).role, "user");
  EXPECT_TRUE(
      turns.at(1).content.starts_with("Review the following JSON context and return the review JSON object only.\n{"));
  EXPECT_EQ(instruction_line("both"), "Return missing entities first, then optional validate/reject JSON only.\n");
  EXPECT_EQ(instruction_line("completion"), "Return missing entities as JSON only.\n");
}

TEST(SlmPrompt, ContextIsCompactSortedAndUnescaped) {
  auto p = prior("r1", "c1", 1.0);
  // Zero is a real offset: it must come out as 0, while the unset end is null.
  p.start = 0;
  const auto turns = build_messages("c1", 3, "علي \"x\"", {p}, {}, {"شخص"}, "completion");
  const std::string& user = turns[1].content;
  EXPECT_EQ(user.substr(user.find('\n') + 1),
            R"({"chunk":"علي \"x\"","chunk_id":"c1","gliner_entities":[],"page_start":3,)"
            R"("regex_entities":[{"confidence":1.0,"end":null,"id":"r1","label":"شخص","source":"regex",)"
            R"("start":0,"text":"علي"}],"target_entities":["شخص"]})");
  // The chunk name serves to choose priors and is left out of what the model sees.
  EXPECT_EQ(summarize(prior("a", "", 0.85)).dump(),
            R"({"confidence":0.85,"end":null,"id":"a","label":"شخص","source":"regex","start":null,"text":"علي"})");
}

// The choice depends on the list as a whole: if some prior names the current chunk, the matching
// ones alone are shown, otherwise the full list is. For c1 nothing matches, so a, b and c appear;
// for c3 just b does.
TEST(SlmPrompt, PriorsShownForAChunk) {
  const std::vector<PriorRef> others{prior("a", "c2"), prior("b", "c3"), prior("c", "")};
  auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s["id"]);
    return out;
  };
  // None names the chunk: all are shown (those without a chunk only this way).
  auto ctx = context_of(build_messages("c1", std::nullopt, "t", others, {}, {}, "completion"));
  EXPECT_EQ(ids(ctx["regex_entities"]), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(ctx["page_start"].is_null());
  // One names it: only that one.
  ctx = context_of(build_messages("c3", std::nullopt, "t", {}, others, {}, "completion"));
  EXPECT_EQ(ids(ctx["gliner_entities"]), (std::vector<std::string>{"b"}));
  // empty() is also true for null, so the array check is what proves that the key holds [].
  EXPECT_TRUE(ctx["regex_entities"].is_array());
  EXPECT_TRUE(ctx["regex_entities"].empty());
}

TEST(SlmPrompt, RepairTurnsCutTheReplyAndAskForTheSchema) {
  const auto sent = build_messages("c1", std::nullopt, "t", {}, {}, {}, "completion");
  std::string reply;
  for (int i = 0; i < 5000; ++i) reply += "ج";
  auto turns = repair_messages(sent, reply, "completion");
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(turns[2].role, "assistant");
  // The cut counts characters: 2000 two-byte letters make 4000 bytes, and no letter is split.
  EXPECT_EQ(orvek::text::char_count(turns[2].content), 2000u);
  EXPECT_EQ(turns[2].content.size(), 4000u);
  EXPECT_EQ(turns[3].content,
            "Your previous reply was not valid JSON matching the schema. Reply again with ONLY the JSON object "
            R"({"new_entities":[]}.)");
  // The mode decides which schema is quoted: one list for completion, three for both.
  turns = repair_messages(sent, "short", "both");
  EXPECT_EQ(turns[2].content, "short");
  EXPECT_TRUE(turns[3].content.ends_with(R"({"new_entities":[],"rejected_entities":[],"validated_entities":[]}.)"));
}

// The text ends in an open assistant turn for the model to complete, and that tail is there even
// with no messages.
TEST(SlmPrompt, ChatMarkup) {
  EXPECT_EQ(format_qwen_chat({{"system", "S"}, {"user", "U"}}),
            "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n");
  EXPECT_EQ(format_qwen_chat({}), "<|im_start|>assistant\n");
}
