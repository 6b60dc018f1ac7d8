// The page's scopes: paths inside the granted folders only (links followed,
// dangling ones too; never at open time),
// four link schemes, and the private temporary folder.
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "scope.h"

namespace orvek::shell {
namespace {

namespace fs = std::filesystem;

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base_ / "home/docs");
    fs::create_directories(base_ / "outside");
    std::ofstream(base_ / "outside/secret.txt") << "x";
    fs::create_symlink(base_ / "outside", base_ / "home/link-out");
    fs::create_symlink(base_ / "home/docs", base_ / "outside/link-in");
  }
  orvek::testkit::ScratchDir base_{"orvek-scope"};
};

TEST_F(ScopeTest, PathsTable) {
  FileScope scope({base_ / "home", base_ / "does-not-exist", "relative/dir"});
  ASSERT_EQ(scope.roots().size(), 1u);
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::string h = (base_ / "home").string();
  const Case cases[] = {
      {h, true},
      {h + "/docs/a.txt", true},  // need not exist yet
      {h + "/new/deeper/b.txt", true},
      {h + "/../outside/secret.txt", false},               // ".." refused
      {h + "/link-out/secret.txt", false},                 // a link that leads outside
      {(base_ / "outside/link-in/c.txt").string(), true},  // a link that leads inside
      {(base_ / "outside/secret.txt").string(), false},
      {h + "x/file", false},  // a sibling sharing the prefix
      {"docs/a.txt", false},  // relative
      {"", false},
      {"/etc/passwd", false},
      {h + std::string("/docs/a.txt\0.pdf", 16), false},  // the system would cut it at the NUL
  };
  for (const Case& c : cases) {
    auto r = scope.check_path(c.path);
    EXPECT_EQ(r.has_value(), c.allowed) << c.path << (r ? "" : " " + r.error());
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("forbidden: ")) << r.error();
      EXPECT_EQ(r.error().find(base_.path().string()), std::string::npos) << r.error();  // last component only
    }
  }
  EXPECT_EQ(scope.check_path((base_ / "outside/secret.txt").string()).error(),
            "forbidden: path is outside the allowed folders: secret.txt");
  EXPECT_EQ(scope.check_path(h + std::string("/docs/a.txt\0.pdf", 16)).error(), "forbidden: path holds a NUL byte");
  EXPECT_EQ(scope.check_path("docs/a.txt").error(), "forbidden: path is not absolute: a.txt");
}

// A link whose target does not exist yet is where a created file lands: the
// target decides, through as many links as lead there.
TEST_F(ScopeTest, LinksAreFollowedEvenWhenDangling) {
  FileScope scope({base_ / "home"});
  const fs::path h = base_ / "home";
  fs::create_symlink(base_ / "outside/new.txt", h / "dangling-out");
  fs::create_symlink(h / "dangling-out", h / "link-to-link");
  fs::create_symlink("docs/later.txt", h / "dangling-in");  // relative, inside
  fs::create_symlink(h / "loop-b", h / "loop-a");
  fs::create_symlink(h / "loop-a", h / "loop-b");
  struct Case {
    fs::path path;
    std::string expected;  // the resolved path, or empty when refused
  };
  const Case cases[] = {
      {h / "dangling-out", ""},
      {h / "link-to-link", ""},
      {h / "link-to-link/child.txt", ""},
      {h / "dangling-in", (h / "docs/later.txt").string()},
      {h / "loop-a", ""},
  };
  for (const Case& c : cases) {
    auto r = scope.check_path(c.path.string());
    if (c.expected.empty()) {
      ASSERT_FALSE(r) << c.path << " -> " << r->string();
      EXPECT_TRUE(r.error().starts_with("forbidden: ")) << r.error();
    } else {
      ASSERT_TRUE(r) << c.path << " " << r.error();
      EXPECT_EQ(r->string(), c.expected);
    }
  }
}

// A link put in place between the check and the open is not followed: not
// as the last component, and not as a folder on the way.
TEST_F(ScopeTest, OpenRefusesALinkSwappedInAfterTheCheck) {
  FileScope scope({base_ / "home"});
  const fs::path h = base_ / "home";
  auto target = scope.check_path((h / "docs/report.txt").string());
  ASSERT_TRUE(target) << target.error();
  fs::create_symlink(base_ / "outside/stolen.txt", h / "docs/report.txt");
  auto opened = scope.open_file(*target, FileScope::Access::Write);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "forbidden: path is a link: report.txt");
  EXPECT_FALSE(fs::exists(base_ / "outside/stolen.txt"));
  EXPECT_FALSE(scope.open_file(*target, FileScope::Access::Read));

  auto in_folder = scope.check_path((h / "docs/sub/a.txt").string());
  ASSERT_TRUE(in_folder) << in_folder.error();
  fs::create_directory_symlink(base_ / "outside", h / "docs/sub");
  opened = scope.open_file(*in_folder, FileScope::Access::Write);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "forbidden: path is outside the allowed folders: a.txt");
  EXPECT_FALSE(fs::exists(base_ / "outside/a.txt"));

  // Unchanged paths open; a named pipe is no file.
  auto plain = scope.check_path((h / "docs/plain.txt").string());
  ASSERT_TRUE(plain);
  EXPECT_TRUE(scope.open_file(*plain, FileScope::Access::Write));
  EXPECT_TRUE(scope.open_file(*plain, FileScope::Access::Read));
  ASSERT_EQ(::mkfifo((h / "docs/pipe").c_str(), 0600), 0);
  for (auto access : {FileScope::Access::Read, FileScope::Access::Write})
    EXPECT_FALSE(scope.open_file(h / "docs/pipe", access));
}

TEST(Urls, FourSchemesOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.org/chat?q=1", true},
      {"HTTP://example.org", true},
      {"mailto:a@b.c", true},
      {"tel:+966500000000", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:", false},
      {"ftp://x", false},
      {"", false},
      {"httpsx://x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_url(c.url).has_value(), c.allowed) << c.url;
}

TEST(PrivateTemp, OwnerOnlyAndRefusesALink) {
  const orvek::testkit::ScratchDir runtime("orvek-rt");
  const orvek::testkit::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  auto dir = make_private_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, runtime / "com.ORVEK.app/tmp");
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(dir->c_str(), 0777);  // opened up by someone: closed again
  ASSERT_TRUE(make_private_temp_dir());
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::remove_all(runtime / "com.ORVEK.app");
  fs::create_directories(runtime / "elsewhere");
  fs::create_directory_symlink(runtime / "elsewhere", runtime / "com.ORVEK.app");
  EXPECT_FALSE(make_private_temp_dir());
}

}  // namespace
}  // namespace orvek::shell
