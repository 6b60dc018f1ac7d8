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
// One flat table of hashes: inserting and finding compare texts only when
// their hashes agree, and then with the set's own copy of the text held, laid
// out in one place, so a large table of texts spread over the payload costs
// one pass over them. text() gives the views inserted: those texts must
// outlive the set. Tested by tests/masking/masking_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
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
    constexpr std::size_t kAhead = 8;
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
      if (slot.tag == tag_of(hash) && held(slot) == text) return slot.id - 1;
    }
  }

  [[nodiscard]] std::string_view text(std::uint32_t id) const { return texts_[id]; }
  [[nodiscard]] std::size_t size() const { return texts_.size(); }

 private:
  struct Slot {
    std::uint32_t tag = 0;  // high half of the hash
    std::uint32_t id = 0;   // number + 1; 0 for an empty slot
    std::size_t at = 0;     // the copy of the text in copies_: its size, then its bytes
  };

  static std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }
  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  std::string_view held(const Slot& slot) const {
    std::size_t size;
    std::memcpy(&size, copies_.data() + slot.at, sizeof size);
    return {copies_.data() + slot.at + sizeof size, size};
  }

  // insert with `hash` = hash_of(text).
  std::pair<std::uint32_t, bool> insert(std::string_view text, std::uint64_t hash) {
    std::size_t i = hash & mask_;
    for (;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.id == 0) break;
      if (slot.tag == tag_of(hash) && held(slot) == text) return {slot.id - 1, false};
    }
    const auto id = static_cast<std::uint32_t>(texts_.size());
    const std::size_t at = copies_.size();
    const std::size_t size = text.size();
    copies_.append(reinterpret_cast<const char*>(&size), sizeof size);
    copies_.append(text);
    texts_.push_back(text);
    hashes_.push_back(hash);
    places_.push_back(at);
    slots_[i] = Slot{tag_of(hash), id + 1, at};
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
      slots_[i] = Slot{tag_of(hashes_[id]), static_cast<std::uint32_t>(id + 1), places_[id]};
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> texts_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::size_t> places_;  // of each text's copy in copies_
  std::string copies_;
  std::size_t mask_ = 0;
};

}  // namespace zorvin::masking
