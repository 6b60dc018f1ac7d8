// Secrets and residual scans. Tested by tests/regex/secrets_test.cpp.
#include "regex/secrets.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include <orvek/text/text.h>
#include "matcher.h"
#include "pattern.h"

namespace orvek::regex {
namespace {

// Runs a narrowed set of compiled rules over one text and returns hits in position order.
// scan_filtered selects rules by category, lets match_chunk_filtered find entities through a span
// filter that drops blanks, ignored values, placeholders and block runs, then looks up each
// entity's rule to name its category. residual_categories reduces such hits to distinct words in
// order of first appearance. The only shared state is two patterns, each compiled on first use.
constexpr std::array kSecretCategories{RegexCategory::Password, RegexCategory::Otp, RegexCategory::ApiKey,
                                       RegexCategory::Secret};
constexpr std::array kResidualCategories{RegexCategory::NationalId, RegexCategory::Iqama,       RegexCategory::Passport,
                                         RegexCategory::Iban,       RegexCategory::PaymentCard, RegexCategory::Password,
                                         RegexCategory::Otp,        RegexCategory::ApiKey,      RegexCategory::Secret};

// Both go through the same class translation as rules, so \d takes any
// decimal digit (Arabic-Indic digits included).
const re2::RE2& placeholder_re() {
  // The anchors make PartialMatch test the whole string: [NAME-12] passes, while [NAME] and
  // x[NAME-12] do not.
  static const auto re = compile_pattern(R"(^\[[^\]]+-\d+\]$)", true).value();
  return *re;
}

const re2::RE2& blackbox_re() {
  // The class holds four characters, U+2588, U+25A0, U+25AE and U+25AA; naming two of them twice
  // changes nothing.
  static const auto re = compile_pattern("^[\\x{2588}\\x{25A0}\\x{25AE}\u2588\u25A0\u25AA]+$", true).value();
  return *re;
}

}  // namespace

bool is_masking_placeholder(std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), placeholder_re());
}

bool is_block_run(std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), blackbox_re());
}

std::vector<ResidualHit> scan_filtered(std::string_view text, std::span<const CompiledRule> rules, bool residual,
                                       const IgnoreSet& ignore) {
  const std::span<const RegexCategory> wanted = residual ? std::span<const RegexCategory>(kResidualCategories)
                                                         : std::span<const RegexCategory>(kSecretCategories);
  std::vector<CompiledRule> selected;
  for (const CompiledRule& rule : rules) {
    if (std::find(wanted.begin(), wanted.end(), rule.category) != wanted.end()) selected.push_back(rule);
  }
  if (text.empty() || selected.empty()) return {};

  const SpanFilter keep = [&ignore](std::string_view span) {
    const std::string_view trimmed = orvek::text::trim(span);
    if (trimmed.empty()) return false;
    // Both forms are looked up, so an ignored abc also drops a match of abc with blanks around it.
    if (!ignore.empty() && (ignore.contains(std::string(span)) || ignore.contains(std::string(trimmed)))) return false;
    if (is_masking_placeholder(trimmed)) return false;
    if (is_block_run(trimmed)) return false;
    return true;
  };
  const ChunkInput chunk{residual ? "residual-scan" : "secrets-scan", std::string(text), std::nullopt, std::nullopt};
  // The filter is passed by address and holds ignore by reference, so both must outlive this call.
  const auto entities = match_chunk_filtered(chunk, selected, nullptr, false, &keep);

  std::vector<ResidualHit> hits;
  for (const RegexEntity& e : entities) {
    // When two selected rules share an id, the first one's category is reported.
    const auto rule =
        std::find_if(selected.begin(), selected.end(), [&](const CompiledRule& r) { return r.id == e.rule; });
    if (rule == selected.end()) continue;
    hits.push_back(ResidualHit{std::string(category_word(rule->category)), e.label, e.start, e.end, e.rule});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const ResidualHit& a, const ResidualHit& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<ResidualHit> out;
  for (ResidualHit& h : hits) {
    // Relies on the sort above, which puts equal spans side by side. Of two neighbours with the
    // same span and category the first stays, with its label and rule; another category on that
    // span is kept too.
    if (!out.empty() && out.back().start == h.start && out.back().end == h.end && out.back().category == h.category) {
      continue;
    }
    out.push_back(std::move(h));
  }
  return out;
}

std::vector<std::string> residual_categories(const std::vector<ResidualHit>& hits) {
  std::vector<std::string> out;
  for (const ResidualHit& h : hits) {
    if (std::find(out.begin(), out.end(), h.category) == out.end()) out.push_back(h.category);
  }
  return out;
}

}  // namespace orvek::regex
