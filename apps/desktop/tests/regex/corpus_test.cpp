// Detection quality of the built-in rules on two corpora of realistic Arabic
// and English sentences: corpus/corpus.jsonl (written by
// corpus/make_corpus.py beside the rules) and corpus/heldout.jsonl (written
// by corpus/make_heldout.py apart from them). Recall and precision per
// category for each corpus and for both together; the floor of 0.95 recall
// on the structured categories applies to both together. Also: key words of
// secrets in ordinary prose.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <orvek/text/text.h>
#include "regex/engine.h"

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

std::vector<Sample> load_corpus(const std::string& name) {
  std::ifstream in(std::string(TEST_DIR) + "/corpus/" + name);
  EXPECT_TRUE(in) << name;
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
      const std::uint64_t start = orvek::text::char_count(std::string_view(s.text).substr(0, at));
      s.entities.push_back({e.at(0), value, start, start + orvek::text::char_count(value)});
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

struct Tally {
  int expected = 0;
  int detected = 0;
  int hits = 0;
};
using Tallies = std::map<std::string, Tally>;

// Runs the engine over the samples and counts, per category, the expected
// entities, the detected ones and the exact hits (same category and span);
// misses and false positives are appended to the report.
Tallies measure(const RegexEngine& engine, const std::vector<Sample>& corpus, std::string& report) {
  std::vector<ChunkInput> chunks;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    chunks.push_back(ChunkInput{std::to_string(i), corpus[i].text, std::nullopt, std::nullopt});
  }
  const auto found = engine.detect_chunks(chunks);
  EXPECT_TRUE(found);
  Tallies tally;
  if (!found) return tally;
  std::vector<std::set<std::size_t>> matched(corpus.size());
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
    if (hit)
      ++tally[category].hits;
    else
      report += fmt::format("  false positive {} [{}] by {} in: {}\n", category, e.text, e.rule, corpus[i].text);
  }
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    for (std::size_t k = 0; k < corpus[i].entities.size(); ++k) {
      const Expected& x = corpus[i].entities[k];
      ++tally[x.category].expected;
      if (!matched[i].contains(k))
        report += fmt::format("  missed {} [{}] in: {}\n", x.category, x.text, corpus[i].text);
    }
  }
  return tally;
}

const std::set<std::string> kStructured{"NATIONAL_ID", "IQAMA",        "PHONE",       "EMAIL",  "URL",
                                        "IBAN",        "VAT_NUMBER",   "CR_NUMBER",   "DATE",   "TIME",
                                        "IP_ADDRESS",  "PAYMENT_CARD", "POSTAL_CODE", "API_KEY"};

double ratio(int part, int whole) { return whole ? static_cast<double>(part) / whole : 1.0; }

std::string table_of(const std::string& title, const Tallies& tally) {
  std::string table = fmt::format("{}\ncategory             expected detected recall precision\n", title);
  Tally all;
  for (const auto& [category, t] : tally) {
    table += fmt::format("{:<20} {:>8} {:>8} {:>6.3f} {:>9.3f}{}\n", category, t.expected, t.detected,
                         ratio(t.hits, t.expected), ratio(t.hits, t.detected),
                         kStructured.contains(category) ? "  (structured)" : "");
    all.expected += t.expected;
    all.detected += t.detected;
    all.hits += t.hits;
  }
  table += fmt::format("{:<20} {:>8} {:>8} {:>6.3f} {:>9.3f}\n", "ALL", all.expected, all.detected,
                       ratio(all.hits, all.expected), ratio(all.hits, all.detected));
  return table;
}

TEST(Corpus, RecallAndPrecisionPerCategory) {
  spdlog::set_level(spdlog::level::warn);
  RegexSettings settings;
  settings.rules_dir = ORVEK_BUILTIN_RULES_DIR;
  auto engine = RegexEngine::from_config(settings, RegexPaths{});
  ASSERT_TRUE(engine) << engine.error().text();
  ASSERT_EQ(engine->registry().compiled().size(), engine->registry().rules().size()) << "a built-in rule was skipped";

  const auto tuned = load_corpus("corpus.jsonl");
  const auto heldout = load_corpus("heldout.jsonl");
  ASSERT_GT(tuned.size(), 100U);
  ASSERT_GE(heldout.size(), 80U);
  std::string tuned_report, heldout_report;
  const Tallies tuned_tally = measure(*engine, tuned, tuned_report);
  const Tallies heldout_tally = measure(*engine, heldout, heldout_report);
  Tallies both = tuned_tally;
  for (const auto& [category, t] : heldout_tally) {
    both[category].expected += t.expected;
    both[category].detected += t.detected;
    both[category].hits += t.hits;
  }
  std::cout << table_of("corpus.jsonl", tuned_tally) << tuned_report << table_of("heldout.jsonl", heldout_tally)
            << heldout_report << table_of("both", both);

  Tally all;
  for (const auto& [category, t] : both) {
    if (kStructured.contains(category)) {
      EXPECT_GE(ratio(t.hits, t.expected), 0.95) << category;
    }
    all.detected += t.detected;
    all.hits += t.hits;
  }
  // Every category of the rule set but CUSTOM is exercised by each corpus.
  for (const RegexCategory c : all_categories()) {
    if (c != RegexCategory::Custom) {
      const std::string word(category_word(c));
      EXPECT_GT(tuned_tally.contains(word) ? tuned_tally.at(word).expected : 0, 0) << word;
      EXPECT_GT(heldout_tally.contains(word) ? heldout_tally.at(word).expected : 0, 0) << word;
    }
  }
  EXPECT_GE(ratio(all.hits, all.detected), 0.9) << "overall precision";
}

// Key words of secrets in ordinary prose: only a value that looks like one
// (a digit in it, or after ":" or "=") is taken.
TEST(Corpus, SecretKeyWordsInProse) {
  spdlog::set_level(spdlog::level::warn);
  RegexSettings settings;
  settings.rules_dir = ORVEK_BUILTIN_RULES_DIR;
  auto engine = RegexEngine::from_config(settings, RegexPaths{});
  ASSERT_TRUE(engine) << engine.error().text();
  struct Case {
    const char* text;
    std::vector<std::string> found;  // "CATEGORY text"
  };
  const Case cases[] = {
      {"The token is required for all requests.", {}},
      {"Token-based authentication is supported by the portal.", {}},
      {"The secret is available in the vault.", {}},
      {"Reset your password at https://portal.example.sa/reset today.", {"URL https://portal.example.sa/reset"}},
      {"The token is 7f3a9c2e11 for the staging server.", {"SECRET 7f3a9c2e11"}},
      {"JWT_SECRET=k9s8d7f6g5h4", {"SECRET k9s8d7f6g5h4"}},
  };
  for (const Case& c : cases) {
    const auto found = engine->detect_chunks({ChunkInput{"c", c.text, std::nullopt, std::nullopt}});
    ASSERT_TRUE(found);
    std::vector<std::string> got;
    for (const RegexEntity& e : *found) got.push_back(category_of_label(e.label) + " " + e.text);
    EXPECT_EQ(got, c.found) << c.text;
  }
}

// Masks a sample the way masking does: entity texts longest first, every
// occurrence outside the places already taken, numbered per label in order
// of first appearance, "[label-n]" or "[label-SYN-n]" with the category's
// label as the base. Returns the masked text and the replacements.
std::pair<std::string, std::vector<std::string>> mask_sample(const Sample& s, bool synthetic) {
  std::vector<const Expected*> needles;
  for (const Expected& e : s.entities) needles.push_back(&e);
  std::stable_sort(needles.begin(), needles.end(),
                   [](const Expected* a, const Expected* b) { return a->text.size() > b->text.size(); });
  struct Place {
    std::size_t start, end;
    const Expected* needle;
  };
  std::vector<Place> places;
  for (const Expected* n : needles) {
    for (std::size_t at = s.text.find(n->text); at != std::string::npos; at = s.text.find(n->text, at + 1)) {
      const std::size_t end = at + n->text.size();
      if (std::none_of(places.begin(), places.end(), [&](const Place& p) { return at < p.end && p.start < end; }))
        places.push_back({at, end, n});
    }
  }
  std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.start < b.start; });
  std::map<std::string, int> counter;
  std::map<std::pair<std::string, std::string>, int> numbers;
  std::string out;
  std::vector<std::string> replacements;
  std::size_t from = 0;
  for (const Place& p : places) {
    std::string label;
    for (const RegexCategory c : all_categories()) {
      if (category_word(c) == p.needle->category) label = category_label(c);
    }
    auto [slot, fresh] = numbers.try_emplace({label, p.needle->text}, counter[label] + 1);
    if (fresh) counter[label] = slot->second;
    const std::string replacement = fmt::format("[{}-{}{}]", label, synthetic ? "SYN-" : "", slot->second);
    out += s.text.substr(from, p.start - from) + replacement;
    replacements.push_back(replacement);
    from = p.end;
  }
  out += s.text.substr(from);
  return {out, replacements};
}

// The residual scan over both corpora masked the way masking does it, in
// both numbered strategies: nothing is left to report, with or without the
// replacements in the ignore list.
TEST(Corpus, ResidualScanOfMaskedTextIsClean) {
  spdlog::set_level(spdlog::level::warn);
  RegexSettings settings;
  settings.rules_dir = ORVEK_BUILTIN_RULES_DIR;
  auto engine = RegexEngine::from_config(settings, RegexPaths{});
  ASSERT_TRUE(engine) << engine.error().text();
  std::size_t masked_passwords = 0;
  for (const char* name : {"corpus.jsonl", "heldout.jsonl"}) {
    for (const Sample& s : load_corpus(name)) {
      for (const bool synthetic : {false, true}) {
        const auto [masked, replacements] = mask_sample(s, synthetic);
        for (const auto& ignore : {std::vector<std::string>{}, replacements}) {
          const auto hits = engine->scan_residuals(masked, ignore);
          for (const ResidualHit& h : hits)
            ADD_FAILURE() << h.category << " by " << h.rule_id << " at " << h.start << " in: " << masked;
        }
        masked_passwords += masked.find("[كلمة مرور-") != std::string::npos;
      }
    }
  }
  EXPECT_GT(masked_passwords, 0U);
  // The unmasked corpus does hold residual data, so the scan is not blind.
  EXPECT_FALSE(engine->scan_residuals(load_corpus("heldout.jsonl").front().text, {}).empty());

  struct Case {
    const char* text;
    std::vector<std::string> ignore;
    std::size_t hits;
  };
  const Case cases[] = {
      {"كلمة المرور: [كلمة مرور-1]", {"[كلمة مرور-1]"}, 0},
      {"كلمة المرور: [كلمة مرور-SYN-12]", {}, 0},
      {"Password = [PASSWORD-3] and the password is [كلمة مرور-١]", {}, 0},
      {"password: [Secret]9x", {}, 1},  // a bracket that opens no placeholder is part of the password
      {"كلمة المرور: [كلمة مرور-1] ثم كلمة السر: Nakheel#5528", {}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(engine->scan_residuals(c.text, c.ignore).size(), c.hits) << c.text;
}

}  // namespace
}  // namespace orvek::regex
