// The llama.cpp runtime on the generated fixture models: answers, budget,
// time cap, prompt limits, load failures and the one-model rule.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include <orvek/text/text.h>
#include "fixtures/answers.h"
#include "slm/runtime.h"
#include "support.h"

using namespace zorvin::slm;
using slm_test::fixture;

namespace {

std::vector<ChatMessage> ask(std::string content = "هل من كيانات؟") {
  return {{"system", "You find entities."}, {"user", std::move(content)}};
}

std::string cycle_prefix(std::size_t tokens) {
  const auto t = slm_fixture::long_tokens();
  std::string out;
  for (std::size_t i = 0; i < tokens; ++i) out += t[i % t.size()];
  return out;
}

LoadedGguf load(const std::string& name) {
  auto m = LoadedGguf::load(fixture(name));
  if (!m) throw std::runtime_error(m.error());
  return std::move(*m);
}

}  // namespace

TEST(SlmRuntime, ReproducesTheFixtureAnswers) {
  struct Case {
    const char* file;
    std::string expected;
  };
  const Case cases[] = {
      {"valid.gguf", slm_fixture::valid_text()},
      {"fenced.gguf", slm_fixture::fenced_text()},
      {"empty.gguf", ""},                                            // end of generation first: empty, not an error
      {"split.gguf", slm_fixture::split_text()},                     // "ع" arrives as two byte tokens
      {"garbage.gguf", "I cannot answer that, sorry!\xEF\xBF\xBD"},  // a lone 0xFF becomes U+FFFD
  };
  for (const auto& c : cases) {
    auto model = load(c.file);
    for (float temperature : {0.0f, 0.01f, 0.0101f, 0.1f}) {
      auto out = model.generate(ask(), 512, temperature);
      ASSERT_TRUE(out) << c.file << ": " << out.error();
      EXPECT_EQ(*out, c.expected) << c.file << " at " << temperature;
    }
  }
}

TEST(SlmRuntime, TokenBudget) {
  auto model = load("long.gguf");
  for (auto [max_tokens, tokens] : {std::pair{0, 16}, {1, 16}, {-5, 16}, {16, 16}, {17, 17}, {40, 40}}) {
    auto out = model.generate(ask(), max_tokens, 0.0f);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, cycle_prefix(static_cast<std::size_t>(tokens))) << max_tokens;
    EXPECT_EQ(model.last_stats().generated_tokens, tokens);
  }
}

TEST(SlmRuntime, TemperatureAboveTheThresholdSamplesFromAFreshSeed) {
  auto model = load("long.gguf");
  const std::string greedy = cycle_prefix(40);
  // At a temperature this high the fixture's logits are nearly flat, so the
  // sampled answer leaves the greedy one; the seed restarts in every call.
  auto first = model.generate(ask(), 40, 100.0f);
  auto second = model.generate(ask(), 40, 100.0f);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, greedy);
  EXPECT_EQ(*first, *second);
  for (float greedy_temperature : {0.01f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    auto out = model.generate(ask(), 40, greedy_temperature);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, greedy) << greedy_temperature;
  }
}

TEST(SlmRuntime, TokenLoopStopsAfter240Seconds) {
  auto model = load("long.gguf");
  // Every reading of the clock is 100 s after the previous one: the loop
  // starts at the second reading and is past 240 s after its third token.
  auto t = std::chrono::steady_clock::time_point{};
  model.set_clock([&t] { return t += std::chrono::seconds(100); });
  auto out = model.generate(ask(), 500, 0.0f);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, cycle_prefix(3));
}

TEST(SlmRuntime, PromptLengthLimits) {
  auto model = load("long.gguf");
  // One user turn of N bytes tokenises into N + 19 tokens (markers, roles, line feeds).
  auto turn = [](std::size_t tokens) { return std::vector<ChatMessage>{{"user", std::string(tokens - 19, 'x')}}; };
  auto too_long = model.generate(turn(4000), 512, 0.0f);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "prompt too long for n_ctx=4096 (tokens=4000)");

  for (std::size_t tokens : {600u, 3584u}) {  // over one 512-token batch; exactly at the limit
    auto out = model.generate(turn(tokens), 512, 0.0f);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(model.last_stats().prompt_tokens, static_cast<std::int64_t>(tokens));
    EXPECT_EQ(out->size(), 1024u);
  }
  auto boundary = model.generate(turn(3585), 512, 0.0f);
  ASSERT_FALSE(boundary);
  EXPECT_EQ(boundary.error(), "prompt too long for n_ctx=4096 (tokens=3585)");
}

TEST(SlmRuntime, OnlyOneModelAtATime) {
  auto first = load("valid.gguf");
  auto second = LoadedGguf::load(fixture("fenced.gguf"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().starts_with("llama backend init: ")) << second.error();
  auto out = first.generate(ask(), 512, 0.0f);  // the first stays usable
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, slm_fixture::valid_text());
}

TEST(SlmRuntime, FilesThatAreNotModelsFailToLoad) {
  slm_test::ScratchDir dir;
  const auto text_file = dir.path() / "notes.gguf";
  std::ofstream(text_file) << "just some text, not a model";
  const auto folder = dir.path() / "x.gguf";
  std::filesystem::create_directory(folder);
  const auto missing = dir.path() / "gone.gguf";
  for (const auto& path : {text_file, folder, missing}) {
    auto m = LoadedGguf::load(path);
    ASSERT_FALSE(m) << path;
    EXPECT_TRUE(m.error().starts_with("failed to load SLM model '" + path.string() + "': ")) << m.error();
  }
  // A file name that is not UTF-8 is shown with U+FFFD in its place, so the
  // message can go into a reply.
  const auto odd = dir.path() / "\xFFmodel.gguf";
  std::ofstream(odd) << "not a model";
  auto m = LoadedGguf::load(odd);
  ASSERT_FALSE(m);
  EXPECT_TRUE(orvek::text::is_valid_utf8(m.error())) << m.error();
  EXPECT_NE(m.error().find("\xEF\xBF\xBDmodel.gguf': "), std::string::npos) << m.error();
  // A failed load leaves the backend free for the next one.
  EXPECT_TRUE(LoadedGguf::load(fixture("valid.gguf")));
}

TEST(SlmRuntime, ThreadCountIsOneLessThanTheProcessors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(generation_threads(), std::max(CPU_COUNT(&set) - 1, 1));
}
