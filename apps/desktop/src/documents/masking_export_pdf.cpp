// The masked PDF: cairo's PDF surface with Pango layout, so Arabic is shaped
// and laid out right to left and the font subset is embedded. A4 pages,
// 11-point type on a 14-point line pitch, the first baseline 48 points below
// the top edge and 48 points from the left; text wraps at the right margin
// and runs on to a new page instead of off the bottom, so no line is lost.
// A line never ends inside a placeholder or another replacement: the
// paragraph is broken before it instead (a line separator, so the paragraph
// keeps one bidirectional layout and the reader gets its words whole).
// Latin words and digit groups are drawn as the layout places them, with
// their text in the order it is written beside the glyphs, so the PDF reads
// back as the masked text even where that order is one no typesetter
// writes (a recognised layer's).
// Tested by tests/documents/masking_export_pdf_test.cpp.
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <unicode/uchar.h>

#include "masking_export_internal.h"

namespace orvek::documents::masking_export::detail {
namespace {

constexpr double kPageWidth = 595;
constexpr double kPageHeight = 842;
constexpr double kLeft = 48;
constexpr double kRight = 48;
constexpr double kFirstBaseline = 842 - 794;  // from the top edge
constexpr double kLastBaseline = 794;         // symmetric bottom margin
constexpr double kLeading = 14;
constexpr double kFontSize = 11;

// Latin in Noto Sans, Arabic in Noto Sans Arabic; fontconfig supplies any
// other installed face for what neither covers, or when they are missing.
constexpr const char* kFontFamilies = "Noto Sans,Noto Sans Arabic,DejaVu Sans";

// A bracketed run of at most this many bytes is kept on one line (a
// placeholder: "[PERSON-1]", "[رقم هاتف-15]", "[9-بريد إلكتروني]").
constexpr size_t kMaxBracketedBytes = 96;
// Bytes compared while looking for the mapping's replacements in the
// paragraphs that wrap, per document; past it only bracketed runs are kept.
constexpr size_t kReplacementScanBudget = size_t{64} << 20;
// Line breaks moved before a kept run, per paragraph, and the bytes a
// paragraph is laid out again for them (once more for each): 64 KiB and
// eight times its own size, so the cost stays linear in the text; past
// either, a line may end inside a kept run.
constexpr int kMaxMovedBreaks = 256;
constexpr size_t kRelayoutFloor = size_t{64} << 10;
constexpr size_t kRelayoutPerByte = 8;
constexpr std::string_view kLineSeparator = "\u2028";

// A byte range of a paragraph that no line may end inside.
struct KeptRun {
  size_t begin = 0;
  size_t end = 0;
};

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct GObjectDeleter {
  void operator()(void* o) const { g_object_unref(o); }
};
struct FontDescDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct FontOptionsDeleter {
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Replacements that word wrapping could break: those holding a blank,
// longest first, each once.
std::vector<std::string> breakable(const std::vector<std::string>& replacements) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const std::string& r : replacements) {
    if (r.find(' ') != std::string::npos && seen.insert(r).second) out.push_back(r);
  }
  std::ranges::stable_sort(out, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

// Whether the core of a stretch (its first letter or digit to its last, or
// to a sign that ends the line) is drawn as one cluster, its text in its own
// order beside its glyphs: words that begin or end with a group of digits
// ("0033 9722 pul", "awl 9722 0033", "9165 1564 7134"), whose groups a
// reader would otherwise take into the order of the text around them, and a
// word with the sign that ends its line ("dosari@", which the layout draws
// on the word's other side). Not a core of right-to-left letters or digits
// (a reader spreads a span's text left to right over its glyphs, and reads
// it backwards in a right-to-left line), nor groups alone that the layout
// `moved` from the line's own direction: a reader orders them by the words
// around them, as on any page ("Mobile للتواصل 3964 805 56 +966").
bool one_cluster(std::string_view core, bool moved) {
  bool letters = false;
  std::vector<std::string_view> words;
  for (size_t from = 0, end; from < core.size(); from = end + 1) {
    end = std::min(core.find(' ', from), core.size());
    if (end > from) words.push_back(core.substr(from, end - from));
  }
  const bool ends_in_sign =
      !core.empty() && (!g_unichar_isalnum(g_utf8_get_char(core.data())) ||
                        !g_unichar_isalnum(g_utf8_get_char(g_utf8_prev_char(core.data() + core.size()))));
  if (words.size() < 2 && !ends_in_sign) return false;
  auto digits = [](std::string_view word) {
    bool any = false;
    for (const char* c = word.data(); c < word.data() + word.size(); c = g_utf8_next_char(c)) {
      const gunichar u = g_utf8_get_char(c);
      if (g_unichar_isalpha(u)) return false;
      any = any || g_unichar_isdigit(u);
    }
    return any;
  };
  for (const char* c = core.data(); c < core.data() + core.size(); c = g_utf8_next_char(c)) {
    const gunichar u = g_utf8_get_char(c);
    switch (u_charDirection(static_cast<UChar32>(u))) {
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
      case U_ARABIC_NUMBER:
        return false;
      default:
        letters = letters || g_unichar_isalpha(u);
    }
  }
  return (ends_in_sign || digits(words.front()) || digits(words.back())) && (letters || !moved);
}

class PageWriter {
 public:
  PageWriter(cairo_t* cr, std::vector<std::string> kept)
      : cr_(cr), layout_(pango_cairo_create_layout(cr)), kept_(std::move(kept)) {
    std::unique_ptr<cairo_font_options_t, FontOptionsDeleter> options(cairo_font_options_create());
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout_.get()), options.get());
    std::unique_ptr<PangoFontDescription, FontDescDeleter> font(pango_font_description_from_string(kFontFamilies));
    pango_font_description_set_absolute_size(font.get(), kFontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout_.get(), font.get());
    pango_layout_set_width(layout_.get(), static_cast<int>((kPageWidth - kLeft - kRight) * PANGO_SCALE));
    pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_auto_dir(layout_.get(), TRUE);  // right-aligned when a paragraph starts right to left
    pango_layout_set_alignment(layout_.get(), PANGO_ALIGN_LEFT);
    pango_layout_context_changed(layout_.get());
  }

  // One masked page: starts a new sheet, ends with its last sheet shown.
  void write(std::string_view text) {
    baseline_ = kFirstBaseline;
    first_line_ = true;
    size_t start = 0;
    for (;;) {
      size_t end = text.find('\n', start);
      paragraph(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    cairo_show_page(cr_);
  }

 private:
  void next_line() {
    baseline_ += kLeading;
    if (baseline_ > kLastBaseline) {
      cairo_show_page(cr_);
      baseline_ = kFirstBaseline;
    }
  }

  // The placeholders of `text` and the mapping's replacements in it.
  std::vector<KeptRun> kept_runs(std::string_view text) {
    std::vector<KeptRun> runs;
    for (size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', open + 1)) {
      const size_t close = text.find_first_of("[]", open + 1);
      if (close == std::string_view::npos) break;
      if (text[close] == ']' && close + 1 - open <= kMaxBracketedBytes) runs.push_back({open, close + 1});
    }
    for (const std::string& r : kept_) {
      if (scan_budget_ < text.size()) break;
      scan_budget_ -= text.size();
      for (size_t at = text.find(r); at != std::string_view::npos; at = text.find(r, at + r.size()))
        runs.push_back({at, at + r.size()});
    }
    return runs;
  }

  // Lays `text` out; where a line would begin inside a kept run that a line
  // of its own could hold, the paragraph is broken before the run instead
  // (the blank before it becomes the line separator), and laid out again.
  void lay_out(std::string& text) {
    pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(text.size()));
    if (pango_layout_get_line_count(layout_.get()) < 2) return;
    std::vector<KeptRun> runs = kept_runs(text);
    if (runs.empty()) return;
    size_t allowance = kRelayoutFloor + kRelayoutPerByte * text.size();
    for (int moved = 0; moved < kMaxMovedBreaks && allowance >= text.size(); ++moved) {
      std::vector<size_t> starts;
      for (GSList* l = pango_layout_get_lines_readonly(layout_.get()); l != nullptr; l = l->next)
        starts.push_back(static_cast<size_t>(static_cast<PangoLayoutLine*>(l->data)->start_index));
      std::optional<size_t> cut;
      for (size_t k = 1; k < starts.size() && !cut; ++k) {
        for (const KeptRun& run : runs) {
          if (run.begin < starts[k] && starts[k] < run.end && run.begin > starts[k - 1]) {
            cut = run.begin;
            break;
          }
        }
      }
      if (!cut) return;
      const bool blank_before = *cut > 0 && text[*cut - 1] == ' ';
      const size_t at = blank_before ? *cut - 1 : *cut;
      text.replace(at, blank_before ? 1 : 0, kLineSeparator);
      const size_t shift = kLineSeparator.size() - (blank_before ? 1 : 0);
      for (KeptRun& run : runs) {
        if (run.begin >= *cut) run.begin += shift;
        if (run.end > *cut) run.end += shift;
      }
      allowance -= text.size();
      pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(text.size()));
    }
  }

  // A glyph of a laid-out line, where it is drawn, and the byte of the text
  // its cluster starts at.
  struct Drawn {
    cairo_glyph_t glyph;
    size_t cluster;
    bool reordered;  // its run is not at the line's own level
  };
  // Glyphs one font draws side by side, left to right, for the bytes
  // [begin, end) of the text.
  struct Stretch {
    PangoFont* font = nullptr;
    size_t begin = 0, end = 0;
    std::vector<Drawn> glyphs;
    std::vector<size_t> clusters;  // where each cluster starts, drawn or not (a blank at the line's end)
  };

  // Draws `line` of the laid-out `text` from `x` on the current baseline,
  // each stretch that one font draws in one call, its glyphs where Pango
  // places them and each cluster with its text. Words of a stretch that
  // begin or end with digit groups (one_cluster) are one cluster, a span
  // with its actual text in the PDF, so a reader gets them as written
  // whichever way the bidirectional layout drew them: "0033 9722 pul" after
  // Arabic text is drawn "pul 9722 0033", which reads back as another text.
  void show_line(PangoLayoutLine* line, const std::string& text, double x) {
    const int level = line->resolved_dir == PANGO_DIRECTION_RTL ? 1 : 0;
    std::vector<Stretch> stretches;
    for (GSList* r = line->runs; r != nullptr; r = r->next) {
      const auto* run = static_cast<const PangoGlyphItem*>(r->data);
      const PangoGlyphString* glyphs = run->glyphs;
      PangoFont* font = run->item->analysis.font;
      const auto begin = static_cast<size_t>(run->item->offset);
      const size_t end = begin + static_cast<size_t>(run->item->length);
      for (int i = 0; i < glyphs->num_glyphs; ++i) {
        if ((glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0 || font == nullptr || end > text.size()) {
          // A box for a missing glyph is Pango's own drawing.
          cairo_move_to(cr_, x, baseline_);
          pango_cairo_show_layout_line(cr_, line);
          return;
        }
      }
      Stretch& s = stretches.emplace_back(Stretch{font, begin, end, {}, {}});
      const bool reordered = run->item->analysis.level != level;
      double at = x + static_cast<double>(run->start_x_offset) / PANGO_SCALE;
      for (int i = 0; i < glyphs->num_glyphs; ++i) {
        const PangoGlyphInfo& g = glyphs->glyphs[i];
        s.clusters.push_back(begin + static_cast<size_t>(glyphs->log_clusters[i]));
        if (g.glyph != PANGO_GLYPH_EMPTY) {
          const cairo_glyph_t drawn{g.glyph, at + static_cast<double>(g.geometry.x_offset) / PANGO_SCALE,
                                    baseline_ - static_cast<double>(run->y_offset - g.geometry.y_offset) / PANGO_SCALE};
          s.glyphs.push_back({drawn, begin + static_cast<size_t>(glyphs->log_clusters[i]), reordered});
        }
        at += static_cast<double>(g.geometry.width) / PANGO_SCALE;
      }
      x = at + static_cast<double>(run->end_x_offset) / PANGO_SCALE;
    }
    const auto line_begin = static_cast<size_t>(line->start_index);
    const size_t line_end = std::min(text.size(), line_begin + static_cast<size_t>(line->length));
    for (const Stretch& s : joined_runs(std::move(stretches))) show_stretch(s, text, line_begin, line_end);
  }

  // The runs of a line, left to right, joined into stretches: runs side by
  // side in one font whose text is one stretch of the line's text ("a53"
  // and the blank after it, drawn to the left of "6b2…" in a right-to-left
  // line).
  static std::vector<Stretch> joined_runs(std::vector<Stretch> runs) {
    std::vector<Stretch> out;
    auto join = [](Stretch& into, Stretch& run) {
      into.begin = std::min(into.begin, run.begin);
      into.end = std::max(into.end, run.end);
      into.glyphs.insert(into.glyphs.end(), run.glyphs.begin(), run.glyphs.end());
      into.clusters.insert(into.clusters.end(), run.clusters.begin(), run.clusters.end());
    };
    for (size_t first = 0, end; first < runs.size(); first = end) {
      size_t begin_byte = runs[first].begin, end_byte = runs[first].end, bytes = 0;
      for (end = first; end < runs.size() && runs[end].font == runs[first].font; ++end) {
        begin_byte = std::min(begin_byte, runs[end].begin);
        end_byte = std::max(end_byte, runs[end].end);
        bytes += runs[end].end - runs[end].begin;
      }
      if (bytes == end_byte - begin_byte) {
        out.push_back(std::move(runs[first]));
        for (size_t k = first + 1; k < end; ++k) join(out.back(), runs[k]);
        continue;
      }
      // Else each run joins the one before while their text is adjacent.
      for (size_t k = first; k < end; ++k) {
        if (k > first && (out.back().end == runs[k].begin || out.back().begin == runs[k].end)) {
          join(out.back(), runs[k]);
        } else {
          out.push_back(std::move(runs[k]));
        }
      }
    }
    return out;
  }

  void show_stretch(const Stretch& s, const std::string& text, size_t line_begin, size_t line_end) {
    const std::vector<Drawn>& glyphs = s.glyphs;
    if (glyphs.empty()) return;
    cairo_set_scaled_font(cr_, pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(s.font)));
    // The stretch without its blanks and brackets at either end (a bracket
    // pairs with one of another stretch: "IBAN [آيبان-1]"), nor the signs
    // there that the text of the line goes on past, which take their place
    // from the text around them ("[رقم هاتف-7]", "ID £[رقم-1]"); a sign
    // that ends the line is kept ("faisal.dosari@").
    auto char_at = [&](size_t at) {
      return g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
    };
    auto blank = [&](size_t from, size_t to) {
      for (size_t at = from; at < to; at = next_char(text, at)) {
        if (!g_unichar_isspace(char_at(at))) return false;
      }
      return true;
    };
    auto trimmed = [&](size_t at, bool line_goes_on) {
      const gunichar c = char_at(at);
      switch (g_unichar_type(c)) {
        case G_UNICODE_OPEN_PUNCTUATION:
        case G_UNICODE_CLOSE_PUNCTUATION:
        case G_UNICODE_INITIAL_PUNCTUATION:
        case G_UNICODE_FINAL_PUNCTUATION:
          return true;
        default:
          return g_unichar_isspace(c) || (line_goes_on && !g_unichar_isalnum(c));
      }
    };
    const bool text_before = !blank(line_begin, s.begin), text_after = !blank(s.end, line_end);
    size_t core_begin = s.begin, core_end = s.end;
    while (core_begin < core_end && trimmed(core_begin, text_before)) core_begin = next_char(text, core_begin);
    while (core_end > core_begin && trimmed(previous_char(text, core_end), text_after))
      core_end = previous_char(text, core_end);
    auto in_core = [&](const Drawn& d) { return d.cluster >= core_begin && d.cluster < core_end; };
    // The core's glyphs, side by side.
    size_t first = glyphs.size(), last = 0;
    bool moved = false;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      if (in_core(glyphs[i])) {
        first = std::min(first, i);
        last = i;
        moved = moved || glyphs[i].reordered;
      }
    }
    bool joined =
        first < glyphs.size() && one_cluster(std::string_view(text).substr(core_begin, core_end - core_begin), moved);
    for (size_t i = first; joined && i <= last; ++i) joined = in_core(glyphs[i]);
    std::vector<size_t> starts = s.clusters;
    std::ranges::sort(starts);
    // Where a cluster's text ends: where the next one in the text starts.
    auto cluster_end = [&](size_t cluster) {
      const auto next = std::ranges::upper_bound(starts, cluster);
      return next == starts.end() ? s.end : *next;
    };
    // The core ends with its glyphs' clusters (a ligature that takes a sign
    // after the last letter).
    for (size_t i = first; joined && i <= last; ++i) core_end = std::max(core_end, cluster_end(glyphs[i].cluster));
    // One call for the stretch, its clusters left to right, each with its
    // text (a call of blanks alone would be dropped as drawing nothing).
    std::vector<cairo_glyph_t> drawn;
    std::vector<cairo_text_cluster_t> clusters;
    std::string shown;
    auto add = [&](size_t from, size_t to, size_t text_begin, size_t text_end) {
      for (size_t i = from; i < to; ++i) drawn.push_back(glyphs[i].glyph);
      shown.append(text, text_begin, text_end - text_begin);
      clusters.push_back({static_cast<int>(text_end - text_begin), static_cast<int>(to - from)});
    };
    // Any other glyph carries its own cluster's text, as Pango gives it.
    auto add_own = [&](size_t from, size_t to) {
      for (size_t i = from; i < to;) {
        size_t j = i + 1;
        while (j < to && glyphs[j].cluster == glyphs[i].cluster) ++j;
        add(i, j, glyphs[i].cluster, cluster_end(glyphs[i].cluster));
        i = j;
      }
    };
    if (joined) {
      add_own(0, first);
      add(first, last + 1, core_begin, core_end);
      add_own(last + 1, glyphs.size());
    } else {
      add_own(0, glyphs.size());
    }
    cairo_show_text_glyphs(cr_, shown.data(), static_cast<int>(shown.size()), drawn.data(),
                           static_cast<int>(drawn.size()), clusters.data(), static_cast<int>(clusters.size()),
                           cairo_text_cluster_flags_t{});
  }

  static size_t next_char(const std::string& text, size_t at) {
    return static_cast<size_t>(g_utf8_next_char(text.data() + at) - text.data());
  }
  static size_t previous_char(const std::string& text, size_t at) {
    return static_cast<size_t>(g_utf8_prev_char(text.data() + at) - text.data());
  }

  void paragraph(std::string_view piece) {
    std::string text = orvek::text::to_valid_utf8(piece);
    std::erase(text, '\r');
    // Pango ends a paragraph's text at a NUL: show U+FFFD there instead.
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 3))
      text.replace(at, 1, "\xEF\xBF\xBD");
    if (!first_line_) next_line();
    first_line_ = false;
    if (text.empty()) return;
    lay_out(text);
    PangoLayoutIter* iter = pango_layout_get_iter(layout_.get());
    bool first = true;
    do {
      if (!first) next_line();
      first = false;
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      show_line(pango_layout_iter_get_line_readonly(iter), text, kLeft + static_cast<double>(logical.x) / PANGO_SCALE);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
  }

  cairo_t* cr_;
  std::unique_ptr<PangoLayout, GObjectDeleter> layout_;
  std::vector<std::string> kept_;
  size_t scan_budget_ = kReplacementScanBudget;
  double baseline_ = kFirstBaseline;
  bool first_line_ = true;
};

}  // namespace

std::string write_pdf(const std::vector<MaskedPage>& pages, const std::vector<std::string>& replacements) {
  std::string out;
  {
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_pdf_surface_create_for_stream(append_bytes, &out, kPageWidth, kPageHeight));
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    PageWriter writer(cr.get(), breakable(replacements));
    if (pages.empty()) {
      cairo_show_page(cr.get());
    }
    for (const MaskedPage& page : pages) {
      writer.write(page.text);
    }
    cr.reset();
    cairo_surface_finish(surface.get());
  }
  return out;
}

}  // namespace orvek::documents::masking_export::detail
