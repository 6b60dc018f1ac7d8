// Grouping of fusion's entity list into merge groups.
//
// The rule is a walk over every member of every group; done literally it is
// quadratic. Members are instead indexed by label and chunk, and within that
// by exact span, by text and by start, so each new record is tested only
// against members that could pass. Every candidate is still checked with
// `same_entity`, and the group chosen is the lowest-numbered one with a
// passing member, which is what the walk finds. Tested by
// tests/fusion/fusion_test.cpp (against the literal walk on random inputs).
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "entity.h"

namespace zorvin::fusion {
namespace {

using i128 = __int128;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct SpanKey {
  std::int64_t start;
  std::int64_t end;
  bool operator==(const SpanKey&) const = default;
};

struct SpanHash {
  std::size_t operator()(const SpanKey& k) const noexcept {
    auto h = static_cast<std::uint64_t>(k.start) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(k.end) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

// Lookups into the members of a large bucket; values are member indices.
struct BucketIndex {
  std::unordered_map<SpanKey, std::vector<std::size_t>, SpanHash> by_span;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_text;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_text_without_start;
  std::multimap<std::int64_t, std::size_t> by_start;  // members with both offsets
  i128 max_length = 0;
};

// Members of one (label, chunk) pair. A bucket of up to kSmallBucket members
// is searched member by member, which finds what the lookups find (every
// candidate is tested with same_entity either way) without building them;
// a larger one gets its index when it grows past that size.
constexpr std::size_t kSmallBucket = 16;

struct Bucket {
  std::vector<std::size_t> all;
  std::unique_ptr<BucketIndex> index;
};

struct LabelIndex {
  std::unordered_map<std::string_view, Bucket> buckets;  // key: trimmed chunk, "" for none
};

class Grouper {
 public:
  Grouper(const std::vector<PriorEntity>& entities, double threshold)
      : entities_(entities), threshold_(threshold), every_pair_(!std::isnan(threshold) && threshold <= 0.0) {}

  std::vector<std::vector<std::size_t>> run() {
    for (std::size_t i = 0; i < entities_.size(); ++i) {
      std::size_t group = find_group(entities_[i]);
      if (group == kNone) {
        group = groups_.size();
        groups_.emplace_back();
      }
      groups_[group].push_back(i);
      add_member(i, group);
    }
    return std::move(groups_);
  }

 private:
  void consider(const PriorEntity& e, std::size_t member, std::size_t& best) const {
    std::size_t group = member_group_[member];
    if (group >= best) return;
    if (same_entity(e, entities_[member_entity_[member]], threshold_)) best = group;
  }

  void consider_all(const PriorEntity& e, const std::vector<std::size_t>& members, std::size_t& best) const {
    for (std::size_t m : members) {
      if (best == 0) return;  // no group comes before the first
      consider(e, m, best);
    }
  }

  void search_bucket(const PriorEntity& e, const Bucket& bucket, std::size_t& best) const {
    if (every_pair_ || !bucket.index) {
      consider_all(e, bucket.all, best);
      return;
    }
    const BucketIndex& index = *bucket.index;
    const bool spanned = e.start && e.end;
    if (spanned) {
      auto it = index.by_span.find(SpanKey{*e.start, *e.end});
      if (it != index.by_span.end()) consider_all(e, it->second, best);
    }
    const auto& texts = e.start ? index.by_text_without_start : index.by_text;
    if (auto it = texts.find(e.text); it != texts.end()) consider_all(e, it->second, best);
    // A positive overlap needs a member starting before e ends and ending after
    // e starts, so its start lies in (e.start - longest member, e.end).
    if (spanned && threshold_ > 0.0 && *e.start < *e.end) {
      i128 low = static_cast<i128>(*e.start) - index.max_length;
      auto from = low <= std::numeric_limits<std::int64_t>::min()
                      ? index.by_start.begin()
                      : index.by_start.upper_bound(static_cast<std::int64_t>(low));
      for (auto it = from; it != index.by_start.end() && it->first < *e.end && best != 0; ++it)
        consider(e, it->second, best);
    }
  }

  std::size_t find_group(const PriorEntity& e) const {
    std::size_t best = kNone;
    auto label = labels_.find(e.label);
    if (label == labels_.end()) return best;
    const auto& buckets = label->second.buckets;
    if (!e.chunk_key.empty()) {
      if (auto it = buckets.find(e.chunk_key); it != buckets.end()) search_bucket(e, it->second, best);
      if (auto it = buckets.find(std::string_view()); it != buckets.end()) search_bucket(e, it->second, best);
    } else {
      for (const auto& [key, bucket] : buckets) search_bucket(e, bucket, best);
    }
    return best;
  }

  void add_member(std::size_t entity, std::size_t group) {
    const PriorEntity& e = entities_[entity];
    std::size_t member = member_entity_.size();
    member_entity_.push_back(entity);
    member_group_.push_back(group);
    Bucket& bucket = labels_[e.label].buckets[e.chunk_key];
    bucket.all.push_back(member);
    if (every_pair_) return;
    if (bucket.index) {
      index_member(*bucket.index, member);
    } else if (bucket.all.size() > kSmallBucket) {
      bucket.index = std::make_unique<BucketIndex>();
      for (std::size_t m : bucket.all) index_member(*bucket.index, m);
    }
  }

  void index_member(BucketIndex& index, std::size_t member) const {
    const PriorEntity& e = entities_[member_entity_[member]];
    index.by_text[e.text].push_back(member);
    if (!e.start) index.by_text_without_start[e.text].push_back(member);
    if (e.start && e.end) {
      index.by_span[SpanKey{*e.start, *e.end}].push_back(member);
      index.by_start.emplace(*e.start, member);
      i128 length = static_cast<i128>(*e.end) - *e.start;
      if (length > index.max_length) index.max_length = length;
    }
  }

  const std::vector<PriorEntity>& entities_;
  double threshold_;
  bool every_pair_;
  std::vector<std::vector<std::size_t>> groups_;
  std::vector<std::size_t> member_entity_;
  std::vector<std::size_t> member_group_;
  std::unordered_map<std::string_view, LabelIndex> labels_;
};

}  // namespace

std::vector<std::vector<std::size_t>> group_entities(const std::vector<PriorEntity>& entities, double threshold) {
  return Grouper(entities, threshold).run();
}

}  // namespace zorvin::fusion
