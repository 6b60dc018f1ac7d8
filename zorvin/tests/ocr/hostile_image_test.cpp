// Page images and model files meant to stall or exhaust the service: names
// that are no regular files, a NUL inside a path, undecodable header bytes.
#include <sys/stat.h>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <orvek/text/text.h>

#include "ocr/page_image.h"
#include "ocr/service.h"
#include "ocr_fixture.h"
#include "process.h"

namespace zorvin::ocr {
namespace {

using testing::put_le16;
using testing::put_le32;
using testing::ScratchDir;
using testing::write_bytes;
using Bytes = std::vector<std::uint8_t>;
using Stage = ImageError::Stage;

// A compressed 4 x 4 DDS whose compression code is not text.
Bytes dds_with_code(std::array<std::uint8_t, 4> code) {
  Bytes b{'D', 'D', 'S', ' '};
  put_le32(b, 124);
  put_le32(b, 0x81007);
  put_le32(b, 4);
  put_le32(b, 4);
  put_le32(b, 8);
  for (int i = 0; i < 13; ++i) put_le32(b, 0);
  put_le32(b, 32);
  put_le32(b, 0x4);
  b.insert(b.end(), code.begin(), code.end());
  for (int i = 0; i < 10; ++i) put_le32(b, 0);
  b.resize(b.size() + 8, 0);
  return b;
}

TEST(HostileImages, NamesThatAreNoFilesAreRefusedAsUnopenable) {
  ScratchDir dir;
  const std::string fifo = dir.file("page.png");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.png"));
  write_bytes(dir.file("real.png"), Bytes{0x89, 'P', 'N', 'G'});
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {fifo, "not a regular file"},
      {dir.file("zero.png"), "not a regular file"},
      {dir.file("real.png") + std::string("\0.txt", 5), "path holds a NUL byte"},
  };
  for (const auto& c : cases) {
    auto image = load_page_image(c.path);
    ASSERT_FALSE(image.has_value()) << c.path;
    EXPECT_EQ(image.error().stage, Stage::Open) << c.path;
    EXPECT_EQ(image.error().text, c.text) << c.path;
  }
}

TEST(HostileImages, DecoderMessagesAreText) {
  ScratchDir dir;
  write_bytes(dir.file("bad.dds"), dds_with_code({0xFF, 0xC3, 'X', 0x80}));
  auto image = load_page_image(dir.file("bad.dds"));
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().stage, Stage::Decode);
  EXPECT_EQ(image.error().text, "DDS: unsupported compression \uFFFD\uFFFDX\uFFFD");
}

TEST(HostileImages, ModelSearchPassesOverFifos) {
  ScratchDir dir;
  const std::vector<std::string> names{"det.onnx"};
  ASSERT_EQ(::mkfifo(dir.file("det.onnx").c_str(), 0600), 0);
  EXPECT_EQ(find_model(dir.path(), names), std::nullopt);
  std::filesystem::create_directories(dir.path() / "deep");
  std::filesystem::create_symlink("/dev/zero", dir.path() / "deep" / "det.onnx");
  EXPECT_EQ(find_model(dir.path(), names), std::nullopt);
  std::filesystem::create_directories(dir.path() / "deep" / "er");
  write_bytes((dir.path() / "deep" / "er" / "det.onnx").string(), Bytes{1});
  EXPECT_EQ(find_model(dir.path(), names), dir.path() / "deep" / "er" / "det.onnx");
}

// A 3 x 2 screen whose first frame claims `w` x `h` pixels, with a few bytes
// of image data: a small file that would decode to a huge frame.
Bytes gif_with_frame(std::uint16_t w, std::uint16_t h) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a'};
  put_le16(b, 3);
  put_le16(b, 2);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two-colour global table
  b.push_back(0x2C);
  put_le16(b, 0);
  put_le16(b, 0);
  put_le16(b, w);
  put_le16(b, h);
  b.insert(b.end(), {0x00, 0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B});
  return b;
}

TEST(HostileImages, GifFramesLargerThanTheLimitAreRefusedBeforeDecoding) {
  ScratchDir dir;
  write_bytes(dir.file("big.gif"), gif_with_frame(65535, 65535));
  auto big = load_page_image(dir.file("big.gif"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().stage, Stage::Decode);
  EXPECT_EQ(big.error().text, "image size 65535x65535 is above the decoder limit of 134217728 pixels");
}

// The first frame is read row by row, so interlaced rows land in place.
TEST(HostileImages, InterlacedFirstFrameKeepsItsRows) {
  ScratchDir dir;
  const std::string path = dir.file("i.gif");
  int error = 0;
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(g, nullptr);
  GifColorType colors[8] = {};
  for (int i = 0; i < 8; ++i) colors[i] = {static_cast<GifByteType>(i * 30), 0, 0};
  ColorMapObject* map = GifMakeMapObject(8, colors);
  EGifPutScreenDesc(g, 1, 8, 8, 0, map);
  EGifPutImageDesc(g, 0, 0, 1, 8, true, nullptr);
  for (int y : {0, 4, 2, 6, 1, 3, 5, 7}) {  // the file order of the four passes
    GifPixelType px = static_cast<GifPixelType>(y);
    EGifPutLine(g, &px, 1);
  }
  EGifCloseFile(g, &error);
  GifFreeMapObject(map);
  auto image = load_page_image(path);
  ASSERT_TRUE(image.has_value()) << image.error().text;
  for (int y = 0; y < 8; ++y) EXPECT_EQ(image->at<cv::Vec3b>(y, 0)[0], y * 30) << y;
}

// Through the binary: each bad page fails its request as an unreadable image
// and the service goes on serving.
TEST(HostileImages, BadPagesFailTheirRequestOnly) {
  SKIP_WITHOUT_NETWORKS();
  ScratchDir dir;
  testing::make_model_dir(dir.path() / "models" / "ocr");
  ASSERT_EQ(::mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  write_bytes(dir.file("bad.dds"), dds_with_code({0xFF, 0xFE, 0xFD, 0xFC}));
  write_bytes(dir.file("page.png"), Bytes{0x89, 'P', 'N', 'G'});
  zorvin::testing::ZorvinProcess proc({{"ORVEK_MODELS__DIRECTORY", (dir.path() / "models").string()}});
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.file("fifo.png"), "open " + dir.file("fifo.png") + ": not a regular file"},
      {dir.file("page.png") + std::string("\0.txt", 5),
       "open " + dir.file("page.png") + std::string("\0.txt", 5) + ": path holds a NUL byte"},
      {dir.file("bad.dds"),
       "decode " + dir.file("bad.dds") + ": DDS: unsupported compression \uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    const auto r =
        proc.call("ocr_process", {{"source_type", "image"}, {"source_path", c.path}}, std::chrono::seconds(60));
    EXPECT_EQ(r["error"]["code"], "INVALID_IMAGE") << r.dump();
    EXPECT_EQ(r["error"]["message"], c.message);
  }
  EXPECT_EQ(proc.call("ping")["data"]["message"], "pong");
  proc.close_stdin();
  EXPECT_EQ(proc.wait(), 0);
}

}  // namespace
}  // namespace zorvin::ocr
