// A set of texts numbered in the order they were first inserted, for the
// per-request tables of masking and demasking (distinct needles, mapping
// entries, replacements):
//
//   TextSet set(expected_count);
//   auto [id, fresh] = set.insert("[PERSON-1]");  // {0, true}
//   set.insert("[PERSON-1]");                     // {0, false}
//   set.find("[PERSON-2]");                       // nullopt
//   set.text(0);                                  // "[PERSON-1]"
//
// One flat table of hashes: inserting and finding read a text only when its
// hash equals that of a text already held, so a large table of texts spread
// over the payload costs one pass over them. The set keeps views: the texts
// must outlive it. Tested by tests/masking/masking_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::masking {

class TextSet {
 public:
  explicit TextSet(std::size_t expected = 0) { rehash(capacity_for(expected)); }

  // The number of `text`, and whether it was inserted now.
  std::pair<std::uint32_t, bool> insert(std::string_view text) { return insert(text, hash_of(text)); }

  // insert(text_of(i)) for each i in [0, count) in order, then
  // done(i, number, fresh); empty texts are passed over. Each text is
  // hashed a few turns ahead and its place fetched, so a large table is not
  // waited on at every insert.
  template <typename TextOf, typename Done>
  void insert_each(std::size_t count, TextOf&& text_of, Done&& done) {
    constexpr std::size_t kAhead = 4;
    struct Hashed {
      std::string_view text;
      std::uint64_t hash = 0;
    };
    Hashed ring[kAhead];
    auto hashed = [&](std::size_t i) {
      Hashed h{text_of(i)};
      if (!h.text.empty()) {
        h.hash = hash_of(h.text);
        __builtin_prefetch(&slots_[h.hash & mask_]);
      }
      return h;
    };
    for (std::size_t i = 0; i < count && i < kAhead; ++i) ring[i] = hashed(i);
    for (std::size_t i = 0; i < count; ++i) {
      const Hashed h = ring[i % kAhead];
      if (i + kAhead < count) ring[i % kAhead] = hashed(i + kAhead);
      if (h.text.empty()) continue;
      const auto [id, fresh] = insert(h.text, h.hash);
      done(i, id, fresh);
    }
  }

  [[nodiscard]] std::optional<std::uint32_t> find(std::string_view text) const {
    const std::uint64_t hash = hash_of(text);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.id == 0) return std::nullopt;
      if (slot.hash == hash && texts_[slot.id - 1] == text) return slot.id - 1;
    }
  }

  [[nodiscard]] std::string_view text(std::uint32_t id) const { return texts_[id]; }
  [[nodiscard]] std::size_t size() const { return texts_.size(); }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id = 0;  // number + 1; 0 for an empty slot
  };

  static std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

  // insert with `hash` = hash_of(text).
  std::pair<std::uint32_t, bool> insert(std::string_view text, std::uint64_t hash) {
    std::size_t i = hash & mask_;
    for (;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.id == 0) break;
      if (slot.hash == hash && texts_[slot.id - 1] == text) return {slot.id - 1, false};
    }
    const auto id = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(text);
    hashes_.push_back(hash);
    slots_[i] = Slot{hash, id + 1};
    if (texts_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
    return {id, true};
  }

  static std::size_t capacity_for(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2 + 1) capacity *= 2;
    return capacity;
  }

  void rehash(std::size_t capacity) {
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      std::size_t i = hashes_[id] & mask_;
      while (slots_[i].id != 0) i = (i + 1) & mask_;
      slots_[i] = Slot{hashes_[id], static_cast<std::uint32_t>(id + 1)};
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> texts_;
  std::vector<std::uint64_t> hashes_;
  std::size_t mask_ = 0;
};

}  // namespace zorvin::masking
