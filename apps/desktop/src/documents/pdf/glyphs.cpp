// Glyphs of a page from poppler's core: an output device that keeps each
// drawn glyph's characters, position and size, and folds an ActualText span
// into one glyph carrying the span's text. The outlines of combining marks
// are measured in the embedded font with FreeType. Tested by
// tests/documents/pdf_layout_test.cpp.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <unicode/uchar.h>

#include <poppler_private_export.h>  // FoFiBase.h uses its export macro without including it

#include <fofi/FoFiTrueType.h>

#include <CharCodeToUnicode.h>
#include <GfxFont.h>
#include <GfxState.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <UTF.h>
#include <goo/gmem.h>

#include "pdf/glyphs.h"

namespace orvek::documents::pdf {
namespace {

// A combining mark, or the isolated presentation form of an Arabic vowel
// mark (alone, or shadda with a vowel) that a font's character map may give
// for a mark glyph.
bool is_mark(Unicode c) {
  if ((c >= 0xFC5E && c <= 0xFC63) || (c >= 0xFE70 && c <= 0xFE7E && c % 2 == 0)) return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_MN_MASK | U_GC_ME_MASK)) != 0;
}

bool all_marks(const Unicode* u, int n) { return n > 0 && std::all_of(u, u + n, is_mark); }

// Room for a page of text set in one column, taken at once.
constexpr std::size_t kGlyphsReserved = 1024;

// Horizontal outline extents of an embedded font's glyphs, in text space
// per unit of font size. Only TrueType outlines (simple or CID-keyed) and
// CFF ones of CID-keyed fonts are read; other fonts give no extent.
class FontOutlines {
 public:
  FontOutlines(FT_Library library, GfxFont& font, XRef* xref) {
    const GfxFontType type = font.getType();
    const bool truetype = type == fontTrueType || type == fontTrueTypeOT;
    const bool cid = type == fontCIDType2 || type == fontCIDType2OT || type == fontCIDType0C || type == fontCIDType0COT;
    if (library == nullptr || (!truetype && !cid)) return;
    auto bytes = font.readEmbFontFile(xref);
    if (!bytes || bytes->empty()) return;
    bytes_ = std::move(*bytes);
    if (FT_New_Memory_Face(library, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    if (face_->units_per_EM == 0) return;
    if (cid) {
      const auto& f = static_cast<GfxCIDFont&>(font);
      if (f.getCIDToGID() != nullptr) map_.assign(f.getCIDToGID(), f.getCIDToGID() + f.getCIDToGIDLen());
      identity_ = map_.empty();
    } else if (auto tt = FoFiTrueType::make(bytes_.data(), static_cast<int>(bytes_.size()))) {
      int* codes = static_cast<Gfx8BitFont&>(font).getCodeToGIDMap(tt.get());
      if (codes != nullptr) map_.assign(codes, codes + 256);
      gfree(codes);
    }
    usable_ = identity_ || !map_.empty();
  }
  ~FontOutlines() {
    if (face_ != nullptr) FT_Done_Face(face_);
  }
  FontOutlines(const FontOutlines&) = delete;
  FontOutlines& operator=(const FontOutlines&) = delete;

  // The glyph's left and right ink edges relative to its origin.
  std::optional<std::pair<double, double>> extent(CharCode code) const {
    if (!usable_) return std::nullopt;
    FT_UInt gid = 0;
    if (identity_) {
      gid = static_cast<FT_UInt>(code);
    } else if (code < map_.size() && map_[code] > 0) {
      gid = static_cast<FT_UInt>(map_[code]);
    } else {
      return std::nullopt;
    }
    if (FT_Load_Glyph(face_, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
    if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE || face_->glyph->outline.n_points == 0) return std::nullopt;
    FT_BBox box;
    FT_Outline_Get_CBox(&face_->glyph->outline, &box);
    const double em = face_->units_per_EM;
    return std::pair{static_cast<double>(box.xMin) / em, static_cast<double>(box.xMax) / em};
  }

 private:
  std::vector<unsigned char> bytes_;  // the face reads from these
  FT_Face face_ = nullptr;
  std::vector<int> map_;  // code (or CID) to glyph index
  bool identity_ = false;
  bool usable_ = false;
};

class GlyphDevice final : public OutputDev {
 public:
  GlyphDevice(std::vector<Glyph>& out, XRef* xref) : out_(out), xref_(xref) {}
  ~GlyphDevice() override {
    fonts_.clear();
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  GlyphDevice(const GlyphDevice&) = delete;
  GlyphDevice& operator=(const GlyphDevice&) = delete;

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return false; }

  void startPage(int /*pageNum*/, GfxState* state, XRef* /*xref*/) override {
    if (state != nullptr) box_ = PageBox{state->getPageWidth(), state->getPageHeight(), {}};
  }
  [[nodiscard]] PageBox take_page_box() { return std::move(box_); }
  // Whether the page has given all the glyphs it may: the interpreter then
  // stops, rather than run through the rest of a content stream drawn to
  // keep it busy.
  [[nodiscard]] bool full() const { return out_.size() >= kMaxPageGlyphs; }

  void drawChar(GfxState* state, double x, double y, double dx, double dy, double /*originX*/, double /*originY*/,
                CharCode code, int /*nBytes*/, const Unicode* u, int uLen) override {
    if (out_.size() >= kMaxPageGlyphs) return;
    const double size = state->getTransformedFontSize();
    if (!(size > 0) || !std::isfinite(size)) return;
    // The advance without character and word spacing: the glyph's own extent.
    double sx = 0, sy = 0;
    state->textTransformDelta(state->getCharSpace() * state->getHorizScaling(), 0, &sx, &sy);
    dx -= sx;
    dy -= sy;
    if (uLen == 1 && u[0] == 0x20) {
      state->textTransformDelta(state->getWordSpace() * state->getHorizScaling(), 0, &sx, &sy);
      dx -= sx;
      dy -= sy;
    }
    double m[4];
    state->getFontTransMat(&m[0], &m[1], &m[2], &m[3]);
    int rot = 0;
    if (std::fabs(m[0] * m[3]) > std::fabs(m[1] * m[2])) {
      rot = (m[0] > 0 || m[3] < 0) ? 0 : 2;
    } else {
      rot = m[2] > 0 ? 1 : 3;
    }
    double px = 0, py = 0, ax = 0, ay = 0;
    state->transform(x, y, &px, &py);
    state->transformDelta(dx, dy, &ax, &ay);
    // Glyphs off the page are not shown, and not read; nor are glyphs a
    // broken matrix puts nowhere.
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(ax) || !std::isfinite(ay)) return;
    if (px + ax < 0 || px > state->getPageWidth() || py + ay < 0 || py > state->getPageHeight()) return;
    const auto [bx, by] = to_frame(rot, px, py);
    const double ex = to_frame(rot, px + ax, py + ay).first;
    const double space = space_advance(state, rot);
    if (depth_ > 0 && span_open_) {
      span_.x0 = span_seen_ ? std::min({span_.x0, bx, ex}) : std::min(bx, ex);
      span_.x1 = span_seen_ ? std::max({span_.x1, bx, ex}) : std::max(bx, ex);
      if (!span_seen_) {
        span_.y = by;
        span_.size = size;
        span_.rotation = rot;
        span_.space_advance = space;
      }
      // A span of marks (a ligature of two, as shaped) is measured too.
      if (span_marks_) {
        if (auto ink = mark_ink(state, code, px, py, rot)) {
          span_.ink0 = span_.has_ink ? std::min(span_.ink0, ink->first) : ink->first;
          span_.ink1 = span_.has_ink ? std::max(span_.ink1, ink->second) : ink->second;
          span_.has_ink = true;
        } else {
          span_marks_ = false;  // a glyph without outline: the span's extent stays unknown
          span_.has_ink = false;
        }
      }
      span_seen_ = true;
      return;
    }
    Glyph& g = out_.emplace_back();
    g.text.reserve(static_cast<std::size_t>(std::max(uLen, 0)));
    for (int i = 0; i < uLen; ++i) g.text.push_back(static_cast<char32_t>(u[i]));
    g.x0 = std::min(bx, ex);
    g.x1 = std::max(bx, ex);
    g.y = by;
    g.size = size;
    g.rotation = rot;
    g.leftward = ex < bx;
    g.space_advance = space;
    g.angle = baseline_angle(state, rot);
    g.invisible = state->getRender() == 3;
    if (all_marks(u, uLen)) {
      if (auto ink = mark_ink(state, code, px, py, rot)) {
        g.has_ink = true;
        std::tie(g.ink0, g.ink1) = *ink;
      }
    }
  }

  // Straight strokes along one axis, and fills thin enough to be lines,
  // are the page's rulings.
  void stroke(GfxState* state) override { add_rulings(state, false); }
  void fill(GfxState* state) override { add_rulings(state, true); }
  void eoFill(GfxState* state) override { add_rulings(state, true); }

  void beginActualText(GfxState* /*state*/, const GooString* text) override {
    ++depth_;
    if (depth_ != 1 || text == nullptr) return;
    Unicode* ucs = nullptr;
    const int n = TextStringToUCS4(text->toStr(), &ucs);
    span_ = Glyph{};
    for (int i = 0; i < n; ++i) span_.text.push_back(static_cast<char32_t>(ucs[i]));
    gfree(ucs);
    span_open_ = true;
    span_seen_ = false;
    span_marks_ =
        !span_.text.empty() && std::all_of(span_.text.begin(), span_.text.end(), [](char32_t c) { return is_mark(c); });
  }

  void endActualText(GfxState* /*state*/) override {
    if (depth_ == 0) return;
    if (--depth_ != 0 || !span_open_) return;
    span_open_ = false;
    if (span_seen_ && !span_.text.empty() && out_.size() < kMaxPageGlyphs) out_.push_back(std::move(span_));
  }

 private:
  // A stroke's segments along one axis, and a fill thinner than kThin
  // along its long side (a table's border drawn as a rectangle).
  // The text's x axis in device space, turned into the frame of `rot`: its
  // angle when within a few degrees of the frame's x axis, else 0.
  static double baseline_angle(GfxState* state, int rot) {
    double dx = 0, dy = 0;
    state->textTransformDelta(1, 0, &dx, &dy);
    double px = 0, py = 0;
    state->transformDelta(dx, dy, &px, &py);
    const auto [fx, fy] = to_frame(rot, px, py);
    if (fy == 0) return 0;  // upright, as most text is
    // The baseline's slope, whichever way the glyphs advance along it.
    const double a = fx != 0 ? std::atan(fy / fx) : 0;
    return std::isfinite(a) && std::fabs(a) < 0.2 ? a : 0;
  }

  void add_rulings(GfxState* state, bool filled) {
    constexpr double kThin = 2.0;
    const GfxPath* path = state->getPath();
    if (path == nullptr) return;
    auto add = [&](double x0, double y0, double x1, double y1) {
      if (box_.rulings.size() >= kMaxPageRulings) return;
      if (std::fabs(y1 - y0) <= kThin / 4 && std::fabs(x1 - x0) > kThin) {
        box_.rulings.push_back({std::min(x0, x1), (y0 + y1) / 2, std::max(x0, x1), (y0 + y1) / 2});
      } else if (std::fabs(x1 - x0) <= kThin / 4 && std::fabs(y1 - y0) > kThin) {
        box_.rulings.push_back({(x0 + x1) / 2, std::min(y0, y1), (x0 + x1) / 2, std::max(y0, y1)});
      }
    };
    for (int s = 0; s < path->getNumSubpaths(); ++s) {
      const GfxSubpath* sub = path->getSubpath(s);
      const int n = sub->getNumPoints();
      if (n < 2 || (filled && n > 5)) continue;
      double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300, px = 0, py = 0;
      for (int k = 0; k < n; ++k) {
        double x = 0, y = 0;
        state->transform(sub->getX(k), sub->getY(k), &x, &y);
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        if (!filled && k > 0 && !sub->getCurve(k)) add(px, py, x, y);
        px = x;
        py = y;
        lo_x = std::min(lo_x, x);
        hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y);
        hi_y = std::max(hi_y, y);
      }
      if (!filled) continue;
      const double mid_y = (lo_y + hi_y) / 2, mid_x = (lo_x + hi_x) / 2;
      if (hi_y - lo_y <= kThin)
        add(lo_x, mid_y, hi_x, mid_y);
      else if (hi_x - lo_x <= kThin)
        add(mid_x, lo_y, mid_x, hi_y);
    }
  }

  // Device space (y down) turned so that the baseline of `rot` runs along +x.
  static std::pair<double, double> to_frame(int rot, double x, double y) {
    switch (rot) {
      case 1:
        return {y, -x};
      case 2:
        return {-x, -y};
      case 3:
        return {-y, x};
      default:
        return {x, y};
    }
  }

  // The advance of the current font's space glyph at the current size
  // along the baseline of `rot`; 0 when the font maps no code to a space.
  double space_advance(GfxState* state, int rot) {
    const std::shared_ptr<GfxFont>& font = state->getFont();
    if (!font || font->getWMode() != 0) return 0;
    const Ref id = *font->getID();
    auto it = spaces_.find({id.num, id.gen});
    if (it == spaces_.end()) {
      if (spaces_.size() >= kMaxFonts) return 0;
      it = spaces_.emplace(std::pair{id.num, id.gen}, space_width(*font)).first;
    }
    if (!(it->second > 0)) return 0;
    double ux = 0, uy = 0, dx = 0, dy = 0;
    state->textTransformDelta(it->second * state->getFontSize() * state->getHorizScaling(), 0, &ux, &uy);
    state->transformDelta(ux, uy, &dx, &dy);
    const double along = std::fabs(to_frame(rot, dx, dy).first);
    return std::isfinite(along) ? along : 0;
  }

  // The width of a font's space, per unit of font size; 0 when unknown.
  // The codes of a simple font, or the first ones of a CID-keyed font with
  // two-byte codes (its subset's glyphs), are looked through for the one
  // its character map gives as a space.
  static double space_width(const GfxFont& font) {
    const CharCodeToUnicode* map = font.getToUnicode();
    const bool cid = font.isCIDFont();
    const CharCode limit = cid ? std::min<CharCode>(map != nullptr ? map->getLength() : 0, kSpaceCodes) : 256;
    for (CharCode code = 0; code < limit; ++code) {
      const char bytes[2] = {static_cast<char>(cid ? (code >> 8) & 0xFF : code), static_cast<char>(code & 0xFF)};
      const int length = cid ? 2 : 1;
      CharCode read = 0;
      const Unicode* u = nullptr;
      int n = 0;
      double dx = 0, dy = 0, ox = 0, oy = 0;
      if (font.getNextChar(bytes, length, &read, &u, &n, &dx, &dy, &ox, &oy) != length) continue;
      if (n == 1 && u != nullptr && u[0] == 0x20 && dx > 0 && std::isfinite(dx)) return dx;
    }
    return 0;
  }

  // A mark's ink edges along the baseline in the frame, from its origin at
  // device point (px, py).
  std::optional<std::pair<double, double>> mark_ink(GfxState* state, CharCode code, double px, double py, int rot) {
    const std::shared_ptr<GfxFont>& font = state->getFont();
    if (!font || font->getWMode() != 0) return std::nullopt;
    const Ref id = *font->getID();
    auto it = fonts_.find({id.num, id.gen});
    if (it == fonts_.end()) {
      // FreeType starts with the page's first mark: most pages have none.
      if (!library_tried_) {
        library_tried_ = true;
        if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
      }
      if (fonts_.size() >= kMaxFonts) return std::nullopt;
      it = fonts_.emplace(std::pair{id.num, id.gen}, std::make_unique<FontOutlines>(library_, *font, xref_)).first;
    }
    const auto extent = it->second->extent(code);
    if (!extent) return std::nullopt;
    const double scale = state->getFontSize() * state->getHorizScaling();
    double edges[2];
    const double at[2] = {extent->first * scale, extent->second * scale};
    for (int k = 0; k < 2; ++k) {
      double ux = 0, uy = 0, dx = 0, dy = 0;
      state->textTransformDelta(at[k], 0, &ux, &uy);
      state->transformDelta(ux, uy, &dx, &dy);
      edges[k] = to_frame(rot, px + dx, py + dy).first;
    }
    if (!std::isfinite(edges[0]) || !std::isfinite(edges[1])) return std::nullopt;
    return std::pair{std::min(edges[0], edges[1]), std::max(edges[0], edges[1])};
  }

  // Fonts measured on one page at most; marks of further fonts go unmeasured.
  static constexpr std::size_t kMaxFonts = 64;
  // The codes of a CID-keyed font looked through for its space.
  static constexpr CharCode kSpaceCodes = 4096;

  std::vector<Glyph>& out_;
  XRef* xref_;
  FT_Library library_ = nullptr;
  bool library_tried_ = false;
  std::map<std::pair<int, int>, std::unique_ptr<FontOutlines>> fonts_;
  std::map<std::pair<int, int>, double> spaces_;  // each font's space width, per unit of size
  PageBox box_;
  int depth_ = 0;
  bool span_open_ = false;
  bool span_seen_ = false;
  bool span_marks_ = false;
  Glyph span_;
};

// What the document's creator and producer say of how its runs are drawn:
// TeX set it (its creator, or the DVI or PDF writer TeX engines use as its
// producer), or WeasyPrint laid each piece out on its own.
void note_producer(PDFDoc& doc, PageBox& box) {
  const std::unique_ptr<GooString> creator = doc.getDocInfoCreator(), producer = doc.getDocInfoProducer();
  const std::string made_by = creator != nullptr ? creator->toStr() : std::string();
  const std::string written_by = producer != nullptr ? producer->toStr() : std::string();
  auto has = [](const std::string& s, std::string_view word) { return s.find(word) != std::string::npos; };
  box.boxed_runs =
      has(made_by, "TeX") || has(written_by, "xdvipdfmx") || has(written_by, "pdfTeX") || has(written_by, "LuaTeX");
  box.numbers_alone_left_to_right = written_by.starts_with("WeasyPrint");
}

}  // namespace

std::vector<Glyph> page_glyphs(PDFDoc& doc, int index, PageBox* box) {
  std::vector<Glyph> glyphs;
  if (index < 0 || index >= doc.getNumPages()) return glyphs;
  glyphs.reserve(kGlyphsReserved);
  GlyphDevice device(glyphs, doc.getXRef());
  const auto full = [](void* data) { return static_cast<const GlyphDevice*>(data)->full(); };
  doc.displayPage(&device, index + 1, 72, 72, 0, true, false, false, full, &device);
  if (box != nullptr) {
    *box = device.take_page_box();
    note_producer(doc, *box);
  }
  return glyphs;
}

}  // namespace orvek::documents::pdf
