// Page image reading: every listed format decodes to the same RGB pixels,
// and the three failure stages (open, format, decode) stay apart.
#include <cstring>

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ocr/page_image.h"
#include "ocr_fixture.h"

namespace zorvin::ocr {
namespace {

using testing::put_le16;
using testing::put_le32;
using testing::ScratchDir;
using testing::write_bytes;
using Bytes = std::vector<std::uint8_t>;

// A 3 x 2 RGB test picture with distinct colours.
cv::Mat sample_rgb() {
  cv::Mat m(2, 3, CV_8UC3);
  const cv::Vec3b px[6] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {200, 100, 50}};
  for (int i = 0; i < 6; ++i) m.at<cv::Vec3b>(i / 3, i % 3) = px[i];
  return m;
}

Bytes encode(const std::string& ext) {
  cv::Mat bgr;
  // imencode takes BGR, so without the swap red and blue would change places in the files.
  cv::cvtColor(sample_rgb(), bgr, cv::COLOR_RGB2BGR);
  std::vector<int> params;
  if (ext == ".webp") params = {cv::IMWRITE_WEBP_QUALITY, 101};  // lossless
  Bytes out;
  EXPECT_TRUE(cv::imencode(ext, bgr, out, params)) << ext;
  return out;
}

void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

Bytes farbfeld() {
  Bytes b{'f', 'a', 'r', 'b', 'f', 'e', 'l', 'd'};
  put_be32(b, 3);
  put_be32(b, 2);
  const cv::Mat m = sample_rgb();
  for (int i = 0; i < 6; ++i) {
    const cv::Vec3b p = m.at<cv::Vec3b>(i / 3, i % 3);
    for (int c = 0; c < 3; ++c) {
      // Channels are 16 bits wide; doubling the byte scales it by 257, so 200 becomes 0xC8C8 =
      // 51400 and reduces to 200 again.
      b.push_back(p[c]);
      b.push_back(p[c]);
    }
    b.push_back(0xFF);
    b.push_back(0xFF);
  }
  return b;
}

Bytes qoi() {  // every pixel as a QOI_OP_RGB chunk
  Bytes b{'q', 'o', 'i', 'f'};
  put_be32(b, 3);
  put_be32(b, 2);
  b.push_back(3);
  b.push_back(0);
  const cv::Mat m = sample_rgb();
  for (int i = 0; i < 6; ++i) {
    const cv::Vec3b p = m.at<cv::Vec3b>(i / 3, i % 3);
    b.insert(b.end(), {0xFE, p[0], p[1], p[2]});
  }
  b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return b;
}

Bytes tga(bool rle) {  // 24-bit, bottom-up rows
  // Type 2 is plain true colour and 10 the run-length form; the nine zero bytes after it are the
  // colour map fields and the origin.
  Bytes b{0, 0, static_cast<std::uint8_t>(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  put_le16(b, 3);
  put_le16(b, 2);
  b.push_back(24);
  // Bit 5 of the descriptor is clear, which puts the first stored row at the bottom; the loop
  // therefore starts at y = 1.
  b.push_back(0);
  const cv::Mat m = sample_rgb();
  for (int y = 1; y >= 0; --y) {
    if (rle) b.push_back(2);  // raw packet of three pixels
    for (int x = 0; x < 3; ++x) {
      const cv::Vec3b p = m.at<cv::Vec3b>(y, x);
      b.insert(b.end(), {p[2], p[1], p[0]});
    }
  }
  return b;
}

Bytes ico_with_png() {
  const Bytes png = encode(".png");
  // Directory header (type 1, one image), then the entry: 3 x 2, no palette, one plane, 32 bits.
  Bytes b{0, 0, 1, 0, 1, 0, 3, 2, 0, 0, 1, 0, 32, 0};
  put_le32(b, static_cast<std::uint32_t>(png.size()));
  // Image data starts after the 6-byte header and one 16-byte entry.
  put_le32(b, 22);
  b.insert(b.end(), png.begin(), png.end());
  return b;
}

Bytes dds_rgb() {  // uncompressed 32-bit BGRA
  Bytes b{'D', 'D', 'S', ' '};
  put_le32(b, 124);
  // 0x1 | 0x2 | 0x4 | 0x8 | 0x1000: caps, height, width, pitch and pixel format are declared
  // valid.
  put_le32(b, 0x100F);
  put_le32(b, 2);  // height
  put_le32(b, 3);  // width
  put_le32(b, 12);
  // Depth, mipmap count and 11 reserved words.
  for (int i = 0; i < 13; ++i) put_le32(b, 0);
  put_le32(b, 32);
  put_le32(b, 0x41);  // RGB | alpha pixels
  put_le32(b, 0);
  put_le32(b, 32);
  // Masks in the order red, green, blue, alpha; red in bits 16 to 23 of a little-endian word makes
  // the byte order B, G, R, A.
  put_le32(b, 0x00FF0000);
  put_le32(b, 0x0000FF00);
  put_le32(b, 0x000000FF);
  put_le32(b, 0xFF000000);
  for (int i = 0; i < 5; ++i) put_le32(b, 0);
  const cv::Mat m = sample_rgb();
  for (int i = 0; i < 6; ++i) {
    const cv::Vec3b p = m.at<cv::Vec3b>(i / 3, i % 3);
    b.insert(b.end(), {p[2], p[1], p[0], 0xFF});
  }
  return b;
}

Bytes ico_with_bitmap() {  // the DIB of a 24-bit BMP, height doubled for the mask
  const Bytes bmp = encode(".bmp");
  // An icon stores the bitmap without its 14-byte file header, so `dib` begins at the info header.
  Bytes dib(bmp.begin() + 14, bmp.end());
  const std::int32_t doubled = 4;
  // biHeight lies 8 bytes into the info header and counts the two colour rows plus the two mask
  // rows.
  std::memcpy(&dib[8], &doubled, 4);
  dib.insert(dib.end(), 8, 0);  // AND mask: two rows of four bytes
  Bytes b{0, 0, 1, 0, 1, 0, 3, 2, 0, 0, 1, 0, 24, 0};
  put_le32(b, static_cast<std::uint32_t>(dib.size()));
  put_le32(b, 22);
  b.insert(b.end(), dib.begin(), dib.end());
  return b;
}

Bytes dds_dxt1() {  // one 4 x 4 block: red, with the top-left pixel blue
  Bytes b{'D', 'D', 'S', ' '};
  put_le32(b, 124);
  // As in dds_rgb(), but 0x80000 replaces the pitch flag: the size field after the width then
  // gives the bytes of the whole image, 8 for one block.
  put_le32(b, 0x81007);
  put_le32(b, 4);
  put_le32(b, 4);
  put_le32(b, 8);
  for (int i = 0; i < 13; ++i) put_le32(b, 0);
  put_le32(b, 32);
  put_le32(b, 0x4);  // compressed
  b.insert(b.end(), {'D', 'X', 'T', '1'});
  // Bit count and four masks, unused with a compressed format, then five caps and reserved words.
  for (int i = 0; i < 10; ++i) put_le32(b, 0);
  put_le16(b, 0xF800);  // colour 0: red
  put_le16(b, 0x001F);  // colour 1: blue
  // Each pixel has a two-bit index, the first pixel in the lowest bits.
  put_le32(b, 1);       // pixel 0 uses colour 1, the rest colour 0
  return b;
}

Bytes gif(const std::string& path) {
  int error = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &error);
  EXPECT_NE(g, nullptr);
  const cv::Mat m = sample_rgb();
  GifColorType colors[8] = {};
  for (int i = 0; i < 6; ++i) {
    const cv::Vec3b p = m.at<cv::Vec3b>(i / 3, i % 3);
    colors[i] = {p[0], p[1], p[2]};
  }
  // giflib accepts only powers of two as map sizes, so the six colours sit in a map of eight.
  ColorMapObject* map = GifMakeMapObject(8, colors);
  EGifPutScreenDesc(g, 3, 2, 8, 0, map);
  EGifPutImageDesc(g, 0, 0, 3, 2, false, nullptr);
  for (int y = 0; y < 2; ++y) {
    // Row 1 holds the indices 3, 4 and 5, which match the order the colours were filled in.
    GifPixelType row[3] = {static_cast<GifPixelType>(y * 3), static_cast<GifPixelType>(y * 3 + 1),
                           static_cast<GifPixelType>(y * 3 + 2)};
    EGifPutLine(g, row, 3);
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  const std::string bytes = orvek::testkit::read_file(path);
  return Bytes(bytes.begin(), bytes.end());
}

TEST(PageImage, EveryFormatDecodesToTheSameRgbPixels) {
  ScratchDir dir;
  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> cases{{"a.png", encode(".png")},
                          {"a.bmp", encode(".bmp")},
                          {"a.tiff", encode(".tiff")},
                          {"a.webp", encode(".webp")},
                          {"a.ppm", encode(".ppm")},
                          {"a.ff", farbfeld()},
                          {"a.qoi", qoi()},
                          {"a.tga", tga(false)},
                          {"b.tga", tga(true)},
                          {"a.ico", ico_with_png()},
                          {"b.ico", ico_with_bitmap()},
                          {"a.dds", dds_rgb()},
                          {"a.gif", gif(dir.file("g.gif"))}};
  for (const Case& c : cases) {
    write_bytes(dir.file(c.name), c.bytes);
    auto image = load_page_image(dir.file(c.name));
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().text;
    ASSERT_EQ(image->type(), CV_8UC3) << c.name;
    // NORM_INF is the largest difference in one channel of one pixel; zero means the images are
    // equal.
    EXPECT_EQ(cv::norm(*image, sample_rgb(), cv::NORM_INF), 0.0) << c.name;
  }
  write_bytes(dir.file("c.dds"), dds_dxt1());
  auto dxt = load_page_image(dir.file("c.dds"));
  ASSERT_TRUE(dxt.has_value()) << dxt.error().text;
  EXPECT_EQ(dxt->at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(dxt->at<cv::Vec3b>(3, 3), cv::Vec3b(255, 0, 0));
  // JPEG is lossy: close, not equal.
  cv::Mat big;
  cv::resize(sample_rgb(), big, cv::Size(48, 32), 0, 0, cv::INTER_NEAREST);
  cv::Mat bgr;
  cv::cvtColor(big, bgr, cv::COLOR_RGB2BGR);
  Bytes jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 100}));
  write_bytes(dir.file("a.jpg"), jpeg);
  auto image = load_page_image(dir.file("a.jpg"));
  ASSERT_TRUE(image.has_value());
  // Enlarging by 16 turns each pixel into a 16 x 16 patch; row 20, column 40 lies inside the one
  // for source (1, 2), away from its edges.
  EXPECT_LT(cv::norm(image->at<cv::Vec3b>(20, 40), big.at<cv::Vec3b>(20, 40), cv::NORM_INF), 12.0);
}

TEST(PageImage, FloatingPointFormatsMapZeroToOneOntoBytes) {
  ScratchDir dir;
  cv::Mat rgb(2, 3, CV_32FC3, cv::Scalar(1.0, 0.5, 0.0));
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  for (const char* ext : {".exr", ".hdr"}) {
    Bytes bytes;
    ASSERT_TRUE(cv::imencode(ext, bgr, bytes)) << ext;
    write_bytes(dir.file(std::string("f") + ext), bytes);
    auto image = load_page_image(dir.file(std::string("f") + ext));
    ASSERT_TRUE(image.has_value()) << ext << ": " << image.error().text;
    const cv::Vec3b px = image->at<cv::Vec3b>(1, 2);
    EXPECT_EQ(px[0], 255) << ext;
    // 0.5 * 255 = 127.5, so either rounding passes.
    EXPECT_NEAR(px[1], 128, 1) << ext;
    EXPECT_EQ(px[2], 0) << ext;
  }
}

TEST(PageImage, LeadingBytesOverrideTheExtension) {
  ScratchDir dir;
  write_bytes(dir.file("named.jpg"), encode(".png"));
  auto image = load_page_image(dir.file("named.jpg"));
  ASSERT_TRUE(image.has_value()) << image.error().text;
  EXPECT_EQ(image->cols, 3);
}

TEST(PageImage, FailuresKeepOpenFormatAndDecodeApart) {
  ScratchDir dir;
  using Stage = ImageError::Stage;
  auto missing = load_page_image(dir.file("missing.png"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().stage, Stage::Open);
  EXPECT_NE(missing.error().text.find("No such file"), std::string::npos);

  std::filesystem::create_directory(dir.file("folder.png"));
  auto folder = load_page_image(dir.file("folder.png"));
  ASSERT_FALSE(folder.has_value());
  // A folder is not an Open failure: the path exists, and the error is expected one stage later.
  EXPECT_EQ(folder.error().stage, Stage::Format);

  write_bytes(dir.file("text.png"), Bytes{'h', 'e', 'l', 'l', 'o'});
  write_bytes(dir.file("text.dat"), Bytes{'h', 'e', 'l', 'l', 'o'});
  Bytes truncated = encode(".png");
  truncated.resize(truncated.size() / 2);
  write_bytes(dir.file("truncated.png"), truncated);
  Bytes huge = encode(".png");  // IHDR claims 100000 x 100000
  // Width is at byte 16, after the 8-byte signature and the chunk's length and type; height
  // follows. 0x000186A0 = 100000.
  huge[16] = 0;
  huge[17] = 1;
  huge[18] = 0x86;
  huge[19] = 0xA0;
  huge[20] = 0;
  huge[21] = 1;
  huge[22] = 0x86;
  huge[23] = 0xA0;
  write_bytes(dir.file("huge.png"), huge);
  Bytes huge_ff = farbfeld();
  huge_ff[8] = 0x7F;
  write_bytes(dir.file("huge.ff"), huge_ff);
  write_bytes(dir.file("empty.png"), {});
  const std::string pnm = "P6\n# big\n100000 100000\n255\n";
  write_bytes(dir.file("huge.ppm"), Bytes(pnm.begin(), pnm.end()));
  const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n";
  write_bytes(dir.file("huge.hdr"), Bytes(hdr.begin(), hdr.end()));
  Bytes tiff = encode(".tiff");  // ImageWidth of the first directory patched to 2^25 (a LONG)
  // The offsets below are put together from little-endian bytes, which 'I' stands for.
  ASSERT_EQ(tiff[0], 'I');
  // Bytes 4 to 7 hold the offset of the first directory; the cast keeps the top byte from shifting
  // into the sign of an int.
  const std::size_t ifd = tiff[4] | (tiff[5] << 8) | (tiff[6] << 16) | (static_cast<std::size_t>(tiff[7]) << 24);
  const std::size_t entries = tiff[ifd] | (tiff[ifd + 1] << 8);
  for (std::size_t i = 0; i < entries; ++i) {
    // Two bytes of entry count, then 12 bytes per entry.
    const std::size_t e = ifd + 2 + i * 12;
    // Tag 256 in little-endian order.
    if (tiff[e] == 0 && tiff[e + 1] == 1) {
      // Tag, type 4, count 1, value 0x02000000; the whole entry is replaced because a 16-bit width
      // would have another type and no room for the value.
      const Bytes entry{0, 1, 4, 0, 1, 0, 0, 0, 0, 0, 0, 2};
      std::copy(entry.begin(), entry.end(), tiff.begin() + static_cast<std::ptrdiff_t>(e));
    }
  }
  write_bytes(dir.file("huge.tiff"), tiff);
  for (const char* name : {"text.png", "text.dat", "truncated.png", "huge.png", "huge.ff", "empty.png", "huge.ppm",
                           "huge.hdr", "huge.tiff"}) {
    auto image = load_page_image(dir.file(name));
    ASSERT_FALSE(image.has_value()) << name;
    EXPECT_EQ(image.error().stage, Stage::Decode) << name;
    EXPECT_FALSE(image.error().text.empty()) << name;
  }
  for (const char* name : {"huge.png", "huge.ppm", "huge.hdr", "huge.tiff"}) {
    // These must fail on the size check and not on damaged or absent pixel data; the loop above
    // has made sure there is an error to read.
    EXPECT_NE(load_page_image(dir.file(name)).error().text.find("limit"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zorvin::ocr
