// The open-once reader: what a path names is checked on the descriptor, so a
// FIFO, a device or a file over the limit is refused at once, and a link is
// refused or followed as the caller asks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include <orvek/testkit/testkit.h>
#include "utils/file_read.h"

namespace orvek::utils {
namespace {

namespace fs = std::filesystem;
using orvek::testkit::ScratchDir;

constexpr SizeLimit kLimit = SizeLimit::bytes(64);

TEST(FileRead, RefusesWhatIsNoRegularFileAtOnce) {
  ScratchDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir / "to-pipe");
  fs::create_symlink("/dev/zero", dir / "to-zero");
  fs::create_directory(dir / "folder");
  dir.write("big", std::string(65, 'x'));
  struct Case {
    const char* name;
    Links links;
    ReadError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"pipe", Links::Refuse, ReadError::Kind::NotAFile, "not a regular file"},
      {"pipe", Links::Follow, ReadError::Kind::NotAFile, "not a regular file"},
      {"to-pipe", Links::Refuse, ReadError::Kind::System, "Too many levels of symbolic links (os error 40)"},
      {"to-pipe", Links::Follow, ReadError::Kind::NotAFile, "not a regular file"},
      {"to-zero", Links::Refuse, ReadError::Kind::System, "Too many levels of symbolic links (os error 40)"},
      {"to-zero", Links::Follow, ReadError::Kind::NotAFile, "not a regular file"},
      {"folder", Links::Follow, ReadError::Kind::System, "Is a directory (os error 21)"},
      {"big", Links::Refuse, ReadError::Kind::TooLarge, "file is 65 bytes; the limit is 64 bytes"},
      {"missing", Links::Follow, ReadError::Kind::System, "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.links == Links::Follow ? ", links followed" : ""));
    const auto started = std::chrono::steady_clock::now();
    auto read = read_whole_file(dir / c.name, kLimit, c.links);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().text(), c.text);
  }
}

TEST(FileRead, FollowsALinkOnlyWhenAsked) {
  ScratchDir dir;
  dir.write("kept/user.toml", "theme = \"dark\"\n");
  fs::create_symlink(dir / "kept" / "user.toml", dir / "user.toml");
  EXPECT_EQ(read_whole_file(dir / "user.toml", kLimit, Links::Follow).value_or(""), "theme = \"dark\"\n");
  EXPECT_FALSE(read_whole_file(dir / "user.toml", kLimit, Links::Refuse));
  // Exactly the limit passes.
  dir.write("edge", std::string(64, 'y'));
  EXPECT_EQ(read_whole_file(dir / "edge", kLimit).value_or("").size(), 64u);
}

// What is read is what was checked: bytes appended after the check are not.
TEST(FileRead, ReadsTheSizeItWasCheckedAt) {
  ScratchDir dir;
  const fs::path path = dir.write("grows.txt", "checked");
  auto file = OpenedFile::open(path, SizeLimit::mebibytes(1));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 7u);
  {
    std::FILE* more = std::fopen(path.c_str(), "ab");
    ASSERT_NE(more, nullptr);
    std::fputs(" and then some", more);
    std::fclose(more);
  }
  auto bytes = file->read_all();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "checked");
  EXPECT_EQ(fs::file_size(path), 21u);
  // Blocking again after the check: reads on the descriptor wait as on any file.
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace orvek::utils
