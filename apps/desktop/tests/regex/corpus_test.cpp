// Detection quality of the built-in rules on a corpus of realistic Arabic
// and English sentences (corpus/corpus.jsonl, written by
// corpus/make_corpus.py): recall and precision per category, with a floor
// of 0.95 recall on the structured categories.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "regex/engine.h"
#include "regex/text.h"

namespace orvek::regex {
namespace {

struct Expected {
  std::string category;
  std::string text;
  std::uint64_t start;
  std::uint64_t end;
};

struct Sample {
  std::string source;
  std::string text;
  std::vector<Expected> entities;
};

std::vector<Sample> load_corpus() {
  std::ifstream in(std::string(TEST_DIR) + "/corpus/corpus.jsonl");
  std::vector<Sample> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const auto j = nlohmann::json::parse(line);
    Sample s{j.at("source"), j.at("text"), {}};
    // Each entity is the first occurrence of its text that overlaps no entity named before it.
    std::vector<std::pair<std::size_t, std::size_t>> taken;  // byte spans
    for (const auto& e : j.at("entities")) {
      const std::string value = e.at(1);
      std::size_t at = s.text.find(value);
      while (at != std::string::npos && std::any_of(taken.begin(), taken.end(), [&](const auto& t) {
               return at < t.second && t.first < at + value.size();
             })) {
        at = s.text.find(value, at + 1);
      }
      EXPECT_NE(at, std::string::npos) << value;
      if (at == std::string::npos) continue;
      taken.emplace_back(at, at + value.size());
      const std::uint64_t start = detail::count_chars(std::string_view(s.text).substr(0, at));
      s.entities.push_back({e.at(0), value, start, start + detail::count_chars(value)});
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::string category_of_label(const std::string& label) {
  for (const RegexCategory c : all_categories()) {
    if (category_label(c) == label) return std::string(category_word(c));
  }
  return "?";
}

TEST(Corpus, RecallAndPrecisionPerCategory) {
  spdlog::set_level(spdlog::level::warn);
  RegexSettings settings;
  settings.rules_dir = ORVEK_BUILTIN_RULES_DIR;
  auto engine = RegexEngine::from_config(settings, RegexPaths{});
  ASSERT_TRUE(engine) << engine.error().text();
  ASSERT_EQ(engine->registry().compiled().size(), engine->registry().rules().size()) << "a built-in rule was skipped";

  const auto corpus = load_corpus();
  ASSERT_GT(corpus.size(), 100U);
  std::vector<ChunkInput> chunks;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    chunks.push_back(ChunkInput{std::to_string(i), corpus[i].text, std::nullopt, std::nullopt});
  }
  const auto found = engine->detect_chunks(chunks);
  ASSERT_TRUE(found);

  struct Tally {
    int expected = 0;
    int detected = 0;
    int hits = 0;
  };
  std::map<std::string, Tally> tally;
  std::vector<std::set<std::size_t>> matched(corpus.size());
  std::string report;
  for (const RegexEntity& e : *found) {
    const std::size_t i = std::stoul(e.chunk);
    const std::string category = category_of_label(e.label);
    ++tally[category].detected;
    bool hit = false;
    for (std::size_t k = 0; k < corpus[i].entities.size(); ++k) {
      const Expected& x = corpus[i].entities[k];
      if (x.category == category && x.start == e.start && x.end == e.end && !matched[i].contains(k)) {
        matched[i].insert(k);
        hit = true;
        break;
      }
    }
    if (hit) ++tally[category].hits;
    else report += fmt::format("  false positive {} [{}] by {} in: {}\n", category, e.text, e.rule, corpus[i].text);
  }
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    for (std::size_t k = 0; k < corpus[i].entities.size(); ++k) {
      const Expected& x = corpus[i].entities[k];
      ++tally[x.category].expected;
      if (!matched[i].contains(k)) report += fmt::format("  missed {} [{}] in: {}\n", x.category, x.text, corpus[i].text);
    }
  }

  const std::set<std::string> structured{"NATIONAL_ID", "IQAMA",        "PHONE",      "EMAIL", "URL",
                                         "IBAN",        "VAT_NUMBER",   "CR_NUMBER",  "DATE",  "TIME",
                                         "IP_ADDRESS",  "PAYMENT_CARD", "POSTAL_CODE", "API_KEY"};
  std::string table = "category             expected detected recall precision\n";
  int all_expected = 0, all_detected = 0, all_hits = 0;
  for (const auto& [category, t] : tally) {
    const double recall = t.expected ? static_cast<double>(t.hits) / t.expected : 1.0;
    const double precision = t.detected ? static_cast<double>(t.hits) / t.detected : 1.0;
    table += fmt::format("{:<20} {:>8} {:>8} {:>6.3f} {:>9.3f}{}\n", category, t.expected, t.detected, recall,
                         precision, structured.contains(category) ? "  (structured)" : "");
    all_expected += t.expected;
    all_detected += t.detected;
    all_hits += t.hits;
    if (structured.contains(category)) {
      EXPECT_GE(recall, 0.95) << category;
    }
  }
  table += fmt::format("{:<20} {:>8} {:>8} {:>6.3f} {:>9.3f}\n", "ALL", all_expected, all_detected,
                       static_cast<double>(all_hits) / all_expected, static_cast<double>(all_hits) / all_detected);
  std::cout << table << report;
  // Every category of the rule set but CUSTOM is exercised by the corpus.
  for (const RegexCategory c : all_categories()) {
    if (c != RegexCategory::Custom) {
      EXPECT_GT(tally[std::string(category_word(c))].expected, 0) << category_word(c);
    }
  }
  EXPECT_GE(static_cast<double>(all_hits) / all_detected, 0.9) << "overall precision";
}

}  // namespace
}  // namespace orvek::regex
