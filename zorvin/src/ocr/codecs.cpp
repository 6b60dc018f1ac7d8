// Decoders for the page image formats OpenCV does not read: GIF (giflib),
// and our own small readers for TGA, QOI, farbfeld, ICO and DDS (DXT1, DXT3,
// DXT5 and uncompressed 24/32-bit). Each gives CV_8UC3 RGB with alpha
// dropped. Tested by tests/ocr/page_image_test.cpp.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/core.h>
#include <orvek/text/text.h>

#include "ocr/page_image.h"

namespace zorvin::ocr::codecs {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Result = std::expected<cv::Mat, std::string>;

// Combines the bytes low byte first, so 34 12 reads as 0x1234. Working byte by byte puts no
// alignment demand on p, but the caller must have checked that both bytes exist.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened before its shift: left as a promoted int, a p[3] of 0x80 or more would be
  // shifted by 24 into the sign bit.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
// High byte first, the order in which QOI and farbfeld store their sizes.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string gif_error(int code) {
  // GifErrorString returns null for a code it does not know, hence the general text as a fallback.
  const char* text = GifErrorString(code);
  return fmt::format("GIF: {}", text != nullptr ? text : "damaged data");
}

// Gives a black RGB canvas for a decoder to fill, so pixels that a format leaves undrawn stay
// black. The size is checked in 64 bits before it is narrowed to int, and a failed allocation
// comes back as an error rather than an exception.
std::expected<cv::Mat, std::string> new_image(std::uint64_t w, std::uint64_t h) {
  if (auto ok = check_size(w, h); !ok) return std::unexpected(ok.error());
  try {
    return cv::Mat(static_cast<int>(h), static_cast<int>(w), CV_8UC3, cv::Scalar(0, 0, 0));
  } catch (const cv::Exception&) {
    return fail("out of memory");
  }
}

// Read position over bytes in memory. giflib keeps a pointer to it in UserData, so it must outlive
// the GifFileType opened on it.
struct GifReader {
  Bytes bytes;
  std::size_t at = 0;
};

// Input callback for giflib. It hands out at most what is left, so near the end it returns fewer
// bytes than asked, or 0, and giflib reports a read error. Because at never passes bytes.size(),
// the subtraction cannot wrap.
int gif_read(GifFileType* gif, GifByteType* out, int length) {
  auto* reader = static_cast<GifReader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), reader->bytes.size() - reader->at);
  std::memcpy(out, reader->bytes.data() + reader->at, n);
  reader->at += n;
  return static_cast<int>(n);
}

}  // namespace

Result decode_gif(Bytes bytes) {
  GifReader reader{bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, gif_read, &error);
  if (gif == nullptr) return fail(gif_error(error));
  // Closes the decoder on every return below. It runs only when the function ends, so the colour
  // maps owned by gif stay readable while the canvas is painted.
  struct Closer {
    GifFileType* gif;
    ~Closer() {
      int e = 0;
      DGifCloseFile(gif, &e);
    }
  } closer{gif};
  if (auto ok = check_size(static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                           static_cast<std::uint64_t>(std::max(gif->SHeight, 0)));
      !ok)
    return std::unexpected(ok.error());
  // Only the first frame is decoded, record by record: a whole-file read
  // would allocate every frame, and a frame may claim far more pixels than
  // the screen, so each frame's size is checked before its pixels are read.
  GraphicsControlBlock gcb{};
  // A zeroed block would name palette index 0 as transparent, and a file with no graphics control
  // extension would lose that colour.
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  std::vector<GifByteType> raster;
  bool have_frame = false;
  while (!have_frame) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return fail(gif_error(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) return fail(gif_error(gif->Error));
      // block[0] is the byte count and the data follows it. The extension comes before the image
      // it applies to, so the last one read before the first frame is the one in force.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) DGifExtensionToGCB(block[0], block + 1, &gcb);
      // The remaining sub-blocks have to be consumed, up to the null block, before the next record
      // type can be read.
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return fail(gif_error(gif->Error));
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) return fail(gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    if (desc.Width > 0 && desc.Height > 0) {  // an empty frame draws nothing
      if (auto ok = check_size(static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height)); !ok)
        return std::unexpected(ok.error());
    }
    const auto width = static_cast<std::size_t>(desc.Width);
    try {
      raster.assign(width * static_cast<std::size_t>(desc.Height), 0);
    } catch (const std::bad_alloc&) {
      return fail("out of memory");
    }
    // Decompresses the next row of the stream. The stream only runs forward, so y merely picks
    // where the row is stored and the calls must follow the file's row order.
    auto read_row = [&](int y) {
      return DGifGetLine(gif, raster.data() + static_cast<std::size_t>(y) * width, desc.Width);
    };
    if (raster.empty()) {
      // nothing to read
    } else if (desc.Interlace) {
      // Interlaced rows arrive in four passes. With a height of 10 the order is 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < desc.Height; y += kStep[pass])
          if (read_row(y) != GIF_OK) return fail(gif_error(gif->Error));
    } else {
      for (int y = 0; y < desc.Height; ++y)
        if (read_row(y) != GIF_OK) return fail(gif_error(gif->Error));
    }
    have_frame = true;
  }
  if (!have_frame) return fail("GIF: no image");
  auto canvas = new_image(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight));
  if (!canvas) return canvas;
  // A frame's own colour map takes precedence over the one shared by the whole file.
  const ColorMapObject* map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
  if (map == nullptr) return fail("GIF: no colour map");
  const GifImageDesc& d = gif->Image;
  for (int y = 0; y < d.Height; ++y) {
    const int cy = d.Top + y;
    // A frame is placed by its offset on the screen and may stick out of it; the parts outside are
    // clipped here and in the column loop.
    if (cy < 0 || cy >= canvas->rows) continue;
    auto* row = canvas->ptr<cv::Vec3b>(cy);
    for (int x = 0; x < d.Width; ++x) {
      const int cx = d.Left + x;
      if (cx < 0 || cx >= canvas->cols) continue;
      const int index = raster[static_cast<std::size_t>(y) * static_cast<std::size_t>(d.Width) + x];
      // Transparent pixels and indices beyond the colour map are skipped, which leaves the canvas
      // black there.
      if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
      const GifColorType& c = map->Colors[index];
      row[cx] = cv::Vec3b(c.Red, c.Green, c.Blue);
    }
  }
  return canvas;
}

// Collects the pixels in file order in a flat list and places them by the origin bits afterwards.
// That keeps packet decoding apart from orientation and lets a run cross the end of a row.
Result decode_tga(Bytes b) {
  if (b.size() < 18) return fail("TGA: header too short");
  const std::size_t id_length = b[0];
  const int cmap_type = b[1], type = b[2];
  const std::uint16_t cmap_first = le16(&b[3]), cmap_length = le16(&b[5]);
  const int cmap_bits = b[7];
  const std::uint16_t w = le16(&b[12]), h = le16(&b[14]);
  const int bpp = b[16], desc = b[17];
  // Types 9 to 11 are the run-length forms of 1 to 3, so 10 becomes base 2. Types 4 to 8 and 12
  // upwards land outside 1 to 3 and are refused.
  const bool rle = type >= 9;
  const int base = rle ? type - 8 : type;
  if (base < 1 || base > 3) return fail(fmt::format("TGA: unsupported image type {}", type));
  auto image = new_image(w, h);
  if (!image) return image;
  // The optional id field lies between the fixed header and the colour map, so it is skipped by
  // its length.
  std::size_t at = 18 + id_length;
  auto read_color = [&](const std::uint8_t* p, int bits) -> cv::Vec3b {
    switch (bits) {
      case 8:
        return {p[0], p[0], p[0]};
      case 15:
      case 16: {
        const std::uint16_t v = le16(p);
        // Stretches 5 bits to 8 with rounding: 31 gives 255 and 16 gives (4080 + 15) / 31 = 132.
        auto scale = [](int c) { return static_cast<std::uint8_t>((c * 255 + 15) / 31); };
        return {scale((v >> 10) & 31), scale((v >> 5) & 31), scale(v & 31)};
      }
      default:
        return {p[2], p[1], p[0]};  // BGR(A)
    }
  };
  std::vector<cv::Vec3b> palette;
  // The map is read even when the image is not colour-mapped, because the pixel data begins only
  // after it.
  if (cmap_type == 1) {
    const int entry = (cmap_bits + 7) / 8;
    if (entry < 2 || entry > 4) return fail("TGA: unsupported colour map entry size");
    if (at + static_cast<std::size_t>(cmap_length) * entry > b.size()) return fail("TGA: truncated colour map");
    for (std::size_t i = 0; i < cmap_length; ++i) palette.push_back(read_color(&b[at + i * entry], cmap_bits));
    at += static_cast<std::size_t>(cmap_length) * entry;
  }
  if (base == 1 && (palette.empty() || bpp != 8)) return fail("TGA: colour-mapped image without a usable map");
  if (base == 3 && bpp != 8) return fail("TGA: unsupported grey depth");
  if (base == 2 && bpp != 15 && bpp != 16 && bpp != 24 && bpp != 32) return fail("TGA: unsupported depth");
  const std::size_t pixel_bytes = static_cast<std::size_t>((bpp + 7) / 8);
  auto pixel = [&](const std::uint8_t* p) -> std::expected<cv::Vec3b, std::string> {
    if (base == 1) {
      // Stored indices count from cmap_first: with a first entry of 16, the byte 18 means
      // palette[2]. A smaller byte wraps in the subtraction, so the next line tests for it
      // separately.
      const std::size_t index = static_cast<std::size_t>(p[0]) - cmap_first;
      if (p[0] < cmap_first || index >= palette.size()) return fail("TGA: colour index outside the map");
      return palette[index];
    }
    return read_color(p, base == 3 ? 8 : bpp);
  };
  const std::size_t total = static_cast<std::size_t>(w) * h;
  std::vector<cv::Vec3b> pixels;
  pixels.reserve(total);
  while (pixels.size() < total) {
    if (rle) {
      if (at >= b.size()) return fail("TGA: truncated data");
      const int header = b[at++];
      // The low seven bits hold the length minus one and the top bit the kind: 0x82 repeats the
      // next pixel three times, 0x02 is followed by three separate pixels.
      const std::size_t count = static_cast<std::size_t>(header & 0x7F) + 1;
      if (header & 0x80) {
        if (at + pixel_bytes > b.size()) return fail("TGA: truncated data");
        auto c = pixel(&b[at]);
        if (!c) return std::unexpected(c.error());
        at += pixel_bytes;
        // The bound on total cuts off a packet that claims more pixels than the image still needs.
        for (std::size_t i = 0; i < count && pixels.size() < total; ++i) pixels.push_back(*c);
      } else {
        for (std::size_t i = 0; i < count && pixels.size() < total; ++i) {
          if (at + pixel_bytes > b.size()) return fail("TGA: truncated data");
          auto c = pixel(&b[at]);
          if (!c) return std::unexpected(c.error());
          at += pixel_bytes;
          pixels.push_back(*c);
        }
      }
    } else {
      if (at + pixel_bytes > b.size()) return fail("TGA: truncated data");
      auto c = pixel(&b[at]);
      if (!c) return std::unexpected(c.error());
      at += pixel_bytes;
      pixels.push_back(*c);
    }
  }
  // Without bit 0x20 the first stored row is the bottom one: in an image three rows high, row 0
  // goes to y = 2. Bit 0x10 mirrors the columns likewise.
  const bool top_down = (desc & 0x20) != 0, right_left = (desc & 0x10) != 0;
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t x = i % w, y = i / w;
    const int ty = static_cast<int>(top_down ? y : h - 1 - y);
    const int tx = static_cast<int>(right_left ? w - 1 - x : x);
    image->at<cv::Vec3b>(ty, tx) = pixels[i];
  }
  return image;
}

// Keeps three pieces of state from pixel to pixel: the current colour px, the table of recently
// seen colours and the rest of a run. Alpha is tracked although it is not output, since it takes
// part in the table position.
Result decode_qoi(Bytes b) {
  if (b.size() < 14 + 8) return fail("QOI: data too short");
  const std::uint32_t w = be32(&b[4]), h = be32(&b[8]);
  auto image = new_image(w, h);
  if (!image) return image;
  std::array<std::array<std::uint8_t, 4>, 64> seen{};
  std::array<std::uint8_t, 4> px{0, 0, 0, 255};
  std::size_t at = 14;
  // The last 8 bytes are the end marker and not pixel data, so all reads stop before them.
  const std::size_t end = b.size() - 8;
  const std::size_t total = static_cast<std::size_t>(w) * h;
  std::size_t run = 0;
  // A newly allocated cv::Mat has no gaps between rows, so one pointer can run through the whole
  // image.
  auto* out = image->ptr<cv::Vec3b>(0);
  for (std::size_t i = 0; i < total; ++i) {
    if (run > 0) {
      --run;
    } else {
      if (at >= end) return fail("QOI: truncated data");
      const std::uint8_t tag = b[at++];
      // The two full-byte tags must be tested before the two-bit ones; their top bits are also 11,
      // and they would be taken for runs.
      if (tag == 0xFE) {
        if (at + 3 > end) return fail("QOI: truncated data");
        px = {b[at], b[at + 1], b[at + 2], px[3]};
        at += 3;
      } else if (tag == 0xFF) {
        if (at + 4 > end) return fail("QOI: truncated data");
        px = {b[at], b[at + 1], b[at + 2], b[at + 3]};
        at += 4;
      } else if ((tag >> 6) == 0) {
        px = seen[tag];
      } else if ((tag >> 6) == 1) {
        // Each difference is two bits with a bias of 2. Tag 0x79 holds 3, 2 and 1, so red rises by
        // 1, green stays and blue falls by 1. The cast makes results wrap modulo 256, as the
        // format requires.
        px[0] = static_cast<std::uint8_t>(px[0] + ((tag >> 4) & 3) - 2);
        px[1] = static_cast<std::uint8_t>(px[1] + ((tag >> 2) & 3) - 2);
        px[2] = static_cast<std::uint8_t>(px[2] + (tag & 3) - 2);
      } else if ((tag >> 6) == 2) {
        if (at >= end) return fail("QOI: truncated data");
        // Red and blue are coded relative to the green change. Tag 0xA5 gives dg = 5, and a next
        // byte of 0xA6 then gives red 5 - 8 + 10 = 7 and blue 5 - 8 + 6 = 3.
        const int dg = (tag & 0x3F) - 32;
        const std::uint8_t next = b[at++];
        px[0] = static_cast<std::uint8_t>(px[0] + dg - 8 + ((next >> 4) & 0xF));
        px[1] = static_cast<std::uint8_t>(px[1] + dg);
        px[2] = static_cast<std::uint8_t>(px[2] + dg - 8 + (next & 0xF));
      } else {
        // The stored length is one less than the run, and the current pixel is already its first,
        // so the value is just the number of repeats still to come.
        run = tag & 0x3F;
      }
      // The position must match the encoder's hash exactly, alpha included, or later index tags
      // would fetch wrong colours.
      seen[(px[0] * 3 + px[1] * 5 + px[2] * 7 + px[3] * 11) % 64] = px;
    }
    out[i] = cv::Vec3b(px[0], px[1], px[2]);
  }
  return image;
}

Result decode_farbfeld(Bytes b) {
  if (b.size() < 16) return fail("farbfeld: header too short");
  const std::uint32_t w = be32(&b[8]), h = be32(&b[12]);
  auto image = new_image(w, h);
  if (!image) return image;
  const std::size_t total = static_cast<std::size_t>(w) * h;
  // Each pixel takes 8 bytes, four 16-bit channels. The header length was checked above, so the
  // subtraction cannot wrap.
  if (b.size() - 16 < total * 8) return fail("farbfeld: truncated data");
  auto* out = image->ptr<cv::Vec3b>(0);
  for (std::size_t i = 0; i < total; ++i) {
    const std::uint8_t* p = &b[16 + i * 8];
    // Rounds 16 bits to 8, since 65535 = 255 * 257: 65535 gives 255 and 0x8080 gives 128.
    auto channel = [](const std::uint8_t* q) { return static_cast<std::uint8_t>(((q[0] << 8 | q[1]) + 128) / 257); };
    out[i] = cv::Vec3b(channel(p), channel(p + 2), channel(p + 4));
  }
  return image;
}

// Picks one directory entry and hands its data to decode_image, either as the PNG it is or as a
// BMP rebuilt in memory.
Result decode_ico(Bytes b) {
  if (b.size() < 6) return fail("ICO: header too short");
  const std::size_t count = le16(&b[4]);
  if (count == 0) return fail("ICO: no images");
  if (6 + count * 16 > b.size()) return fail("ICO: truncated directory");
  std::size_t best = 0;
  std::uint64_t best_key = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = &b[6 + i * 16];
    // A side is stored in one byte, where 0 stands for 256.
    const std::uint64_t w = e[0] == 0 ? 256 : e[0], h = e[1] == 0 ? 256 : e[1];
    // Area decides first and the bit count in the low 16 bits breaks ties, so 32x32 at 32 bits
    // beats 32x32 at 8 but loses to 48x48 at 8. With equal keys the earlier entry stays.
    const std::uint64_t key = (w * h) << 16 | le16(e + 6);
    if (key > best_key) {
      best_key = key;
      best = i;
    }
  }
  const std::uint8_t* e = &b[6 + best * 16];
  const std::size_t size = le32(e + 8), offset = le32(e + 12);
  // Testing offset first keeps the subtraction from wrapping, which an addition of the two would
  // not rule out on a 32-bit size_t.
  if (offset > b.size() || size > b.size() - offset) return fail("ICO: image data outside the file");
  const Bytes data = b.subspan(offset, size);
  if (format_from_bytes(data) == ImageFormat::Png) return decode_image(data, ImageFormat::Png);
  // A BMP without its file header, twice as high (colour rows, then the mask).
  if (data.size() < 40) return fail("ICO: truncated bitmap header");
  const std::uint32_t header = le32(&data[0]);
  if (header < 40 || header > data.size()) return fail("ICO: bad bitmap header");
  const std::uint16_t bits = le16(&data[14]);
  const std::uint32_t compression = le32(&data[16]);
  std::uint32_t colors = le32(&data[32]);
  // A count of 0 means a full palette, so 8 bits per pixel gives 256 entries. Above 8 bits no
  // palette is counted.
  if (bits <= 8 && colors == 0) colors = 1u << bits;
  if (bits > 8) colors = 0;
  // A 40-byte header with compression 3 is followed by three 4-byte channel masks; longer headers
  // hold the masks within themselves.
  std::uint32_t masks = (header == 40 && compression == 3) ? 12 : 0;
  std::vector<std::uint8_t> bmp(14 + data.size());
  const std::uint32_t file_size = static_cast<std::uint32_t>(bmp.size());
  // The pixels follow the file header, bitmap header, masks and palette. A 4-bit icon with a
  // 40-byte header has them at 14 + 40 + 0 + 16 * 4 = 118.
  const std::uint32_t pixels_at = 14 + header + masks + colors * 4;
  bmp[0] = 'B';
  bmp[1] = 'M';
  std::memcpy(&bmp[2], &file_size, 4);
  std::memcpy(&bmp[10], &pixels_at, 4);
  std::memcpy(&bmp[14], data.data(), data.size());
  // Halving leaves only the colour rows, so the mask rows are not read as picture. The value is
  // signed so that a negative, top-down height keeps its sign: -64 becomes -32.
  const std::int32_t height = static_cast<std::int32_t>(le32(&data[8])) / 2;
  std::memcpy(&bmp[14 + 8], &height, 4);
  auto image = decode_image(bmp, ImageFormat::Bmp);
  if (!image) return fail("ICO: " + image.error());
  return image;
}

namespace {

// Builds the four colours a block's 2-bit indices choose from, out of its two stored 5-6-5
// endpoints.
void dxt_colors(const std::uint8_t* block, bool four_color_always, std::array<cv::Vec3b, 4>& palette,
                std::array<bool, 4>& opaque) {
  const std::uint16_t c0 = le16(block), c1 = le16(block + 2);
  auto expand = [](std::uint16_t c) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, bl = c & 31;
    return cv::Vec3b(static_cast<std::uint8_t>((r * 255 + 15) / 31), static_cast<std::uint8_t>((g * 255 + 31) / 63),
                     static_cast<std::uint8_t>((bl * 255 + 15) / 31));
  };
  palette[0] = expand(c0);
  palette[1] = expand(c1);
  opaque = {true, true, true, true};
  // The order of the raw endpoints selects the mode: c0 > c1 gives two blends at one and two
  // thirds, so 255 and 0 yield 170 and 85. DXT3 and DXT5 use this mode whatever the order.
  if (c0 > c1 || four_color_always) {
    for (int k = 0; k < 3; ++k) {
      palette[2][k] = static_cast<std::uint8_t>((2 * palette[0][k] + palette[1][k]) / 3);
      palette[3][k] = static_cast<std::uint8_t>((palette[0][k] + 2 * palette[1][k]) / 3);
    }
  } else {
    // Otherwise there is a single midpoint, and index 3 means transparent, shown as black.
    for (int k = 0; k < 3; ++k) palette[2][k] = static_cast<std::uint8_t>((palette[0][k] + palette[1][k]) / 2);
    palette[3] = cv::Vec3b(0, 0, 0);
    opaque[3] = false;
  }
}

}  // namespace

Result decode_dds(Bytes b) {
  if (b.size() < 128) return fail("DDS: header too short");
  const std::uint32_t h = le32(&b[12]), w = le32(&b[16]);
  const std::uint32_t pf_flags = le32(&b[80]);
  const std::string fourcc(reinterpret_cast<const char*>(&b[84]), 4);
  auto image = new_image(w, h);
  if (!image) return image;
  const std::uint8_t* data = b.data() + 128;
  const std::size_t available = b.size() - 128;
  if (pf_flags & 0x4) {  // compressed
    std::size_t block_bytes;
    if (fourcc == "DXT1")
      block_bytes = 8;
    else if (fourcc == "DXT3" || fourcc == "DXT5")
      block_bytes = 16;
    else
      return fail("DDS: unsupported compression " + orvek::text::to_valid_utf8(fourcc));
    // Blocks cover 4x4 pixels and partly filled ones are stored whole, so a width of 5 takes two
    // blocks.
    const std::size_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    if (bw * bh * block_bytes > available) return fail("DDS: truncated data");
    for (std::size_t by = 0; by < bh; ++by) {
      for (std::size_t bx = 0; bx < bw; ++bx) {
        const std::uint8_t* block = data + (by * bw + bx) * block_bytes;
        // In the 16-byte formats the first 8 bytes hold alpha, which is not needed here.
        const std::uint8_t* color = block_bytes == 16 ? block + 8 : block;
        std::array<cv::Vec3b, 4> palette{};
        std::array<bool, 4> opaque{};
        dxt_colors(color, block_bytes == 16, palette, opaque);
        const std::uint32_t indices = le32(color + 4);
        for (std::size_t py = 0; py < 4; ++py) {
          for (std::size_t px = 0; px < 4; ++px) {
            const std::size_t x = bx * 4 + px, y = by * 4 + py;
            // Edge blocks reach past the image when a side is not a multiple of 4; those pixels
            // are dropped.
            if (x >= w || y >= h) continue;
            // Indices are packed row by row from the lowest bit: px = 1, py = 2 is pixel 9, found
            // at bit 18.
            const std::uint32_t idx = (indices >> (2 * (py * 4 + px))) & 3;
            image->at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x)) = palette[idx];
          }
        }
      }
    }
    return image;
  }
  const std::uint32_t bits = le32(&b[88]);
  if ((pf_flags & 0x40) == 0 || (bits != 24 && bits != 32)) return fail("DDS: unsupported pixel format");
  const std::uint32_t masks[3] = {le32(&b[92]), le32(&b[96]), le32(&b[100])};
  const std::size_t step = bits / 8;
  if (static_cast<std::size_t>(w) * h * step > available) return fail("DDS: truncated data");
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = data + (static_cast<std::size_t>(y) * w + x) * step;
      std::uint32_t v = 0;
      // Copies 3 or 4 bytes into a zeroed value, so the top byte stays 0 for 24-bit pixels on a
      // little-endian machine.
      std::memcpy(&v, p, step);
      cv::Vec3b out;
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t m = masks[c];
        // A channel without a mask becomes 0. It has to leave here, because __builtin_ctz(0) is
        // undefined and max would be a zero divisor.
        if (m == 0) {
          out[c] = 0;
          continue;
        }
        const int shift = __builtin_ctz(m);
        const std::uint32_t max = m >> shift;
        // Scales the field to 0..255 with rounding. For mask 0xF800 the shift is 11 and max is 31,
        // so a field of 16 gives 132.
        out[c] = static_cast<std::uint8_t>((((v & m) >> shift) * 255 + max / 2) / max);
      }
      image->at<cv::Vec3b>(static_cast<int>(y), static_cast<int>(x)) = out;
    }
  }
  return image;
}

}  // namespace zorvin::ocr::codecs
