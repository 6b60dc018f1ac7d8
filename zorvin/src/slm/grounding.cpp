// Grounding and duplicate removal. Tested by tests/slm/grounding_test.cpp.
#include "grounding.h"

#include <algorithm>
#include <set>

#include <orvek/text/text.h>
#include "labels.h"

namespace zorvin::slm {
namespace {

using Wide = __int128;

// Filters the language model's proposals in two steps that share label normalising and span
// comparison. ground_entities checks labels and settles offsets against the chunk text;
// drop_duplicates then compares the grounded proposals with the priors and with each other.
// priors_for_chunk and chunk_is_dense work on the priors alone. No state is kept between calls,
// and empty target labels are ignored, so a list holding only empty strings filters nothing.
std::set<std::string> target_set(const std::vector<std::string>& target_labels) {
  std::set<std::string> set;
  for (const auto& label : target_labels)
    if (!label.empty()) set.insert(to_schema_label(label));
  return set;
}

bool label_allowed(const std::set<std::string>& targets, std::string_view label) {
  return targets.empty() || targets.contains(to_schema_label(label));
}

// The spans are equal, or overlap by at least the threshold.
bool spans_match(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d, double threshold) {
  // The equality test is needed for zero-length spans, whose overlap ratio is 0 even when they are
  // identical.
  return (a == c && b == d) || overlap_ratio(a, b, c, d) >= threshold;
}

}  // namespace

// Spans [0,10) and [5,15) share 5 of 15 bytes, giving 1/3; spans that only touch give 0. The
// 128-bit type keeps the differences of extreme offsets from overflowing.
double overlap_ratio(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  const Wide inter = Wide{std::min(b, d)} - Wide{std::max(a, c)};
  if (inter <= 0) return 0.0;
  const Wide uni = (Wide{b} - a) + (Wide{d} - c) - inter;
  if (uni <= 0) return 0.0;
  return static_cast<double>(inter) / static_cast<double>(uni);
}

// The pointers refer into `priors`, which must outlive the result and not be resized meanwhile.
// The three groups are never mixed: one exact match is enough to leave out the priors without a
// chunk.
std::vector<const PriorRef*> priors_for_chunk(const std::vector<PriorRef>& priors, std::string_view chunk_id) {
  std::vector<const PriorRef*> out;
  for (const auto& p : priors)
    if (p.chunk == chunk_id) out.push_back(&p);
  if (!out.empty()) return out;
  for (const auto& p : priors)
    if (p.chunk.empty()) out.push_back(&p);
  if (!out.empty()) return out;
  for (const auto& p : priors) out.push_back(&p);
  return out;
}

bool chunk_is_dense(std::string_view text, const std::vector<PriorRef>& priors,
                    const std::vector<std::string>& target_labels) {
  if (text.empty()) return false;
  const auto targets = target_set(target_labels);
  const auto len = static_cast<std::uint64_t>(text.size());
  // One flag per byte, so overlapping priors count once: in a 100-byte text, [0,20) and [10,25)
  // cover 25 bytes, which just reaches the 0.25 limit.
  std::vector<bool> mask(text.size(), false);
  bool counted = false;
  for (const auto& p : priors) {
    if (!targets.empty() && !targets.contains(to_schema_label(p.label))) continue;
    counted = true;
    if (!p.start || !p.end) continue;
    const std::uint64_t start = *p.start < 0 ? 0 : static_cast<std::uint64_t>(*p.start);
    // A negative end read as unsigned is larger than any text: it stands for the end.
    const std::uint64_t end = std::min(static_cast<std::uint64_t>(*p.end), len);
    // A start at or past the clamped end runs no steps, which keeps the index inside the mask.
    for (std::uint64_t i = start; i < end; ++i) mask[i] = true;
  }
  if (!counted) return false;
  const auto covered = static_cast<double>(std::count(mask.begin(), mask.end(), true));
  return covered / static_cast<double>(text.size()) >= 0.25;
}

std::vector<SlmNewEntity> ground_entities(std::vector<SlmNewEntity> proposals, std::string_view text,
                                          const std::vector<std::string>& target_labels, bool strict) {
  const auto targets = target_set(target_labels);
  const auto len = static_cast<std::int64_t>(text.size());
  std::vector<SlmNewEntity> out;
  for (auto& e : proposals) {
    if (!label_allowed(targets, e.label)) continue;
    if (text.empty() || e.text.empty()) continue;

    // Offsets that reproduce the text exactly are kept without a search, even if the text also
    // occurs elsewhere. The range test comes first because substr throws on a start past the end.
    if (e.start && e.end && *e.start >= 0 && *e.start < *e.end && *e.end <= len) {
      const auto s = static_cast<std::size_t>(*e.start), t = static_cast<std::size_t>(*e.end);
      if (orvek::text::is_char_boundary(text, s) && orvek::text::is_char_boundary(text, t) &&
          text.substr(s, t - s) == e.text) {
        out.push_back(std::move(e));
        continue;
      }
    }

    // Overlapping occurrences count too: "aa" in "aaa" is found at 0 and 1.
    std::vector<std::size_t> hits;
    for (std::size_t from = 0; from <= text.size();) {
      const auto at = text.find(e.text, from);
      if (at == std::string_view::npos) break;
      hits.push_back(at);
      // Resume at the character after this occurrence's first character.
      from = at + 1;
      while (from < text.size() && !orvek::text::is_char_boundary(text, from)) ++from;
    }
    if (hits.empty()) continue;

    std::size_t chosen = hits.front();
    // A single occurrence is taken whatever offsets the model gave; the start matters only when
    // there is a choice.
    if (hits.size() > 1) {
      // Without a start no occurrence can be preferred, so a non-strict call passes the proposal
      // on ungrounded.
      if (!e.start) {
        if (!strict) out.push_back(std::move(e));
        continue;
      }
      // -1 means no distance yet. With hits at 10 and 40 and a start of 45 the distances are 35
      // and 5, so 40 is chosen; a tie keeps the earlier hit.
      Wide best = -1;
      for (auto h : hits) {
        Wide diff = Wide{static_cast<std::int64_t>(h)} - *e.start;
        if (diff < 0) diff = -diff;
        if (best < 0 || diff < best) {
          best = diff;
          chosen = h;
        }
      }
      // A nearest hit 8 bytes away is accepted, one 9 bytes away drops the proposal.
      if (best >= 9) continue;
    }
    e.start = static_cast<std::int64_t>(chosen);
    e.end = static_cast<std::int64_t>(chosen + e.text.size());
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<SlmNewEntity> drop_duplicates(std::vector<SlmNewEntity> grounded, const std::vector<PriorRef>& priors,
                                          double threshold) {
  std::vector<SlmNewEntity> kept;
  std::vector<std::string> kept_labels, kept_texts;
  std::vector<std::string> prior_labels, prior_texts;
  // Normalised once, at the same index as `priors`, so the loop below need not repeat it for each
  // proposal.
  for (const auto& p : priors) {
    prior_labels.push_back(to_schema_label(p.label));
    prior_texts.emplace_back(orvek::text::trim(p.text));
  }
  for (auto& e : grounded) {
    const std::string label = to_schema_label(e.label);
    const std::string text(orvek::text::trim(e.text));
    bool duplicate = false;
    for (std::size_t i = 0; i < priors.size() && !duplicate; ++i) {
      const auto& p = priors[i];
      if (prior_labels[i] != label) continue;
      // With full offsets on both sides only the spans decide, so the same text at another place
      // is not a repeat of the prior.
      if (e.start && e.end && p.start && p.end)
        duplicate = spans_match(*e.start, *e.end, *p.start, *p.end, threshold);
      else if (!e.start || !p.start)
        duplicate = !text.empty() && text == prior_texts[i];
    }
    for (std::size_t i = 0; i < kept.size() && !duplicate; ++i) {
      if (kept_labels[i] != label) continue;
      const auto& k = kept[i];
      // Stricter than the prior check: equal text is enough even when the spans differ. With a
      // prior "Ali" at [0,3), a proposal at [20,23) is kept, but a second at [40,43) with the same
      // label is dropped.
      duplicate =
          (e.start && e.end && k.start && k.end && spans_match(*e.start, *e.end, *k.start, *k.end, threshold)) ||
          (!text.empty() && text == kept_texts[i]);
    }
    if (duplicate) continue;
    // The three lists grow together so that one index describes the same proposal in each; the
    // first of several repeats is the one kept.
    kept_labels.push_back(label);
    kept_texts.push_back(text);
    kept.push_back(std::move(e));
  }
  return kept;
}

}  // namespace zorvin::slm
