// Glyphs of a page from poppler's core: an output device that keeps each
// drawn glyph's characters, position and size, and folds an ActualText span
// into one glyph carrying the span's text. Tested by
// tests/documents/pdf_layout_test.cpp.
#include <algorithm>
#include <cmath>

#include <GfxFont.h>
#include <GfxState.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <UTF.h>
#include <goo/gmem.h>

#include "pdf_glyphs.h"

namespace orvek::documents::pdf {
namespace {

class GlyphDevice final : public OutputDev {
 public:
  explicit GlyphDevice(std::vector<Glyph>& out) : out_(out) {}

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return false; }

  void startPage(int /*pageNum*/, GfxState* state, XRef* /*xref*/) override {
    if (state != nullptr) box_ = PageBox{state->getPageWidth(), state->getPageHeight()};
  }
  [[nodiscard]] PageBox page_box() const { return box_; }

  void drawChar(GfxState* state, double x, double y, double dx, double dy, double /*originX*/, double /*originY*/,
                CharCode /*code*/, int /*nBytes*/, const Unicode* u, int uLen) override {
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
    if (depth_ > 0 && span_open_) {
      span_.x0 = span_seen_ ? std::min({span_.x0, bx, ex}) : std::min(bx, ex);
      span_.x1 = span_seen_ ? std::max({span_.x1, bx, ex}) : std::max(bx, ex);
      if (!span_seen_) {
        span_.y = by;
        span_.size = size;
        span_.rotation = rot;
      }
      span_seen_ = true;
      return;
    }
    Glyph g;
    g.text.reserve(static_cast<std::size_t>(std::max(uLen, 0)));
    for (int i = 0; i < uLen; ++i) g.text.push_back(static_cast<char32_t>(u[i]));
    g.x0 = std::min(bx, ex);
    g.x1 = std::max(bx, ex);
    g.y = by;
    g.size = size;
    g.rotation = rot;
    out_.push_back(std::move(g));
  }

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
  }

  void endActualText(GfxState* /*state*/) override {
    if (depth_ == 0) return;
    if (--depth_ != 0 || !span_open_) return;
    span_open_ = false;
    if (span_seen_ && !span_.text.empty() && out_.size() < kMaxPageGlyphs) out_.push_back(std::move(span_));
  }

 private:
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

  std::vector<Glyph>& out_;
  PageBox box_;
  int depth_ = 0;
  bool span_open_ = false;
  bool span_seen_ = false;
  Glyph span_;
};

}  // namespace

std::vector<Glyph> page_glyphs(PDFDoc& doc, int index, PageBox* box) {
  std::vector<Glyph> glyphs;
  if (index < 0 || index >= doc.getNumPages()) return glyphs;
  GlyphDevice device(glyphs);
  doc.displayPage(&device, index + 1, 72, 72, 0, true, false, false);
  if (box != nullptr) *box = device.page_box();
  return glyphs;
}

}  // namespace orvek::documents::pdf
