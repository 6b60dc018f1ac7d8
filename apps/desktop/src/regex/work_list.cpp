// The work list of one detection call on the parallel pool. Tested by
// tests/regex/matcher_test.cpp.
#include "work_list.h"

#include <immintrin.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "chunk_match.h"
#include "matcher.h"

namespace orvek::regex {

namespace {

// Neighbouring chunks of one run taken together by a filter or entity item.
constexpr std::size_t kGroupBytes = 16 * 1024;

// The filter saves far more than it costs once its automaton holds the
// states a kind of text needs, but it builds them as it meets them: on text
// unlike any it has seen, and above all on text made to defeat it, it builds
// states for nearly every byte and runs tens of times slower than every
// rule run on its own. A call whose filter has taken longer than this per
// byte of its chunks, and more than the least time below (so that a pause of
// the thread alone does not count), asks it no more.
constexpr std::uint64_t kSlowFilterNsPerByte = 100;
constexpr std::uint64_t kSlowFilterLeastNs = 10'000'000;

// Waits until `done` holds: an item waits only for items taken before it,
// which other workers are running, so the wait is short.
template <typename F>
void wait_until(F&& done) {
  for (int spins = 0; !done(); ++spins) {
    if (spins < 2048) {
      _mm_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

void wait_for_zero(const std::atomic<std::size_t>& left) {
  wait_until([&] { return left.load(std::memory_order_acquire) == 0; });
}

void wait_for(const std::atomic<bool>& flag) {
  wait_until([&] { return flag.load(std::memory_order_acquire); });
}

// The work of one detection call on the parallel pool, as one list of
// items that the workers take in turn, run after run:
//
//   view items     per run: the text the rules see (view.h);
//   filter items   per group of chunks: the rule filter's verdicts on each
//                  chunk and on the text around the boundary before it, and
//                  the character index, which every rule then reads;
//   rule items     one rule over one run of chunks; the last of a run marks
//                  the boundaries its hits cross;
//   entity items   per group: overlaps resolved and entities made.
//
// An item needs only items earlier in the list (a filter item its run's
// view, a rule item its run's filter items, an entity item its run's rule
// items), which other workers took before it and are running, so no worker
// waits for a whole step of the call, and an entity item seldom waits at
// all. Taken in order by one thread, the list needs no waiting at all. Groups' entities join
// the result in chunk order as they are made, by whichever worker finishes
// the group the result can take next, while the other workers go on.
class ParallelCall {
 public:
  ParallelCall(std::span<const ChunkInput> chunks, std::span<const std::size_t> run_starts,
               std::span<const CompiledRule> rules, const RulePrefilter* prefilter, bool allow_overlapping,
               std::size_t max_entities, const SpanFilter* keep)
      : rules_(rules),
        keep_(keep),
        prefilter_(prefilter != nullptr && prefilter->rule_count() == rules.size() ? prefilter : nullptr),
        allow_overlapping_(allow_overlapping),
        max_entities_(max_entities),
        run_starts_(run_starts),
        runs_(run_starts.size() < 2 ? 0 : run_starts.size() - 1),
        views_done_(runs_),
        filters_left_(runs_),
        rules_left_(runs_),
        groups_left_(runs_),
        bridges_ready_(runs_),
        bridges_(runs_),
        found_(runs_ * rules.size()) {
    runs_state_.reserve(runs_);
    for (std::size_t run = 0; run < runs_; ++run)
      runs_state_.emplace_back(chunks, run_starts[run], run_starts[run + 1]);
    cut_groups(chunks);
    count_items_left();
    order_items();
    lists_.resize(groups_.size());
    counts_.resize(groups_.size());
    result_.per_chunk.reserve(chunks.size());
    done_ = std::vector<std::atomic<bool>>(groups_.size());
  }

  // Runs every item on the workers of the current arena, and returns the
  // joined entities with how many were found in all.
  CallEntities run() {
    const int workers = std::max(1, tbb::this_task_arena::max_concurrency());
    tbb::parallel_for(
        0, workers, [&](int) { take_items(); }, tbb::simple_partitioner{});
    return std::move(result_);
  }

  // The same on the calling thread alone.
  CallEntities run_here() {
    take_items();
    return std::move(result_);
  }

 private:
  enum class Kind : std::uint8_t { View, Filter, Rule, Entities };
  struct Item {
    Kind kind;
    std::size_t index;  // a run, a group, or run * rules + rule
  };
  struct Group {
    std::size_t run, first, last;
    std::size_t bytes;  // of text
  };

  // Cuts each run into groups of neighbouring chunks of at most kGroupBytes
  // of text (a larger chunk is a group of its own).
  void cut_groups(std::span<const ChunkInput> chunks) {
    for (std::size_t run = 0; run < runs_; ++run) {
      std::size_t first = run_starts_[run];
      std::size_t bytes = 0;
      for (std::size_t i = first; i < run_starts_[run + 1]; ++i) {
        if (i > first && bytes + chunks[i].text.size() > kGroupBytes) {
          groups_.push_back({run, first, i, bytes});
          first = i;
          bytes = 0;
        }
        bytes += chunks[i].text.size();
      }
      if (first < run_starts_[run + 1]) groups_.push_back({run, first, run_starts_[run + 1], bytes});
    }
  }

  // Per run, the filter, rule and entity items still to be done.
  void count_items_left() {
    for (const Group& g : groups_) {
      filters_left_[g.run].fetch_add(1, std::memory_order_relaxed);
      groups_left_[g.run].fetch_add(1, std::memory_order_relaxed);
    }
    for (auto& left : rules_left_) left.store(rules_.size(), std::memory_order_relaxed);
  }

  // Each run's filter items come before the rule items of the run ahead
  // of it, and its entity items after the rule items of the run behind it:
  // by the time a worker takes an item, the items it needs are done, and
  // one worker alone still goes over a run or two of text at a time.
  void order_items() {
    std::size_t next_filter = 0;
    std::size_t next_entities = 0;
    if (runs_ > 0) items_.push_back({Kind::View, 0});
    place(Kind::Filter, next_filter, 0);
    for (std::size_t run = 0; run < runs_; ++run) {
      if (run + 1 < runs_) items_.push_back({Kind::View, run + 1});
      place(Kind::Filter, next_filter, run + 1);
      for (std::size_t r = 0; r < rules_.size(); ++r) items_.push_back({Kind::Rule, run * rules_.size() + r});
      if (run > 0) place(Kind::Entities, next_entities, run - 1);
    }
    if (runs_ > 0) place(Kind::Entities, next_entities, runs_ - 1);
  }

  // Appends an item of `kind` for each group of `run` from group `next` on.
  void place(Kind kind, std::size_t& next, std::size_t run) {
    for (; next < groups_.size() && groups_[next].run == run; ++next) items_.push_back({kind, next});
  }

  void take_items() {
    for (;;) {
      const std::size_t i = next_item_.fetch_add(1, std::memory_order_relaxed);
      if (i >= items_.size()) return;
      const Item& item = items_[i];
      switch (item.kind) {
        case Kind::View:
          runs_state_[item.index].make_view();
          views_done_[item.index].store(true, std::memory_order_release);
          break;
        case Kind::Filter:
          filter(groups_[item.index]);
          break;
        case Kind::Rule:
          match_rule_over_run(item.index / rules_.size(), item.index % rules_.size());
          break;
        case Kind::Entities:
          make_entities(item.index);
          break;
      }
    }
  }

  // What every rule reads of a chunk is made first, so that the rules can
  // share the run read-only: the filter's verdicts on the group's chunks and
  // on the boundary before each (the last group of a run also on the one
  // after it), and their character index.
  void filter(const Group& g) {
    wait_for(views_done_[g.run]);
    RunState& run = runs_state_[g.run];
    for (std::size_t i = g.first; i < g.last; ++i) {
      timed(run, [&](const RulePrefilter* f) { return filter_seam(run, i - run.first, f); });
      timed(run, [&](const RulePrefilter* f) { return filter_chunk(run, i, f); });
    }
    if (g.last == run.last) {
      timed(run, [&](const RulePrefilter* f) { return filter_seam(run, run.last - run.first, f); });
    }
    filters_left_[g.run].fetch_sub(1, std::memory_order_release);
  }

  // One verdict of the filter, or none once the filter is off; turns the
  // filter off for the rest of the call when it has been too slow.
  template <typename F>
  void timed(RunState&, F&& verdict) {
    if (prefilter_ == nullptr || filter_off_.load(std::memory_order_relaxed)) {
      verdict(nullptr);
      return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t read = verdict(prefilter_);
    const auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    const std::uint64_t bytes = filter_bytes_.fetch_add(read + 1) + read + 1;
    const std::uint64_t spent = filter_ns_.fetch_add(ns) + ns;
    if (spent > kSlowFilterLeastNs && spent > bytes * kSlowFilterNsPerByte) {
      filter_off_.store(true, std::memory_order_relaxed);
    }
  }

  // One rule over a whole run: its compiled state stays warm. Its hits are
  // gathered in the item's own list; the run's last rule item marks the
  // boundaries the hits cross.
  void match_rule_over_run(std::size_t run, std::size_t r) {
    wait_for_zero(filters_left_[run]);
    SplitUse use{prefilter_ != nullptr ? prefilter_->split_of(r) : nullptr};
    std::vector<Hit> hits;
    match_rule(runs_state_[run], rules_[r], r, use, prefilter_ != nullptr ? prefilter_->digit_reach_of(r) : nullptr,
               keep_, max_entities_ + 1, hits);
    found_[run * rules_.size() + r] = std::move(hits);
    if (rules_left_[run].fetch_sub(1, std::memory_order_acq_rel) == 1) {
      bridges_[run] = bridges_of(runs_state_[run], lists_of(run));
      bridges_ready_[run].store(true, std::memory_order_release);
    }
  }

  [[nodiscard]] std::span<const std::vector<Hit>> lists_of(std::size_t run) const {
    return {found_.data() + run * rules_.size(), rules_.size()};
  }

  // Each rule's hits are in chunk order, so a chunk's own hits are one
  // range of each of its run's lists, taken rule by rule as a single chunk
  // takes them.
  void make_entities(std::size_t group) {
    const Group& g = groups_[group];
    wait_for(bridges_ready_[g.run]);
    group_entities(runs_state_[g.run], bridges_[g.run], lists_of(g.run), rules_, allow_overlapping_, g.first, g.last,
                   lists_[group], &counts_[group]);
    // The last group of a run gives back the run's hits and view.
    if (groups_left_[g.run].fetch_sub(1, std::memory_order_acq_rel) == 1) release_run(g.run);
    done_[group].store(true);
    join_ready();
  }

  void release_run(std::size_t run) {
    for (std::vector<Hit>& list : std::span(found_).subspan(run * rules_.size(), rules_.size())) {
      std::vector<Hit>().swap(list);
    }
    runs_state_[run].release();
  }

  // Appends every finished group the result can take next, in order. Only
  // one worker joins at a time; one that finds another joining leaves its
  // group to it. The joiner looks once more after it stops joining, so a
  // group finished meanwhile is never left behind.
  void join_ready() {
    for (;;) {
      if (joining_.exchange(true)) return;
      std::size_t next = next_join_;
      for (; next < groups_.size() && done_[next].load(); ++next) append(next);
      next_join_ = next;
      joining_.store(false);
      if (next == groups_.size() || !done_[next].load()) return;
    }
  }

  void append(std::size_t group) {
    std::vector<RegexEntity>& list = lists_[group];
    if (!list.empty() && result_.entities.capacity() == 0) reserve_for(group);
    result_.found += list.size();
    for (RegexEntity& e : list) {
      if (result_.entities.size() == max_entities_) break;
      result_.entities.push_back(std::move(e));
    }
    std::vector<RegexEntity>().swap(list);
    result_.per_chunk.insert(result_.per_chunk.end(), counts_[group].begin(), counts_[group].end());
  }

  // Room for the whole call, judged from the entities per byte of the
  // groups joined first, with a little to spare; the list grows as usual
  // should the rest of the call hold more.
  void reserve_for(std::size_t group) {
    // Each chunk counts one byte more, so that empty chunks count too.
    std::size_t bytes_so_far = 0;
    std::size_t bytes = 0;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const std::size_t n = groups_[g].bytes + (groups_[g].last - groups_[g].first);
      bytes += n;
      if (g <= group) bytes_so_far += n;
    }
    const double per_byte =
        static_cast<double>(result_.found + lists_[group].size()) / static_cast<double>(bytes_so_far);
    const auto estimate = static_cast<std::size_t>(per_byte * static_cast<double>(bytes) * 1.125) + 16;
    result_.entities.reserve(std::min(estimate, max_entities_));
  }

  std::span<const CompiledRule> rules_;
  const SpanFilter* keep_;
  const RulePrefilter* prefilter_;
  bool allow_overlapping_;
  std::size_t max_entities_;
  std::span<const std::size_t> run_starts_;
  std::size_t runs_;
  std::vector<RunState> runs_state_;
  std::vector<Group> groups_;
  std::vector<Item> items_;
  std::atomic<std::size_t> next_item_{0};
  std::vector<std::atomic<bool>> views_done_;           // per run: view made
  std::vector<std::atomic<std::size_t>> filters_left_;  // per run: filter items not done
  std::vector<std::atomic<std::size_t>> rules_left_;    // per run: rule items not done
  std::vector<std::atomic<std::size_t>> groups_left_;   // per run: entity items not done
  std::vector<std::atomic<bool>> bridges_ready_;        // per run: bridges_ made
  std::vector<RunBridges> bridges_;                     // per run
  std::vector<std::vector<Hit>> found_;                 // per run and rule
  std::vector<std::vector<RegexEntity>> lists_;         // per group, until joined
  std::vector<std::vector<std::size_t>> counts_;        // per group: entities of each chunk
  std::vector<std::atomic<bool>> done_;                 // per group: entities made
  std::atomic<bool> filter_off_{false};                 // the filter was too slow for this text
  std::atomic<std::uint64_t> filter_ns_{0};             // time the filter took in this call
  std::atomic<std::uint64_t> filter_bytes_{0};          // and the bytes it read (one more per chunk)
  std::atomic<bool> joining_{false};
  std::size_t next_join_ = 0;  // the next group to join; only the joiner touches it
  CallEntities result_;
};

}  // namespace

CallEntities match_runs_in_parallel(std::span<const ChunkInput> chunks, std::span<const std::size_t> run_starts,
                                    std::span<const CompiledRule> rules, const RulePrefilter* prefilter,
                                    bool allow_overlapping, std::size_t max_entities) {
  return ParallelCall(chunks, run_starts, rules, prefilter, allow_overlapping, max_entities, nullptr).run();
}

CallEntities match_runs_here(std::span<const ChunkInput> chunks, std::span<const std::size_t> run_starts,
                             std::span<const CompiledRule> rules, const RulePrefilter* prefilter,
                             bool allow_overlapping, std::size_t max_entities, const SpanFilter* keep) {
  return ParallelCall(chunks, run_starts, rules, prefilter, allow_overlapping, max_entities, keep).run_here();
}

}  // namespace orvek::regex
