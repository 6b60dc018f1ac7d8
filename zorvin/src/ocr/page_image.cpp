// Page image reading and decoding; see page_image.h.
#include "ocr/page_image.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/core.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <orvek/text/text.h>

#include "util/files.h"

namespace zorvin::ocr {
namespace {

// The length test comes first because memcmp would otherwise read past the end of a short buffer;
// a file shorter than the signature simply does not match. The length compared is that of the
// string_view, so a magic containing a zero byte must be passed with an explicit length.
bool starts_with(std::span<const std::uint8_t> b, std::string_view magic, std::size_t at = 0) {
  if (b.size() < at + magic.size()) return false;
  return std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// These readers do no bounds check, so the caller must have tested the length first. Each byte is
// widened to 32 bits unsigned before the shift; a plain byte would be promoted to int, and a top
// byte of 0x80 or more would then land in the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint32_t le24(const std::uint8_t* p) { return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]; }
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[1] << 8) | p[0]); }

// TIFF: width and length tags of the first directory.
std::expected<void, std::string> probe_tiff(std::span<const std::uint8_t> b) {
  // An empty result means "no objection", not "size is valid": when the header is too short or the
  // tags are absent, the probe passes and the decoder has the last word.
  if (b.size() < 8) return {};
  const bool le = b[0] == 'I';
  auto u16 = [&](std::size_t at) { return le ? le16(&b[at]) : be16(&b[at]); };
  auto u32 = [&](std::size_t at) { return le ? le32(&b[at]) : be32(&b[at]); };
  const std::size_t ifd = u32(4);
  // The offset comes from the file, so the two-byte entry count must lie inside the buffer before
  // it is read.
  if (ifd + 2 > b.size()) return {};
  const std::size_t count = u16(ifd);
  std::uint64_t width = 0, height = 0;
  // Directory entries are 12 bytes each. The count is also file data, so the loop additionally
  // stops at the last entry that fits whole. With the directory at offset 8, entry 0 starts at 10
  // and its value field at 18.
  for (std::size_t i = 0; i < count && ifd + 2 + i * 12 + 12 <= b.size(); ++i) {
    const std::size_t e = ifd + 2 + i * 12;
    const std::uint16_t tag = u16(e), type = u16(e + 2);
    // Type 3 is a 16-bit value held in the first two bytes of the four-byte field. Reading 32 bits
    // in a big-endian file would shift 640 up to 640 * 65536 and refuse a normal image.
    const std::uint64_t value = type == 3 ? u16(e + 8) : u32(e + 8);
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  if (width == 0 || height == 0) return {};
  return codecs::check_size(width, height);
}

// PNM: "P<n>", then width and height as decimal fields (comments skipped).
std::expected<void, std::string> probe_pnm(std::span<const std::uint8_t> b) {
  if (b.size() > 1 && b[1] == '7') {  // PAM: WIDTH and HEIGHT lines
    // The search needs a terminated string for strtoull, so a bounded piece of the head is copied;
    // the raw buffer has no terminator.
    const std::string head(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 4096));
    std::uint64_t w = 0, h = 0;
    if (auto at = head.find("WIDTH "); at != std::string::npos) w = std::strtoull(head.c_str() + at + 6, nullptr, 10);
    if (auto at = head.find("HEIGHT "); at != std::string::npos) h = std::strtoull(head.c_str() + at + 7, nullptr, 10);
    return w && h ? codecs::check_size(w, h) : std::expected<void, std::string>{};
  }
  std::size_t i = 2;
  std::uint64_t fields[2] = {0, 0};
  for (int f = 0; f < 2; ++f) {
    // A comment is skipped up to its newline, which the next pass then consumes as whitespace. For
    // "P6 # scan\n640 480" the two fields become 640 and 480.
    while (i < b.size() && (std::isspace(b[i]) || b[i] == '#')) {
      if (b[i] == '#') {
        while (i < b.size() && b[i] != '\n') ++i;
      } else {
        ++i;
      }
    }
    // The cap stops a long run of digits from wrapping around to a small, acceptable number.
    // Values that reach it are far above the side limit in check_size, so they are still refused.
    while (i < b.size() && b[i] >= '0' && b[i] <= '9' && fields[f] < (1ull << 40))
      fields[f] = fields[f] * 10 + (b[i++] - '0');
  }
  return fields[0] && fields[1] ? codecs::check_size(fields[0], fields[1]) : std::expected<void, std::string>{};
}

// Radiance HDR: the resolution line after the blank line, e.g. "-Y 480 +X 640".
std::expected<void, std::string> probe_hdr(std::span<const std::uint8_t> b) {
  const std::string head(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 8192));
  // The header ends at the first empty line, and the resolution line follows directly after it.
  const std::size_t blank = head.find("\n\n");
  if (blank == std::string::npos) return {};
  char a[3] = {}, c[3] = {};
  unsigned long long first = 0, second = 0;
  // The width limit of 2 in each %2s matches the three-byte buffers with their terminator;
  // widening one requires widening the other.
  if (std::sscanf(head.c_str() + blank + 2, "%2s %llu %2s %llu", a, &first, c, &second) != 4) return {};
  // The axis named first comes with the first number. "-Y 480 +X 640" gives first = 480 and second
  // = 640, so the width is second; with X first the numbers are already in width, height order.
  return a[1] == 'Y' ? codecs::check_size(second, first) : codecs::check_size(first, second);
}

// OpenEXR: the "dataWindow" box2i attribute of the header.
std::expected<void, std::string> probe_exr(std::span<const std::uint8_t> b) {
  const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  // The length is explicit because the key contains zero bytes: 10 + 1 for the name, 5 + 1 for the
  // type, 17 in all.
  const std::string_view key("dataWindow\0box2i\0", 17);
  const std::size_t at = text.find(key);
  // After the 17 key bytes come a four-byte attribute size, which is skipped, and the 16 bytes of
  // the four corner values.
  if (at == std::string_view::npos || at + 17 + 4 + 16 > b.size()) return {};
  const std::uint8_t* box = &b[at + 17 + 4];
  const auto x0 = static_cast<std::int32_t>(le32(box)), y0 = static_cast<std::int32_t>(le32(box + 4));
  const auto x1 = static_cast<std::int32_t>(le32(box + 8)), y1 = static_cast<std::int32_t>(le32(box + 12));
  // Both corners are inclusive, hence the + 1: 0 to 639 is 640 wide. The corners are signed 32-bit
  // values, so the difference is taken in 64 bits, where it cannot overflow.
  const std::int64_t w = static_cast<std::int64_t>(x1) - x0 + 1, h = static_cast<std::int64_t>(y1) - y0 + 1;
  if (w <= 0 || h <= 0) return std::unexpected(std::string("OpenEXR: empty data window"));
  return codecs::check_size(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
}

// The stored size of the formats whose header is cheap to read, so that an
// oversized image is refused before OpenCV allocates it.
std::expected<void, std::string> probe_size(std::span<const std::uint8_t> b, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      // Width and height are the first two fields of the IHDR chunk: 8 signature bytes, 4 of chunk
      // length and 4 of chunk type put them at offsets 16 and 20.
      if (b.size() >= 24) return codecs::check_size(be32(b.data() + 16), be32(b.data() + 20));
      break;
    case ImageFormat::Bmp:
      if (b.size() >= 26) {
        const std::int32_t w = static_cast<std::int32_t>(le32(b.data() + 18));
        const std::int32_t h = static_cast<std::int32_t>(le32(b.data() + 22));
        // A negative height marks rows stored top-down, so only the magnitude counts. Widening
        // before abs matters, since the smallest 32-bit value has no positive counterpart in 32
        // bits.
        return codecs::check_size(static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(w))),
                                  static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(h))));
      }
      break;
    case ImageFormat::Jpeg: {
      // Starts behind the two-byte start-of-image marker and walks segment by segment until a
      // frame header gives the size.
      std::size_t i = 2;
      while (i + 9 < b.size()) {
        if (b[i] != 0xFF) {
          ++i;
          continue;
        }
        const std::uint8_t marker = b[i + 1];
        // A repeated 0xFF is fill, so only one byte is passed and the next may still begin a
        // marker. 0x01 and the restart markers 0xD0 to 0xD7 stand alone without a length field;
        // reading one would jump to a random place.
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
          i += marker == 0xFF ? 1 : 2;
          continue;
        }
        // Frame headers share the range 0xC0 to 0xCF with three other segments: 0xC4 (Huffman
        // tables), 0xC8 (reserved) and 0xCC (arithmetic coding). Their bytes must not be taken for
        // a size.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // After marker, length and one precision byte comes the height, then the width. FF C0 00
        // 11 08 01 E0 02 80 gives height 0x01E0 = 480 and width 0x0280 = 640.
        if (sof) return codecs::check_size(be16(b.data() + i + 7), be16(b.data() + i + 5));
        // The segment length counts its own two bytes but not the marker, hence the 2 added here.
        // It also guarantees that the loop advances, even for a length of 0.
        i += 2 + be16(b.data() + i + 2);
      }
      break;
    }
    case ImageFormat::WebP:
      if (b.size() >= 30) {
        // The chunk type at offset 12 selects the layout. The extended header stores each side
        // less one in 24 bits, so 639 means 640.
        if (starts_with(b, "VP8X", 12))
          return codecs::check_size(le24(b.data() + 24) + 1ull, le24(b.data() + 27) + 1ull);
        if (starts_with(b, "VP8L", 12) && b.size() >= 25) {
          // The lossless header packs both sides, each less one, into 14 bits apiece: the low 14
          // bits are the width, the next 14 the height.
          const std::uint32_t bits = le32(b.data() + 21);
          return codecs::check_size((bits & 0x3FFF) + 1ull, ((bits >> 14) & 0x3FFF) + 1ull);
        }
        // The lossy header stores the sides themselves; the top two bits of each field are a
        // scaling hint and are masked off.
        if (starts_with(b, "VP8 ", 12))
          return codecs::check_size(le16(b.data() + 26) & 0x3FFF, le16(b.data() + 28) & 0x3FFF);
      }
      break;
    case ImageFormat::Tiff:
      return probe_tiff(b);
    case ImageFormat::Pnm:
      return probe_pnm(b);
    case ImageFormat::Hdr:
      return probe_hdr(b);
    case ImageFormat::Exr:
      return probe_exr(b);
    default:
      break;
  }
  return {};
}

// Used only in the error message of decode_with_opencv, so it names just the formats that
// decode_image sends there.
const char* format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Pnm:
      return "PNM";
    case ImageFormat::Hdr:
      return "Radiance HDR";
    case ImageFormat::Exr:
      return "OpenEXR";
    default:
      return "image";
  }
}

// OpenCV decodes from memory to 8-bit BGR, EXIF orientation ignored.
std::expected<cv::Mat, std::string> decode_with_opencv(std::span<const std::uint8_t> bytes, ImageFormat format) {
  // Must stay ahead of imdecode, which allocates the full image from the header's size.
  if (auto size = probe_size(bytes, format); !size) return std::unexpected(size.error());
  try {
    // The Mat only wraps the caller's bytes without copying them; const_cast is needed because
    // this constructor takes a mutable pointer, while imdecode merely reads. The cast to int holds
    // for files from load_page_image, whose size limit is well below the int range.
    const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<std::uint8_t*>(bytes.data()));
    // Floating-point formats keep their depth here so that 0..1 maps onto
    // 0..255; OpenCV's own 8-bit conversion would not scale them.
    const bool floating = format == ImageFormat::Hdr || format == ImageFormat::Exr;
    const int flags = cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION | (floating ? cv::IMREAD_ANYDEPTH : 0);
    cv::Mat decoded = cv::imdecode(buffer, flags);
    // imdecode reports undecodable data by returning an empty Mat rather than by throwing, so this
    // case needs its own check beside the catch blocks.
    if (decoded.empty()) return std::unexpected(fmt::format("the {} data could not be decoded", format_name(format)));
    if (decoded.depth() == CV_32F || decoded.depth() == CV_64F) {
      cv::Mat bytes;
      // convertTo saturates: 0.5 becomes about 128, while values above 1.0 end at 255 and negative
      // ones at 0.
      decoded.convertTo(bytes, CV_8U, 255.0);
      decoded = bytes;
    } else if (decoded.depth() != CV_8U) {
      cv::Mat bytes;
      // 257 maps the 16-bit range exactly onto 8 bits, since 65535 / 257 = 255.
      decoded.convertTo(bytes, CV_8U, decoded.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
      decoded = bytes;
    }
    // Checked again on the real result, because the probe lets through headers in which it finds
    // no size.
    if (auto size =
            codecs::check_size(static_cast<std::uint64_t>(decoded.cols), static_cast<std::uint64_t>(decoded.rows));
        !size)
      return std::unexpected(size.error());
    cv::Mat rgb;
    cv::cvtColor(decoded, rgb, cv::COLOR_BGR2RGB);
    return rgb;
  } catch (const cv::Exception& e) {
    std::string text = e.what();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return std::unexpected(text);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

}  // namespace

// The one size rule for probes and decoders. A size of exactly kMaxImagePixels, such as 16384 x
// 8192, is accepted.
std::expected<void, std::string> codecs::check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return std::unexpected(fmt::format("image has an empty size {}x{}", width, height));
  // The side limits are tested before the product, so the multiplication sees at most 2^24 * 2^24
  // = 2^48 and cannot wrap in 64 bits.
  if (width > (1u << 24) || height > (1u << 24) || width * height > kMaxImagePixels)
    return std::unexpected(
        fmt::format("image size {}x{} is above the decoder limit of {} pixels", width, height, kMaxImagePixels));
  return {};
}

ImageFormat format_from_extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/scans.v2/page" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ImageFormat::Unknown;
  std::string ext = path.substr(dot + 1);
  // Lower-cases ASCII letters only, independent of the locale, so "PNG" and "png" match the same
  // table entry.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  static const std::pair<std::string_view, ImageFormat> table[] = {
      {"png", ImageFormat::Png},   {"jpg", ImageFormat::Jpeg},  {"jpeg", ImageFormat::Jpeg},
      {"jpe", ImageFormat::Jpeg},  {"jfif", ImageFormat::Jpeg}, {"gif", ImageFormat::Gif},
      {"bmp", ImageFormat::Bmp},   {"ico", ImageFormat::Ico},   {"tif", ImageFormat::Tiff},
      {"tiff", ImageFormat::Tiff}, {"webp", ImageFormat::WebP}, {"pbm", ImageFormat::Pnm},
      {"pgm", ImageFormat::Pnm},   {"ppm", ImageFormat::Pnm},   {"pnm", ImageFormat::Pnm},
      {"pam", ImageFormat::Pnm},   {"tga", ImageFormat::Tga},   {"dds", ImageFormat::Dds},
      {"hdr", ImageFormat::Hdr},   {"exr", ImageFormat::Exr},   {"ff", ImageFormat::Farbfeld},
      {"qoi", ImageFormat::Qoi},
  };
  for (const auto& [name, format] : table) {
    if (ext == name) return format;
  }
  return ImageFormat::Unknown;
}

ImageFormat format_from_bytes(std::span<const std::uint8_t> b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
  if (starts_with(b, "\xff\xd8\xff")) return ImageFormat::Jpeg;
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return ImageFormat::Gif;
  // RIFF is a container shared with other kinds of file, so the form type at offset 8 must match
  // too.
  if (starts_with(b, "RIFF") && starts_with(b, "WEBP", 8)) return ImageFormat::WebP;
  // The explicit length keeps the zero byte; from a plain literal the view would end after "MM"
  // and match far too much.
  if (starts_with(b, std::string_view("MM\0*", 4))) return ImageFormat::Tiff;
  if (b.size() >= 4 && b[0] == 'I' && b[1] == 'I' && b[2] == '*' && b[3] == 0) return ImageFormat::Tiff;
  if (starts_with(b, "BM")) return ImageFormat::Bmp;
  if (starts_with(b, std::string_view("\0\0\1\0", 4))) return ImageFormat::Ico;
  if (starts_with(b, "#?RADIANCE") || starts_with(b, "#?RGBE")) return ImageFormat::Hdr;
  if (starts_with(b, "\x76\x2f\x31\x01")) return ImageFormat::Exr;
  if (starts_with(b, "DDS ")) return ImageFormat::Dds;
  if (starts_with(b, "farbfeld")) return ImageFormat::Farbfeld;
  if (starts_with(b, "qoif")) return ImageFormat::Qoi;
  if (b.size() >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return ImageFormat::Pnm;
  return ImageFormat::Unknown;
}

std::expected<cv::Mat, std::string> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format) {
  switch (format) {
    // Refused before any decoder runs; it is reached when neither the leading bytes nor the
    // extension gave a format.
    case ImageFormat::Unknown:
      return std::unexpected(std::string("the image format could not be determined"));
    case ImageFormat::Gif:
      return codecs::decode_gif(bytes);
    case ImageFormat::Tga:
      return codecs::decode_tga(bytes);
    case ImageFormat::Qoi:
      return codecs::decode_qoi(bytes);
    case ImageFormat::Farbfeld:
      return codecs::decode_farbfeld(bytes);
    case ImageFormat::Ico:
      return codecs::decode_ico(bytes);
    case ImageFormat::Dds:
      return codecs::decode_dds(bytes);
    default:
      return decode_with_opencv(bytes, format);
  }
}

std::expected<cv::Mat, ImageError> load_page_image(const std::string& path) {
  using Stage = ImageError::Stage;
  // Only a fallback: the content wins below, so a JPEG named "page.png" is decoded as JPEG.
  const ImageFormat guessed = format_from_extension(path);
  auto file = files::open_regular(path);
  if (!file) {
    // A directory opens but cannot be read, so its format stays unknown.
    const Stage stage = file.error().os_code == EISDIR ? Stage::Format : Stage::Open;
    return std::unexpected(ImageError{stage, std::move(file.error().text)});
  }
  // The descriptor still belongs to `file`, which must stay alive until the last read.
  const int fd = file->get();

  std::vector<std::uint8_t> bytes;
  constexpr std::size_t kHead = 32;
  // Appends at most `limit` bytes and returns the number read, 0 at the end of the file, or errno.
  // The buffer is grown first and then cut back to what arrived, so its size always equals the
  // bytes read so far.
  auto read_some = [&](std::size_t limit) -> std::expected<std::size_t, int> {
    const std::size_t old = bytes.size();
    bytes.resize(old + limit);
    ssize_t n;
    do {
      // A read interrupted by a signal is repeated instead of failing the page.
      n = ::read(fd, bytes.data() + old, limit);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      bytes.resize(old);
      return std::unexpected(errno);
    }
    bytes.resize(old + static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  };
  // The leading bytes decide the format.
  while (bytes.size() < kHead) {
    auto n = read_some(kHead - bytes.size());
    if (!n) return std::unexpected(ImageError{Stage::Format, orvek::text::os_error_text(n.error())});
    if (*n == 0) break;
  }
  const ImageFormat sniffed = format_from_bytes(bytes);
  const ImageFormat format = sniffed != ImageFormat::Unknown ? sniffed : guessed;
  // A shorter buffer means the end of the file was already met. Otherwise reading continues at the
  // current file position, behind the head.
  if (bytes.size() == kHead) {
    while (true) {
      // Tested before each further read, so the buffer can exceed the limit by at most one 1 MiB
      // step before the file is refused.
      if (bytes.size() > kMaxImageFileBytes)
        return std::unexpected(
            ImageError{Stage::Decode, fmt::format("image file is larger than {} bytes", kMaxImageFileBytes)});
      auto n = read_some(1 << 20);
      if (!n) return std::unexpected(ImageError{Stage::Decode, orvek::text::os_error_text(n.error())});
      if (*n == 0) break;
    }
  }
  auto image = decode_image(bytes, format);
  if (!image) return std::unexpected(ImageError{Stage::Decode, std::move(image.error())});
  // The two expected types differ in their error type, so the Mat is moved out and wrapped anew.
  return std::move(*image);
}

}  // namespace zorvin::ocr
