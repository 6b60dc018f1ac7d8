// Text records of EMF and WMF pictures. Tested by tests/documents/docx_test.cpp.
#include "metafile_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <unicode/unistr.h>

namespace orvek::documents::docx {
namespace {

// Extracts the text drawn by EMF and WMF pictures and builds blank pictures to stand in for them.
// metafile_text tells the format by its header, then emf_text or wmf_text walks the records and
// passes each string with its baseline to Lines, which joins them. Each walker checks a record's
// declared size against the bytes left before using it, and stops at the first that does not fit,
// keeping the text found so far. blank_metafile relies on the same header checks.
constexpr std::uint32_t kEmfHeader = 1;
constexpr std::uint32_t kEmfEof = 14;
constexpr std::uint32_t kEmfComment = 70;
constexpr std::uint32_t kEmfExtTextOutA = 83;
constexpr std::uint32_t kEmfExtTextOutW = 84;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kEmfPlus = 0x2B464D45;       // "EMF+"
constexpr std::uint16_t kEmfPlusDrawString = 0x401C;
constexpr std::uint32_t kWmfPlaceable = 0x9AC6CDD7;
constexpr std::uint16_t kWmfTextOut = 0x0521;
constexpr std::uint16_t kWmfExtTextOut = 0x0A32;
constexpr std::size_t kWmfPlaceableSize = 22;
constexpr std::size_t kWmfHeaderSize = 18;

// Little-endian, and 0 when the field runs past the end, so callers can read a header field before
// they know it is there.
std::uint16_t u16(std::string_view b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
std::int32_t i32(std::string_view b, std::size_t at) { return static_cast<std::int32_t>(u32(b, at)); }

std::string utf16_text(std::string_view b, std::size_t at, std::size_t chars) {
  // `at` is tested first so that the subtraction cannot wrap, and the division avoids a doubling
  // of `chars` that could overflow.
  if (at > b.size() || chars > (b.size() - at) / 2) return {};
  std::vector<char16_t> units(chars);
  for (std::size_t i = 0; i < chars; ++i) units[i] = static_cast<char16_t>(u16(b, at + 2 * i));
  std::string out;
  icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(out);
  return out;
}

std::string latin1_text(std::string_view b, std::size_t at, std::size_t chars) {
  if (at > b.size() || chars > b.size() - at) return {};
  std::string out;
  for (unsigned char c : b.substr(at, chars)) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Two UTF-8 bytes for 0x80 and above: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Texts with their baselines, joined as the picture lays them out.
struct Lines {
  std::string out;
  std::optional<std::int64_t> last_y;
  bool any = false;
  void add(std::string text, std::optional<std::int64_t> y) {
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    // Two texts at y 100 are joined by a blank; one at 120 after them starts a new line. A text
    // that was only blanks has returned above and leaves last_y alone.
    if (any) out += (y && last_y && *y == *last_y) ? ' ' : '\n';
    out += text;
    any = true;
    last_y = y;
  }
};

// The 88 bytes asked for here are also what blank_metafile copies and patches.
bool is_emf(std::string_view b) { return b.size() >= 88 && u32(b, 0) == kEmfHeader && u32(b, 40) == kEmfSignature; }

std::size_t wmf_start(std::string_view b) {
  // A placeable header may precede the standard one, so records start at 18 or 40. That leaves 0
  // free to mean "no WMF".
  const std::size_t at = u32(b, 0) == kWmfPlaceable ? kWmfPlaceableSize : 0;
  if (b.size() < at + kWmfHeaderSize) return 0;
  const std::uint16_t type = u16(b, at), header_words = u16(b, at + 2);
  if ((type != 1 && type != 2) || header_words != 9) return 0;
  return at + kWmfHeaderSize;
}

// The DrawString records of one EMF+ comment's data.
void emf_plus_texts(std::string_view data, Lines& lines) {
  std::size_t at = 4;  // after the signature
  while (at + 12 <= data.size()) {
    const std::uint16_t type = u16(data, at);
    const std::uint32_t size = u32(data, at + 4);
    // A size below the 12-byte record header is refused too; a size of 0 would never advance the
    // walk.
    if (size < 12 || size > data.size() - at) return;
    if (type == kEmfPlusDrawString && size >= 12 + 28) {
      const std::uint32_t chars = u32(data, at + 12 + 8);
      const float y = [&] {
        float v = 0;
        const std::uint32_t raw = u32(data, at + 12 + 16);
        std::memcpy(&v, &raw, sizeof v);
        // The fraction is cut, so baselines at 100.2 and 100.7 count as one line.
        return v;
      }();
      // The string starts 40 bytes in: 12 of header and 28 of fixed fields. This keeps it inside
      // its own record, as utf16_text checks only against the end of `data`.
      if (chars <= (size - 40) / 2) lines.add(utf16_text(data, at + 40, chars), static_cast<std::int64_t>(y));
    }
    at += size;
  }
}

std::string emf_text(std::string_view b) {
  Lines lines;
  std::size_t at = 0;
  while (at + 8 <= b.size()) {
    const std::uint32_t type = u32(b, at), size = u32(b, at + 4);
    if (size < 8 || size % 4 != 0 || size > b.size() - at) break;
    const std::string_view record = b.substr(at, size);
    // 76 bytes hold all fixed fields read below. The string's offset counts from the start of the
    // record, hence the reads from `record`.
    if ((type == kEmfExtTextOutW || type == kEmfExtTextOutA) && size >= 76) {
      const std::int64_t y = i32(record, 40);
      const std::uint32_t chars = u32(record, 44), offset = u32(record, 48);
      lines.add(type == kEmfExtTextOutW ? utf16_text(record, offset, chars) : latin1_text(record, offset, chars), y);
    } else if (type == kEmfComment && size >= 16 && u32(record, 12) == kEmfPlus) {
      const std::uint32_t data = u32(record, 8);
      // `data` counts the signature as well, which emf_plus_texts skips. `size` is at least 16
      // here, so the subtraction cannot wrap.
      if (data <= size - 12) emf_plus_texts(record.substr(12, data), lines);
    } else if (type == kEmfEof) {
      break;
    }
    at += size;
  }
  return lines.out;
}

std::string wmf_text(std::string_view b, std::size_t at) {
  Lines lines;
  while (at + 6 <= b.size()) {
    // Sizes are in 16-bit words. Doubled in 32 bits, 0x80000003 would wrap to 6 and pass for a
    // valid record.
    const std::uint64_t size = std::uint64_t{u32(b, at)} * 2;
    const std::uint16_t function = u16(b, at + 4);
    if (size < 6 || size > b.size() - at) break;
    const std::string_view record = b.substr(at, size);
    if (function == 0) break;
    if (function == kWmfTextOut && size >= 8) {
      const std::uint16_t chars = u16(record, 6);
      // The string is padded to an even length and y follows it: 5 characters take 6 bytes, so y
      // is at 14.
      const std::size_t padded = (chars + 1u) & ~1u;
      lines.add(latin1_text(record, 8, chars), static_cast<std::int16_t>(u16(record, 8 + padded)));
    } else if (function == kWmfExtTextOut && size >= 14) {
      const auto y = static_cast<std::int16_t>(u16(record, 6));
      const std::uint16_t chars = u16(record, 10), options = u16(record, 12);
      // Either of these option bits means an 8-byte rectangle stands before the string, which then
      // starts at 22 instead of 14.
      const std::size_t text_at = 14 + ((options & 0x0006) != 0 ? 8 : 0);
      lines.add(latin1_text(record, text_at, chars), y);
    }
    at += size;
  }
  return lines.out;
}

// Writes in place without a bounds check: the four bytes must already exist in `b`.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

std::optional<std::string> metafile_text(std::string_view bytes) {
  // A picture that draws no text gives an empty string; nullopt is kept for bytes of neither
  // format.
  if (is_emf(bytes)) return emf_text(bytes);
  if (const std::size_t start = wmf_start(bytes); start != 0) return wmf_text(bytes, start);
  return std::nullopt;
}

std::string blank_metafile(std::string_view bytes) {
  if (is_emf(bytes)) {
    // The header's bounds, frame and device sizes kept; no description, no
    // palette, one record after it: the end.
    std::string out(bytes.substr(0, 88));
    // The source header may declare a longer size. Only 88 bytes are kept, so the end record must
    // be found right after them.
    put32(out, 4, 88);        // header size
    put32(out, 48, 88 + 20);  // bytes
    put32(out, 52, 2);        // records
    put16(out, 56, 1);        // handles
    put32(out, 60, 0);        // description length
    put32(out, 64, 0);        // description offset
    put32(out, 68, 0);        // palette entries
    std::string eof(20, '\0');
    put32(eof, 0, kEmfEof);
    put32(eof, 4, 20);
    put32(eof, 16, 20);  // the record's size again, at its end
    return out + eof;
  }
  // Must not be 0, or `header` below would wrap; hence the demand for bytes that metafile_text
  // reads.
  const std::size_t start = wmf_start(bytes);
  std::string out(bytes.substr(0, start));
  const std::size_t header = start - kWmfHeaderSize;
  // (18 + 6) / 2 = 12 words: the standard header and the end record, without a placeable header.
  put32(out, header + 6, static_cast<std::uint32_t>((kWmfHeaderSize + 6) / 2));  // size in words
  put16(out, header + 10, 0);                                                    // objects
  put32(out, header + 12, 3);                                                    // largest record
  std::string eof(6, '\0');
  // Three words long; the two bytes left at zero are function 0, which ends the walk in wmf_text.
  put32(eof, 0, 3);
  return out + eof;
}

}  // namespace orvek::documents::docx
