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

  // The same with `hash` = hash_of(text), computed ahead: a caller that
  // inserts many texts hashes each a few turns early and fetches its place
  // with prefetch(hash), so a large table is not waited on at every insert.
  static std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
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
