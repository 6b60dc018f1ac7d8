// Character positions by number; see char_index.h.
#include "orvek/text/char_index.h"

#include <algorithm>
#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvek/text/text.h"

namespace orvek::text {
namespace {

// Set bits of each byte: the build may not assume a popcount instruction,
// and the library call costs more than a look-up.
constexpr auto kBitCount = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<std::uint8_t>(std::popcount(b));
  return t;
}();

unsigned bit_count16(std::uint32_t mask) { return kBitCount[mask & 0xFF] + kBitCount[mask >> 8 & 0xFF]; }

// kNthBit[b][i]: the place of the i-th lowest set bit of the byte b (8 when none).
constexpr auto kNthBit = [] {
  std::array<std::array<std::uint8_t, 8>, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned i = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (b >> bit & 1) t[b][i++] = static_cast<std::uint8_t>(bit);
    }
    for (; i < 8; ++i) t[b][i] = 8;
  }
  return t;
}();

// The place of the i-th lowest set bit of a 16-bit mask that has more than i.
std::size_t nth_bit(std::uint32_t mask, unsigned i) {
  const unsigned low = mask & 0xFF;
  const unsigned below = kBitCount[low];
  return i < below ? kNthBit[low][i] : 8 + kNthBit[mask >> 8 & 0xFF][i - below];
}

}  // namespace

void CharIndex::reset(std::string_view text) {
  text_ = text;
  marks_.clear();
  walked_ = 0;
  count_ = 0;
}

std::optional<std::size_t> CharIndex::at(std::uint64_t index) {
  if (index > count_) walk_to(index);
  if (index == count_) return walked_;
  if (index > count_) return std::nullopt;
  std::size_t pos = marks_[index / kEvery];
  for (std::uint64_t c = index / kEvery * kEvery; c < index; ++c) pos += decode(text_, pos).length;
  return pos;
}

void CharIndex::walk_to(std::uint64_t index) {
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  while (count_ < index && walked_ < n) {
#if defined(__SSE2__)
    // The block p[walked_, walked_ + 16) and the byte after it.
    if (walked_ + 16 < n) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + walked_));
      const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(x));
      std::uint32_t starts = 0xFFFF;
      std::size_t length = 16;
      bool simple = true;
      if (high != 0) {
        const auto cont = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(static_cast<char>(0x80)))));
        // Lead bytes of two-byte characters, C2..DF.
        const __m128i lo = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(static_cast<char>(0xC2))), x);
        const __m128i hi = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(0xDF))), x);
        const auto lead = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(lo, hi)));
        // Every byte ASCII, a lead or its continuation; a lead in the
        // last place has its continuation just after the block.
        simple = (high & ~(cont | lead)) == 0 && cont == ((lead << 1) & 0xFFFF) &&
                 (!(lead & 0x8000) || (p[walked_ + 16] & 0xC0) == 0x80);
        starts = 0xFFFF & ~cont;
        length = 16 + (lead >> 15);
      }
      if (simple) {
        const std::uint64_t chars = bit_count16(starts);
        const std::uint64_t skip = (kEvery - count_ % kEvery) % kEvery;
        if (skip < chars) {
          marks_.push_back(walked_ + nth_bit(starts, static_cast<unsigned>(skip)));
        }
        count_ += chars;
        walked_ += length;
        continue;
      }
    }
#endif
    // Other text one character at a time, up to 16 bytes on.
    const std::size_t stop = std::min(n, walked_ + 16);
    while (count_ < index && walked_ < stop) {
      if (count_ % kEvery == 0) marks_.push_back(walked_);
      walked_ += decode(text_, walked_).length;
      ++count_;
    }
  }
}

}  // namespace orvek::text
