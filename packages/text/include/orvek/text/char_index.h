// The byte offset of any character of one UTF-8 text, found by character
// number, for callers that get character offsets and must cut the text by
// bytes:
//
//   orvek::text::CharIndex chars("رقم 5");
//   chars.at(4) == 7;          // the '5'
//   chars.at(5) == 8;          // the end of the text counts as a position
//   chars.at(6) == nullopt;    // past the end
//
// The text is walked only as far as asked for. The position of every 16th
// character is kept, and a look-up steps from there; blocks of ASCII and
// two-byte characters (Arabic text) are counted 16 bytes at a time.
// Characters are those of decode(): a maximal subpart of a malformed sequence
// counts as one. The text must outlive the index. Not thread-safe.
// Tested by packages/text/tests/char_index_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvek::text {

class CharIndex {
 public:
  explicit CharIndex(std::string_view text = {}) { reset(text); }

  // Starts over on another text.
  void reset(std::string_view text);

  // Byte position of character number `index`; the end of the text counts
  // as a position. nullopt when the text has fewer characters.
  [[nodiscard]] std::optional<std::size_t> at(std::uint64_t index);

 private:
  static constexpr std::uint64_t kEvery = 16;

  // Walks on until character number `index` or the end of the text. Keeps
  // marks_[j] the position of character j * kEvery for every such character
  // before count_.
  void walk_to(std::uint64_t index);

  std::string_view text_;
  std::vector<std::size_t> marks_;
  std::size_t walked_ = 0;  // byte position of character number count_
  std::uint64_t count_ = 0;
};

}  // namespace orvek::text
