// The masked PDF: cairo's PDF surface with Pango layout, so Arabic is shaped
// and laid out right to left and the font subset is embedded. A4 pages,
// 11-point type on a 14-point line pitch, the first baseline 48 points below
// the top edge and 48 points from the left; text wraps at the right margin
// and runs on to a new page instead of off the bottom, so no line is lost.
// A line never ends inside a placeholder or another replacement: the
// paragraph is broken before it instead (a line separator, so the paragraph
// keeps one bidirectional layout and the reader gets its words whole).
// Tested by tests/documents/masking_export_pdf_test.cpp.
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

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
      cairo_move_to(cr_, kLeft + static_cast<double>(logical.x) / PANGO_SCALE, baseline_);
      pango_cairo_show_layout_line(cr_, pango_layout_iter_get_line_readonly(iter));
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
