// Image helpers of the recognition pipeline; see ocr_utils.h.
// Built with -ffp-contract=off: the float arithmetic here is fixed.
#include "ocr/engine/ocr_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace zorvin::ocr {

// Trailing newlines and spaces are cut so the message can be embedded in a single line of text; a
// null `what` gives a fixed text instead.
std::string detail::cv_error_text(const char* what) {
  std::string text = what != nullptr ? what : "OpenCV error";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

namespace {

// Triangle-kernel weights of one axis: for output index i, the first source
// index and the normalised weights of the source indices that follow it.
struct AxisWeights {
  // `left`, `count` and `offset` have one entry per output index and are read together: output o
  // uses source indices from `left[o]` up to but not including `left[o] + count[o]`.
  std::vector<std::uint32_t> left;
  std::vector<std::uint32_t> count;
  // Position in `weights` where the run of this output index begins.
  std::vector<std::uint32_t> offset;
  // The runs of all output indices, stored one after another.
  std::vector<float> weights;
};

// Peaks at 1 for x = 0 and falls linearly to 0 at a distance of 1, so 0.25 gives 0.75.
float triangle(float x) {
  const float a = std::fabs(x);
  return a < 1.0f ? 1.0f - a : 0.0f;
}

// Both sizes must be at least 1, since the code divides by `dst` and clamps to `src - 1`. For src
// 4 and dst 2 the ratio is 2; output 0 has its centre at 1 and covers source indices 0 to 2 with
// raw weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7.
AxisWeights axis_weights(std::uint32_t src, std::uint32_t dst) {
  AxisWeights axis;
  axis.left.resize(dst);
  axis.count.resize(dst);
  axis.offset.resize(dst);
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  // When shrinking, the kernel widens with the ratio so that every source pixel contributes. When
  // enlarging it stays one source pixel wide to each side, which amounts to linear interpolation.
  const float sratio = ratio < 1.0f ? 1.0f : ratio;
  const float support = 1.0f * sratio;
  for (std::uint32_t o = 0; o < dst; ++o) {
    const float center = (static_cast<float>(o) + 0.5f) * ratio;
    std::int64_t left = static_cast<std::int64_t>(std::floor(center - support));
    left = std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(src) - 1);
    std::int64_t right = static_cast<std::int64_t>(std::ceil(center + support));
    // The lower bound `left + 1` guarantees at least one source index for each output, and the
    // upper bound keeps the run inside the source. The bounds cannot cross because `left` is at
    // most `src - 1`.
    right = std::clamp<std::int64_t>(right, left + 1, static_cast<std::int64_t>(src));
    // The centre of source pixel i lies at i + 0.5, so half a pixel is taken off here and the loop
    // can compare plain indices.
    const float shifted = center - 0.5f;
    axis.left[o] = static_cast<std::uint32_t>(left);
    axis.offset[o] = static_cast<std::uint32_t>(axis.weights.size());
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = triangle((static_cast<float>(i) - shifted) / sratio);
      axis.weights.push_back(w);
      sum += w;
    }
    const std::size_t begin = axis.offset[o];
    for (std::size_t k = begin; k < axis.weights.size(); ++k) {
      // Dividing by the sum keeps a flat colour unchanged, also at the edges where part of the
      // kernel is cut off. The zero test avoids a division that would give NaN.
      axis.weights[k] = sum != 0.0f ? axis.weights[k] / sum : 0.0f;
    }
    axis.count[o] = static_cast<std::uint32_t>(right - left);
  }
  return axis;
}

// Rounds halves away from zero and saturates, so 99.5 gives 100 and 255.6 gives 255. The negated
// comparison also sends NaN to 0, since converting NaN to an integer is undefined.
std::uint8_t to_byte(float v) {
  const float r = std::round(v);
  if (!(r > 0.0f)) return 0;
  if (r > 255.0f) return 255;
  return static_cast<std::uint8_t>(r);
}

}  // namespace

namespace OcrUtils {

OcrResultOr<cv::Mat> make_padding(const cv::Mat& image, std::uint32_t padding) {
  return guard_cv([&] {
    // Cloned so that the result never shares pixels with the caller's image, just as in the padded
    // case.
    if (padding == 0) return image.clone();
    const int p = static_cast<int>(padding);
    cv::Mat padded(image.rows + 2 * p, image.cols + 2 * p, CV_8UC3, cv::Scalar(255, 255, 255));
    // The rectangle is a view into `padded`, so the copy writes straight into the white page. This
    // needs an 8-bit, three-channel image. A 100 by 60 image with padding 50 ends up centred on a
    // 200 by 160 page.
    image.copyTo(padded(cv::Rect(p, p, image.cols, image.rows)));
    return padded;
  });
}

OcrResultOr<cv::Mat> resize_triangle(const cv::Mat& image, std::uint32_t width, std::uint32_t height) {
  return guard_cv([&]() -> cv::Mat {
    const auto sw = static_cast<std::uint32_t>(image.cols);
    const auto sh = static_cast<std::uint32_t>(image.rows);
    cv::Mat out(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
    // Must come before `axis_weights`, which cannot work with a size of zero.
    if (width == 0 || height == 0 || sw == 0 || sh == 0) return out;
    // Vertical pass into floats, then the horizontal pass with rounding.
    const AxisWeights vy = axis_weights(sh, height);
    const AxisWeights hx = axis_weights(sw, width);
    // The intermediate image has the source width and the output height: going from 1000 by 800 to
    // 500 by 400 it holds 1000 by 400 pixels of three floats. Keeping floats here means values are
    // rounded only once, at the end.
    std::vector<float> mid(static_cast<std::size_t>(sw) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
      float* dst = mid.data() + static_cast<std::size_t>(y) * sw * 3;
      std::fill(dst, dst + static_cast<std::size_t>(sw) * 3, 0.0f);
      const float* w = vy.weights.data() + vy.offset[y];
      for (std::uint32_t k = 0; k < vy.count[y]; ++k) {
        const std::uint8_t* src = image.ptr<std::uint8_t>(static_cast<int>(vy.left[y] + k));
        const float wk = w[k];
        for (std::size_t i = 0; i < static_cast<std::size_t>(sw) * 3; ++i) {
          // Whole source rows are added one at a time, so the pixels are read in memory order. The
          // sum order affects the last float bits, so reordering these loops can change results.
          dst[i] += static_cast<float>(src[i]) * wk;
        }
      }
    }
    for (std::uint32_t y = 0; y < height; ++y) {
      const float* row = mid.data() + static_cast<std::size_t>(y) * sw * 3;
      std::uint8_t* dst = out.ptr<std::uint8_t>(static_cast<int>(y));
      for (std::uint32_t x = 0; x < width; ++x) {
        const float* w = hx.weights.data() + hx.offset[x];
        float r = 0.0f, g = 0.0f, b = 0.0f;
        for (std::uint32_t k = 0; k < hx.count[x]; ++k) {
          const float* px = row + static_cast<std::size_t>(hx.left[x] + k) * 3;
          r += px[0] * w[k];
          g += px[1] * w[k];
          b += px[2] * w[k];
        }
        dst[x * 3 + 0] = to_byte(r);
        dst[x * 3 + 1] = to_byte(g);
        dst[x * 3 + 2] = to_byte(b);
      }
    }
    return out;
  });
}

// Computes (value - mean) * scale for each channel, written as value * scale - mean * scale: with
// mean 100 and scale 0.5, a pixel of 200 gives 100 - 50 = 50.
std::vector<float> substract_mean_normalize(const cv::Mat& image, const std::array<float, 3>& means,
                                            const std::array<float, 3>& scales) {
  const std::size_t plane = static_cast<std::size_t>(image.rows) * static_cast<std::size_t>(image.cols);
  std::vector<float> tensor(plane * 3);
  std::array<float, 3> offsets{};
  for (int c = 0; c < 3; ++c) offsets[c] = means[c] * scales[c];
  std::size_t i = 0;
  for (int y = 0; y < image.rows; ++y) {
    const std::uint8_t* row = image.ptr<std::uint8_t>(y);
    for (int x = 0; x < image.cols; ++x, ++i) {
      for (int c = 0; c < 3; ++c) {
        // The product is rounded to float before the subtraction. A fused multiply-add would skip
        // that rounding and could change the last bits of the tensor.
        const float product = static_cast<float>(row[x * 3 + c]) * scales[c];
        // Interleaved pixels become separate channel planes. In an image 4 wide and 3 high a plane
        // has 12 values, so channel 1 of the pixel at x = 2, y = 1 (i = 6) lands at index 18.
        tensor[static_cast<std::size_t>(c) * plane + i] = product - offsets[c];
      }
    }
  }
  return tensor;
}

float calculate_mean_with_mask(std::span<const float> values, std::uint32_t width, std::uint32_t height,
                               const cv::Mat& mask) {
  // Without this check a mask of another size, or too few values, would make the loops read out of
  // bounds. Such input scores 0, as does a mask that selects nothing.
  if (width == 0 || height == 0 || mask.cols != static_cast<int>(width) || mask.rows != static_cast<int>(height) ||
      values.size() < static_cast<std::size_t>(width) * height)
    return 0.0f;
  float sum = 0.0f;
  std::uint32_t count = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* m = mask.ptr<std::uint8_t>(static_cast<int>(y));
    const float* v = values.data() + static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (m[x] != 0) {
        sum += v[x];
        ++count;
      }
    }
  }
  if (count == 0) return 0.0f;
  return sum / static_cast<float>(count);
}

namespace {

// Twice the signed area of the triangle o, a, b; the sign tells the turning direction and zero
// means the points are collinear. For (0,0), (1,0), (0,1) it is 1.
std::int64_t cross(const IntPoint& o, const IntPoint& a, const IntPoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Andrew's monotone chain; counter-clockwise in a y-down frame, no
// collinear points, starting at the smallest (x, y).
std::vector<IntPoint> convex_hull(std::span<const IntPoint> input) {
  std::vector<IntPoint> pts(input.begin(), input.end());
  std::sort(pts.begin(), pts.end(),
            [](const IntPoint& a, const IntPoint& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  // Equal points must go first, as the size test below relies on counting distinct points.
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return pts;
  std::vector<IntPoint> hull(2 * pts.size());
  std::size_t k = 0;
  for (const auto& p : pts) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  // Builds the other chain from right to left. `t` protects the finished first chain: its last
  // point is shared by both and must not be popped. Collinear input such as (0,0), (1,1), (2,2)
  // ends with just its two end points.
  for (std::size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
    const auto& p = pts[i - 1];
    while (k >= t && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
    hull[k++] = p;
  }
  // The second chain closes on the starting point again, so that last entry is dropped.
  hull.resize(k - 1);
  return hull;
}

// Snaps a value lying within rounding noise of an integer onto it, so that
// floor and ceil below do not move a corner by a whole pixel.
double snap(double v) {
  const double r = std::round(v);
  // For example, 12.0000000003 becomes 12, where `ceil` would otherwise give 13, while 12.4 is
  // returned unchanged.
  return std::fabs(v - r) < 1e-6 ? r : v;
}

}  // namespace

// A smallest enclosing rectangle has one side along a hull edge, so it is enough to try each edge
// and measure the hull along and across it. The result is in the order top-left, top-right,
// bottom-right, bottom-left; empty input gives four zero points.
std::array<IntPoint, 4> min_area_rect(std::span<const IntPoint> points) {
  if (points.empty()) return {};
  const std::vector<IntPoint> hull = convex_hull(points);
  if (hull.size() == 1) return {hull[0], hull[0], hull[0], hull[0]};
  // A segment has no area, so its rectangle is flat: the hull starts at the smallest x, which
  // makes `hull[0]` both left corners and `hull[1]` both right ones.
  if (hull.size() == 2) return {hull[0], hull[1], hull[1], hull[0]};

  double best_area = std::numeric_limits<double>::infinity();
  std::array<double, 8> best{};  // four corners, x then y
  const std::size_t n = hull.size();
  for (std::size_t i = 0; i < n; ++i) {
    const IntPoint& a = hull[i];
    const IntPoint& b = hull[(i + 1) % n];
    const double dx = static_cast<double>(b.x - a.x);
    const double dy = static_cast<double>(b.y - a.y);
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len == 0.0) continue;
    const double ux = dx / len, uy = dy / len;  // along the edge
    const double nx = -uy, ny = ux;             // across it
    double umin = std::numeric_limits<double>::infinity(), umax = -umin;
    double vmin = umin, vmax = -umin;
    for (const IntPoint& p : hull) {
      const double px = static_cast<double>(p.x - a.x), py = static_cast<double>(p.y - a.y);
      const double u = px * ux + py * uy;
      const double v = px * nx + py * ny;
      umin = std::min(umin, u);
      umax = std::max(umax, u);
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
    const double area = (umax - umin) * (vmax - vmin);
    // Strictly smaller, so among edges with equal areas the first one in hull order wins.
    if (area < best_area) {
      best_area = area;
      const double ax = static_cast<double>(a.x), ay = static_cast<double>(a.y);
      const double us[4] = {umin, umax, umax, umin};
      const double vs[4] = {vmin, vmin, vmax, vmax};
      for (int c = 0; c < 4; ++c) {
        // Goes back from edge coordinates to pixels, starting at `a`: with a = (10,20), an edge
        // along x, u = 30 and v = 5, the corner is (40,25).
        best[c * 2] = ax + us[c] * ux + vs[c] * nx;
        best[c * 2 + 1] = ay + us[c] * uy + vs[c] * ny;
      }
    }
  }
  // Name the corners as the mini box does (x ascending, ties kept in order;
  // the strictly smaller y of each pair is the top one, the second on a tie),
  // then round each outward by its name: left x and top y down, right x and
  // bottom y up.
  std::array<std::array<double, 2>, 4> c{};
  // Snapping has to precede the sort: in an upright rectangle the two left corners could otherwise
  // differ in x by noise alone, and that noise would decide their order.
  for (int k = 0; k < 4; ++k) c[k] = {snap(best[k * 2]), snap(best[k * 2 + 1])};
  std::stable_sort(c.begin(), c.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  const bool left_first_on_top = c[0][1] < c[1][1];
  const bool right_first_on_top = c[2][1] < c[3][1];
  const auto& tl = left_first_on_top ? c[0] : c[1];
  const auto& bl = left_first_on_top ? c[1] : c[0];
  const auto& tr = right_first_on_top ? c[2] : c[3];
  const auto& br = right_first_on_top ? c[3] : c[2];
  auto down = [](double v) { return static_cast<std::int64_t>(std::floor(v)); };
  auto up = [](double v) { return static_cast<std::int64_t>(std::ceil(v)); };
  // Rounding outward keeps the region from shrinking: a top-left of (10.3, 20.7) becomes (10, 20)
  // and a bottom-right of (50.2, 60.1) becomes (51, 61).
  return {IntPoint{down(tl[0]), down(tl[1])}, IntPoint{up(tr[0]), down(tr[1])}, IntPoint{up(br[0]), up(br[1])},
          IntPoint{down(bl[0]), up(bl[1])}};
}

// Straightens one quadrilateral into an upright line image. `corners` needs at least four entries,
// in the order of `TextBox`; the caller checks the count.
OcrResultOr<cv::Mat> get_rotate_crop_image(const cv::Mat& page, std::span<const Point> corners) {
  return guard_cv([&]() -> cv::Mat {
    std::uint32_t min_x = corners[0].x, max_x = corners[0].x, min_y = corners[0].y, max_y = corners[0].y;
    for (std::size_t i = 0; i < 4; ++i) {
      min_x = std::min(min_x, corners[i].x);
      max_x = std::max(max_x, corners[i].x);
      min_y = std::min(min_y, corners[i].y);
      max_y = std::max(max_y, corners[i].y);
    }
    const auto page_w = static_cast<std::uint32_t>(page.cols);
    const auto page_h = static_cast<std::uint32_t>(page.rows);
    // Limiting the origin to the page first means the unsigned `page_w - x0` cannot wrap. On a
    // page 100 wide, corners from 90 to 120 give x0 = 90 and cw = 10; a box starting beyond the
    // page gives cw = 0 and takes the blank path.
    const std::uint32_t x0 = std::min(min_x, page_w);
    const std::uint32_t y0 = std::min(min_y, page_h);
    const std::uint32_t cw = std::min(page_w - x0, max_x - min_x);
    const std::uint32_t ch = std::min(page_h - y0, max_y - min_y);

    std::array<cv::Point2f, 4> src{};
    for (std::size_t i = 0; i < 4; ++i) {
      // Relative to the bounding box, which is also the origin of the crop: whenever the crop is
      // not empty, `x0` equals `min_x` and `y0` equals `min_y`.
      src[i] = cv::Point2f(static_cast<float>(static_cast<std::int64_t>(corners[i].x) - min_x),
                           static_cast<float>(static_cast<std::int64_t>(corners[i].y) - min_y));
    }
    auto side = [&](std::size_t a, std::size_t b) {
      // Squared in 64 bits: a 32-bit square would overflow for sides above 46340.
      const std::int64_t dx = static_cast<std::int64_t>(corners[b].x) - static_cast<std::int64_t>(corners[a].x);
      const std::int64_t dy = static_cast<std::int64_t>(corners[b].y) - static_cast<std::int64_t>(corners[a].y);
      const float sum = static_cast<float>(dx * dx) + static_cast<float>(dy * dy);
      // The fraction is cut off, so a side spanning 10 by 3 pixels (about 10.44) counts as 10.
      return static_cast<std::uint32_t>(std::sqrt(sum));
    };
    // The output size comes from the top and left sides alone; the transform stretches or squeezes
    // the other two to match.
    const std::uint32_t w = side(0, 1);
    const std::uint32_t h = side(0, 3);
    const cv::Scalar white(255, 255, 255);
    cv::Mat line;
    if (w == 0 || h == 0 || cw == 0 || ch == 0) {
      // No transform exists (or nothing to sample): the line is blank.
      line = cv::Mat(static_cast<int>(std::max(h, 1u)), static_cast<int>(std::max(w, 1u)), CV_8UC3, white);
    } else {
      // Despite its name this is a view on the page without copied pixels. The warp writes into a
      // new buffer, so the returned line does not depend on the page.
      const cv::Mat copy =
          page(cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(cw), static_cast<int>(ch)));
      const float fw = static_cast<float>(w), fh = static_cast<float>(h);
      // Same corner order as `src`, since the transform pairs the points by index.
      const std::array<cv::Point2f, 4> dst{cv::Point2f(0, 0), cv::Point2f(fw, 0), cv::Point2f(fw, fh),
                                           cv::Point2f(0, fh)};
      const cv::Mat transform = cv::getPerspectiveTransform(src.data(), dst.data());
      // Samples that fall outside the crop, such as parts of a box beyond the page edge, come out
      // white.
      cv::warpPerspective(copy, line, transform, cv::Size(static_cast<int>(w), static_cast<int>(h)), cv::INTER_NEAREST,
                          cv::BORDER_CONSTANT, white);
    }
    // A line at least one and a half times as tall as wide is taken as vertical and laid on its
    // side. The integer division rounds the limit down: for w = 101 it is 151, not 151.5.
    if (h >= (3 * w) / 2) {
      cv::Mat turned;
      cv::rotate(line, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
      return turned;
    }
    return line;
  });
}

// Gives exactly one image per box in the same order, which `detect` relies on when it pairs lines,
// angles and boxes by index. The first failure discards the images made so far.
OcrResultOr<std::vector<cv::Mat>> get_part_images(const cv::Mat& page, const std::vector<TextBox>& boxes) {
  std::vector<cv::Mat> images;
  images.reserve(boxes.size());
  for (const TextBox& box : boxes) {
    if (box.points.size() < 4) return ocr_fail(OcrError::model("text box has fewer than four corners"));
    auto image = get_rotate_crop_image(page, box.points);
    if (!image) return std::unexpected(image.error());
    images.push_back(std::move(*image));
  }
  return images;
}

// Works in place by swapping each pixel with its point-mirrored partner, so any other `cv::Mat`
// sharing these pixels changes too. Pixels must be three bytes wide.
void mat_rotate_clock_wise_180(cv::Mat& image) {
  const int w = image.cols, h = image.rows;
  for (int y = 0; y < (h + 1) / 2; ++y) {
    const int oy = h - 1 - y;
    auto* top = image.ptr<cv::Vec3b>(y);
    auto* bottom = image.ptr<cv::Vec3b>(oy);
    // In an image of odd height the middle row is its own partner, so only half of it is walked; a
    // full pass would swap every pair back. With h = 3 and w = 4, row 0 swaps four pixels with row
    // 2 and row 1 swaps two within itself.
    const int limit = (y == oy) ? w / 2 : w;
    for (int x = 0; x < limit; ++x) std::swap(top[x], bottom[w - 1 - x]);
  }
}

}  // namespace OcrUtils
}  // namespace zorvin::ocr
