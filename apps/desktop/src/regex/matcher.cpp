// The rule filter and matching of chunks on the calling thread. Tested by tests/regex/matcher_test.cpp.
#include "matcher.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <string>

#include "chunk_match.h"
#include "span_split.h"
#include "work_list.h"

namespace orvek::regex {

namespace {

// The filter holds the programs of its rules once more, and its matching
// memory grows with their size: only rules with small programs go into it,
// up to a total, and the others are always run.
constexpr int kPrefilterMaxRuleInstructions = 32768;
constexpr std::int64_t kPrefilterMaxInstructions = 524288;
// Matching memory of the filter (it has no slower fallback of its own:
// when this runs out on a text, every rule runs on that text).
constexpr std::int64_t kPrefilterMaxMem = 64LL << 20;

}  // namespace

struct RulePrefilter::Impl {
  explicit Impl(const re2::RE2::Options& options) : set(options, re2::RE2::UNANCHORED) {}
  re2::RE2::Set set;
  std::vector<std::size_t> rule_of_entry;                // set entry -> rule index
  std::vector<std::size_t> always_run;                   // rules left out of the set
  std::vector<std::shared_ptr<const SpanSplit>> splits;  // by rule; null when not split
  RulePrefilter::SplitCache split_of_pattern;            // the same by pattern, for the next filter
  std::vector<std::optional<DigitReach>> reaches;        // by rule
};

RulePrefilter::RulePrefilter(std::unique_ptr<Impl> impl, std::size_t rule_count)
    : impl_(std::move(impl)), rule_count_(rule_count) {}
RulePrefilter::~RulePrefilter() = default;

std::shared_ptr<const RulePrefilter> RulePrefilter::build(std::span<const CompiledRule> rules, bool case_sensitive,
                                                          const SplitCache& previous) {
  if (rules.empty()) return nullptr;
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(case_sensitive);
  options.set_max_mem(kPrefilterMaxMem);
  auto impl = std::make_unique<Impl>(options);
  std::int64_t instructions = 0;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const int size = rules[i].regex->ProgramSize();
    if (size > kPrefilterMaxRuleInstructions || instructions + size > kPrefilterMaxInstructions) {
      impl->always_run.push_back(i);
      continue;
    }
    std::string error;
    if (impl->set.Add(rules[i].regex->pattern(), &error) < 0) return nullptr;
    impl->rule_of_entry.push_back(i);
    instructions += size;
  }
  if (impl->rule_of_entry.empty() || !impl->set.Compile()) return nullptr;
  for (const CompiledRule& rule : rules) {
    const std::string& pattern = rule.regex->pattern();
    auto known = impl->split_of_pattern.find(pattern);
    if (known == impl->split_of_pattern.end()) {
      const auto kept = previous.find(pattern);
      std::shared_ptr<const SpanSplit> split = kept != previous.end() ? kept->second : span_split(*rule.regex);
      known = impl->split_of_pattern.emplace(pattern, std::move(split)).first;
    }
    impl->splits.push_back(known->second);
    impl->reaches.push_back(digit_reach(pattern));
  }
  return std::shared_ptr<const RulePrefilter>(new RulePrefilter(std::move(impl), rules.size()));
}

std::size_t RulePrefilter::filtered_rule_count() const { return impl_->rule_of_entry.size(); }

const SpanSplit* RulePrefilter::split_of(std::size_t rule) const { return impl_->splits[rule].get(); }

const DigitReach* RulePrefilter::digit_reach_of(std::size_t rule) const {
  const auto& reach = impl_->reaches[rule];
  return reach ? &*reach : nullptr;
}

RulePrefilter::SplitCache RulePrefilter::splits() const { return impl_->split_of_pattern; }

bool RulePrefilter::possible_rules(std::string_view text, std::vector<char>& mask) const {
  thread_local std::vector<int> hits;
  hits.clear();
  re2::RE2::Set::ErrorInfo info{};
  if (!impl_->set.Match(re2::StringPiece(text.data(), text.size()), &hits, &info)) {
    if (info.kind != re2::RE2::Set::kNoError) return false;
  }
  mask.assign(rule_count_, 0);
  for (const int i : hits) mask[impl_->rule_of_entry[static_cast<std::size_t>(i)]] = 1;
  for (const std::size_t i : impl_->always_run) mask[i] = 1;
  return true;
}

std::vector<RegexEntity> match_chunk(const ChunkInput& chunk, std::span<const CompiledRule> rules,
                                     const RulePrefilter* prefilter, bool allow_overlapping) {
  return match_chunk_filtered(chunk, rules, prefilter, allow_overlapping, nullptr);
}

std::vector<RegexEntity> match_chunk_filtered(const ChunkInput& chunk, std::span<const CompiledRule> rules,
                                              const RulePrefilter* prefilter, bool allow_overlapping,
                                              const SpanFilter* keep) {
  const std::size_t runs[] = {0, 1};
  return match_runs_here(std::span(&chunk, 1), runs, rules, prefilter, allow_overlapping, SIZE_MAX, keep).entities;
}

std::vector<std::vector<RegexEntity>> match_chunks(std::span<const ChunkInput> chunks,
                                                   std::span<const CompiledRule> rules, const RulePrefilter* prefilter,
                                                   bool allow_overlapping) {
  const std::size_t runs[] = {0, chunks.size()};
  CallEntities found = match_runs_here(chunks, runs, rules, prefilter, allow_overlapping, SIZE_MAX, nullptr);
  std::vector<std::vector<RegexEntity>> out(chunks.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    for (std::size_t k = 0; k < found.per_chunk[i]; ++k) out[i].push_back(std::move(found.entities[at++]));
  }
  return out;
}

std::vector<RegexEntity> match_chunk(const ChunkInput& chunk, std::span<const CompiledRule> rules,
                                     bool allow_overlapping) {
  return match_chunk(chunk, rules, nullptr, allow_overlapping);
}

}  // namespace orvek::regex
