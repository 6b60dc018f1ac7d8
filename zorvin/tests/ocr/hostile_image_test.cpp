// Page images and model files meant to stall or exhaust the service: names
// that are no regular files, a NUL inside a path, undecodable header bytes.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include <orvek/text/text.h>

#include "ocr/page_image.h"
#include "ocr/service.h"
#include "ocr_fixture.h"
#include "process.h"

namespace zorvin::ocr {
namespace {

using testing::ScratchDir;
using Bytes = std::vector<std::uint8_t>;
using Stage = ImageError::Stage;

void write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void put_le32(Bytes& b, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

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
  write(dir.file("real.png"), Bytes{0x89, 'P', 'N', 'G'});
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
  write(dir.file("bad.dds"), dds_with_code({0xFF, 0xC3, 'X', 0x80}));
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
  write((dir.path() / "deep" / "er" / "det.onnx").string(), Bytes{1});
  EXPECT_EQ(find_model(dir.path(), names), dir.path() / "deep" / "er" / "det.onnx");
}

// Through the binary: each bad page fails its request as an unreadable image
// and the service goes on serving.
TEST(HostileImages, BadPagesFailTheirRequestOnly) {
  SKIP_WITHOUT_NETWORKS();
  ScratchDir dir;
  testing::make_model_dir(dir.path() / "models" / "ocr");
  ASSERT_EQ(::mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  write(dir.file("bad.dds"), dds_with_code({0xFF, 0xFE, 0xFD, 0xFC}));
  write(dir.file("page.png"), Bytes{0x89, 'P', 'N', 'G'});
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
