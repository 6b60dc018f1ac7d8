// normalize_text: NFC, then one pass that folds white space and line breaks
// and drops control characters, with or without a map back to the input.
// Tested by tests/documents/records_test.cpp and normalize_map_test.cpp.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/bytestream.h>
#include <unicode/edits.h>
#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include "documents/metadata.h"
#include "normalize_map.h"
#include "orvek/protocol/protocol.h"
#include "orvek/search/invisible.h"

namespace orvek::documents {
namespace {

// The Unicode White_Space property, line feed and carriage return excluded
// (the walk handles those first).
bool is_white_space(UChar32 c) {
  switch (c) {
    case 0x09:
    case 0x0B:
    case 0x0C:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Characters that change nothing a reader sees: the one list the rules and
// masking read too.
bool is_invisible(UChar32 c) { return c >= 0 && orvek::search::is_invisible(static_cast<char32_t>(c)); }

// Which characters the walk drops besides control characters.
enum class Drop { Controls, ControlsAndInvisible };

// The NFC form of `text`, or nothing when `text` is already in NFC (the
// common case: no copy is made).
std::optional<std::string> to_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::nullopt;
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

// The white-space walk over NFC text, telling `rec` where each stretch of
// its output comes from: kept(out, from, to) for a run copied as it is,
// inserted(out, from, to) for one blank or line feed standing for the
// character at [from, to). A dropped character leaves the flag as it was.
template <class Recorder>
std::string fold_white_space(std::string_view nfc, Recorder& rec, Drop drop) {
  std::string out;
  out.reserve(nfc.size());
  bool inserted_space = false;
  // Characters that are kept as they are go out in runs.
  std::size_t run = std::string_view::npos;
  auto flush = [&](std::size_t upto) {
    if (run == std::string_view::npos) return;
    rec.kept(out.size(), run, upto);
    out.append(nfc.data() + run, upto - run);
    run = std::string_view::npos;
    inserted_space = false;
  };
  auto on_break = [&](std::size_t from, std::size_t to) {
    inserted_space = false;
    if (!out.empty() && out.back() != '\n') {
      rec.inserted(out.size(), from, to);
      out += '\n';
    }
  };
  auto on_space = [&](std::size_t from, std::size_t to) {
    if (inserted_space || out.empty() || out.back() == '\n') return;
    rec.inserted(out.size(), from, to);
    out += ' ';
    inserted_space = true;
  };
  const auto* s = reinterpret_cast<const uint8_t*>(nfc.data());
  const auto length = static_cast<int32_t>(nfc.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    const uint8_t b = s[i];
    const auto from = static_cast<std::size_t>(start);
    if (b < 0x80) {
      ++i;
      if (b == 0x0A || b == 0x0D) {
        flush(from);
        on_break(from, from + 1);
      } else if (b == 0x09 || b == 0x0B || b == 0x0C || b == 0x20) {
        flush(from);
        on_space(from, from + 1);
      } else if (b < 0x20 || b == 0x7F) {
        flush(from);  // dropped; the flag stays as the run left it
      } else if (run == std::string_view::npos) {
        run = from;
      }
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (is_white_space(c)) {
      flush(from);
      on_space(from, static_cast<std::size_t>(i));
    } else if (is_control(c) || (drop == Drop::ControlsAndInvisible && is_invisible(c))) {
      flush(from);
    } else if (run == std::string_view::npos) {
      run = from;
    }
  }
  flush(nfc.size());
  // Only ' ' and '\n' can stand at the ends now.
  const auto last = out.find_last_not_of(" \n");
  if (last == std::string::npos) {
    rec.trim(0, 0);
    return {};
  }
  out.erase(last + 1);
  const auto first = out.find_first_not_of(" \n");
  out.erase(0, first);
  rec.trim(first, last + 1);
  return out;
}

struct NoRecord {
  void kept(std::size_t, std::size_t, std::size_t) {}
  void inserted(std::size_t, std::size_t, std::size_t) {}
  void trim(std::size_t, std::size_t) {}
};

// One stretch of the NFC text and the input bytes it came from; a changed
// stretch is a composition of its whole input.
struct NfcStretch {
  std::size_t nfc, nfc_end, in, in_end;
  bool changed;
};

// The NFC form of `text` with its stretches; nothing when ICU fails.
std::optional<std::pair<std::string, std::vector<NfcStretch>>> to_nfc_mapped(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  std::vector<NfcStretch> stretches;
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) {
    stretches.push_back({0, text.size(), 0, text.size(), false});
    return std::pair{std::string(text), std::move(stretches)};
  }
  status = U_ZERO_ERROR;
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  icu::Edits edits;
  nfc->normalizeUTF8(0, piece, sink, &edits, status);
  if (U_FAILURE(status)) return std::nullopt;
  auto it = edits.getFineIterator();
  while (it.next(status)) {
    const auto in = static_cast<std::size_t>(it.sourceIndex());
    const auto at = static_cast<std::size_t>(it.destinationIndex());
    stretches.push_back({at, at + static_cast<std::size_t>(it.newLength()), in,
                         in + static_cast<std::size_t>(it.oldLength()), it.hasChange() != 0});
  }
  if (U_FAILURE(status)) return std::nullopt;
  return std::pair{std::move(out), std::move(stretches)};
}

// Records the walk's output in input coordinates, through the NFC stretches.
struct MapRecord {
  const std::vector<NfcStretch>& nfc;
  std::vector<NormalizedText::Span> spans;

  // A span that continues the last one byte for byte is part of it: text
  // that normalisation leaves as it is costs no span at all.
  void push(NormalizedText::Span span) {
    if (span.linear && !spans.empty() && spans.back().linear &&
        spans.back().in + (span.out - spans.back().out) == span.in)
      return;
    spans.push_back(span);
  }
  // The stretch holding NFC byte `pos`.
  std::size_t stretch_of(std::size_t pos) const {
    auto it =
        std::upper_bound(nfc.begin(), nfc.end(), pos, [](std::size_t p, const NfcStretch& s) { return p < s.nfc; });
    return static_cast<std::size_t>(it - nfc.begin()) - 1;
  }
  void kept(std::size_t out, std::size_t from, std::size_t to) {
    for (std::size_t k = stretch_of(from); k < nfc.size() && nfc[k].nfc < to; ++k) {
      const NfcStretch& s = nfc[k];
      if (s.nfc == s.nfc_end) continue;
      const std::size_t a = std::max(from, s.nfc);
      if (s.changed)
        push({out + (a - from), s.in, s.in_end, false});
      else
        push({out + (a - from), s.in + (a - s.nfc), s.in_end, true});
    }
  }
  void inserted(std::size_t out, std::size_t from, std::size_t to) {
    const NfcStretch& first = nfc[stretch_of(from)];
    const NfcStretch& last = nfc[stretch_of(to - 1)];
    const std::size_t in = first.changed ? first.in : first.in + (from - first.nfc);
    const std::size_t in_end = last.changed ? last.in_end : last.in + (to - last.nfc);
    // One source byte for the one written (a blank, a tab, a line feed)
    // maps byte for byte.
    push({out, in, in_end, in_end - in == 1});
  }
  void trim(std::size_t first, std::size_t end) {
    // The walk never writes a blank or line feed first, so `first` is 0 and
    // only the end is cut: spans that begin past it go.
    std::erase_if(spans, [&](const NormalizedText::Span& s) { return s.out < first || s.out >= end; });
    for (auto& s : spans) s.out -= first;
  }
};

std::string normalized(std::string_view input, Drop drop) {
  std::string valid;
  if (!orvek::text::is_valid_utf8(input)) {
    valid = orvek::text::to_valid_utf8(input);
    input = valid;
  }
  const std::optional<std::string> composed = to_nfc(input);
  NoRecord none;
  return fold_white_space(composed ? std::string_view(*composed) : input, none, drop);
}

std::optional<NormalizedText> normalized_mapped(std::string_view input, Drop drop) {
  if (!orvek::text::is_valid_utf8(input)) return std::nullopt;
  auto nfc = to_nfc_mapped(input);
  if (!nfc) return std::nullopt;
  MapRecord rec{nfc->second, {}};
  NormalizedText result;
  result.text = fold_white_space(nfc->first, rec, drop);
  result.spans = std::move(rec.spans);
  return result;
}

}  // namespace

std::string normalize_text(std::string_view input) { return normalized(input, Drop::Controls); }

std::optional<NormalizedText> normalize_text_mapped(std::string_view input) {
  return normalized_mapped(input, Drop::Controls);
}

std::string search_text(std::string_view input) { return normalized(input, Drop::ControlsAndInvisible); }

std::optional<NormalizedText> search_text_mapped(std::string_view input) {
  return normalized_mapped(input, Drop::ControlsAndInvisible);
}

std::size_t NormalizedText::source_begin(std::size_t pos) const {
  auto it = std::upper_bound(spans.begin(), spans.end(), pos, [](std::size_t p, const Span& s) { return p < s.out; });
  const Span& s = *(it - 1);
  return s.linear ? s.in + (pos - s.out) : s.in;
}

std::size_t NormalizedText::source_end(std::size_t pos) const {
  auto it = std::upper_bound(spans.begin(), spans.end(), pos, [](std::size_t p, const Span& s) { return p < s.out; });
  const Span& s = *(it - 1);
  return s.linear ? s.in + (pos - s.out) + 1 : s.in_end;
}

}  // namespace orvek::documents
