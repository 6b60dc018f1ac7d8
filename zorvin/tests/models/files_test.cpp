// Files under names zorvin accepts that are not regular files (a FIFO, a
// link to /dev/zero, a directory) are refused at once instead of blocking or
// being read without end; the model searches pass them over.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include "models/models.h"
#include "util/files.h"

namespace fs = std::filesystem;
using namespace zorvin;

namespace {

// The tests build odd directory entries in a scratch tree and hand their paths to the file
// readers, the model searches and the registry loader. Each helper takes a path relative to root_,
// creates its parent directories first and returns the full path, so a call can sit directly
// inside a case table or an argument list. The readers report a refusal with an error code and
// text, the searches with an empty optional, and the registry loader with an empty list.
class OddFiles : public ::testing::Test {
 protected:
  fs::path fifo(const fs::path& rel) {
    fs::create_directories((root_ / rel).parent_path());
    // Nothing ever opens the other end of this FIFO, so a plain blocking open for reading would
    // hang the test rather than fail it.
    EXPECT_EQ(::mkfifo((root_ / rel).c_str(), 0600), 0);
    return root_ / rel;
  }
  fs::path zero_link(const fs::path& rel) {
    fs::create_directories((root_ / rel).parent_path());
    fs::create_symlink("/dev/zero", root_ / rel);
    return root_ / rel;
  }
  fs::path file(const fs::path& rel, const std::string& text = "x") {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
    return root_ / rel;
  }
  orvek::testkit::ScratchDir scratch_{"zorvin-files"};
  // Initialised from scratch_, so it has to stay declared after it.
  fs::path root_ = scratch_.path();
};

TEST_F(OddFiles, OnlyRegularFilesOpen) {
  const fs::path plain = file("plain.txt", "hello");
  auto text = files::read_regular(plain, 100);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, "hello");

  // An os_code of 0 marks a refusal with no system error behind it; the others carry the errno
  // value. The NUL case needs the explicit length 5, since a plain literal would end at its first
  // byte. Handed on as a C string, that path would name the existing plain.txt.
  struct Case {
    std::string path;
    int os_code;
    std::string text;
  } cases[] = {
      {fifo("pipe").string(), 0, "not a regular file"},
      {zero_link("zero").string(), 0, "not a regular file"},
      {root_.string(), EISDIR, "Is a directory (os error 21)"},
      {plain.string() + std::string("\0.txt", 5), 0, "path holds a NUL byte"},
      {(root_ / "missing").string(), ENOENT, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto opened = files::open_regular(c.path);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().os_code, c.os_code) << c.path;
    EXPECT_EQ(opened.error().text, c.text) << c.path;
    EXPECT_FALSE(files::read_regular(c.path, 100)) << c.path;
  }
  // The cap: a file one byte over is refused, one at the cap is read.
  auto over = files::read_regular(file("big", std::string(101, 'a')), 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "file is larger than 100 bytes");
  // The limit is inclusive: 100 bytes pass a cap of 100.
  EXPECT_TRUE(files::read_regular(file("fits", std::string(100, 'a')), 100));
}

TEST_F(OddFiles, SearchesPassOverFifosAndDevices) {
  fifo("gliner/model.onnx");
  file("gliner/sub/model.onnx");
  EXPECT_EQ(models::gliner_onnx_file(root_ / "gliner"), root_ / "gliner/sub/model.onnx");
  fifo("only/model.onnx");
  EXPECT_EQ(models::gliner_onnx_file(root_ / "only"), std::nullopt);

  fifo("slm/a.gguf");
  zero_link("slm/b.gguf");
  EXPECT_EQ(models::slm_gguf_file(root_ / "slm"), std::nullopt);
  // Naming the FIFO directly gets no further than finding it in a directory.
  EXPECT_EQ(models::slm_gguf_file(root_ / "slm/a.gguf"), std::nullopt);
  file("slm/deep/c.gguf");
  // The two unusable entries beside it do not end the search, which goes on down into deep.
  EXPECT_EQ(models::slm_gguf_file(root_ / "slm"), root_ / "slm/deep/c.gguf");

  // A NUL would cut the path short: the entry's path is refused.
  EXPECT_EQ(models::resolve_entry_path(std::string("models/gliner\0/x", 16), root_), std::nullopt);

  fifo("other/w.bin");
  EXPECT_EQ(models::walk_find_weights(root_ / "other"), std::nullopt);
  EXPECT_EQ(models::walk_find_ext(root_ / "other", "gguf"), std::nullopt);
}

TEST_F(OddFiles, RegistryFilesThatAreNoFilesAreEmpty) {
  fifo("fifo/registry.json");
  zero_link("zero/registry.json");
  file("big/registry.json", R"({"models":[)" + std::string(17u << 20, ' ') + "]}");
  for (const char* dir : {"fifo", "zero", "big"}) EXPECT_TRUE(models::load_registry(root_ / dir).empty()) << dir;
}

}  // namespace
