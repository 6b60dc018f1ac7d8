// Confined extraction of engine archives, the tree test and flattening.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "install/archives.h"
#include "models/support.h"
#include "python/engine_install.h"
#include "utils/runtime_paths.h"

namespace orvek::python {
namespace {

namespace fs = std::filesystem;
using models::test::read_file;
using test::dir;
using test::file;
using test::hardlink;
using test::symlink;

// Writes small archives from entry lists, runs them through extract_archive into one destination
// under the test root, and checks either the resulting tree or the error text. The tests go
// through run(), then look at the destination directly, through tree() for whole contents, or
// through siblings() for leftovers beside it. Runs within one test share the destination, so a
// later extraction meets the earlier engine unless the test removes it first.
class Extract : public models::test::ProvisionTest {
 protected:
  fs::path dest() const { return root() / "ai-engine"; }
  // `zip` sets the format that is written, while `name` is what extraction goes by, so a test can
  // make the two disagree, as with "ENGINE.ZIP".
  std::expected<void, models::Error> run(const std::vector<test::Entry>& entries, const std::string& name = "e.tar.gz",
                                         bool zip = false, const ArchiveLimits& limits = {}) {
    const fs::path archive = root() / name;
    test::write_archive(archive, entries, zip);
    auto r = extract_archive(archive, dest(), limits);
    fs::remove(archive);
    return r;
  }
  // The destination and the names made beside it ("ai-engine*").
  std::vector<std::string> siblings() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root()))
      if (e.path().filename().string().starts_with("ai-engine")) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every entry below `dir` as "path=content" (files), "path/" (folders) or "path->target".
  static std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    // The iterator does not descend into linked folders by default, so a link out of the tree
    // yields one line and not the contents of its target.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string rel = fs::relative(e.path(), dir).string();
      // Links are tested first because is_directory() follows them: a link to a folder would
      // otherwise be listed as a folder, and a dangling one would reach read_file.
      if (e.is_symlink())
        out.push_back(rel + "->" + fs::read_symlink(e.path()).string());
      else if (e.is_directory())
        out.push_back(rel + "/");
      else
        out.push_back(rel + "=" + read_file(e.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Extract, TarKeepsModesTimesAndLinksInside) {
  auto r = run({file("main.py", "print()"), dir("bin"), file("bin/uv", "#!/bin/sh\n", 0755),
                symlink("bin/uv-link", "uv"), symlink("later", "not-yet-there"), hardlink("copy.py", "main.py")});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  struct stat st {};
  ASSERT_EQ(::stat((dest() / "bin" / "uv").c_str(), &st), 0);
  // The mask drops the file type bits and leaves only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(st.st_mtime, 1700000000);
  EXPECT_EQ(fs::read_symlink(dest() / "bin" / "uv-link"), "uv");
  EXPECT_TRUE(fs::is_symlink(dest() / "later"));  // a missing target inside the tree is fine
  EXPECT_EQ(read_file(dest() / "copy.py"), "print()");
  // Equal contents alone would also fit a copy; a count of 2 shows that main.py and copy.py are
  // one file.
  EXPECT_EQ(fs::hard_link_count(dest() / "main.py"), 2u);
}

TEST_F(Extract, HostileTarsAreRefusedAndWriteNothingOutside) {
  fs::create_directories(root() / "outside");
  struct Case {
    const char* name;
    std::vector<test::Entry> entries;
    std::string message;
  };
  // The name rule looks at the text: "a/../b" would end up inside, yet is refused. In "write
  // through a link" only the last entry fails, because lib already leads outside. "d/up" climbs
  // from ai-engine/d by two levels to the root, and its message gives just the link's own name,
  // "up".
  const Case cases[] = {
      {"dot-dot", {file("main.py"), file("a/../../evil")}, "tar entry has unsafe path: a/../../evil"},
      {"inner dot-dot", {file("main.py"), dir("a"), file("a/../b")}, "tar entry has unsafe path: a/../b"},
      {"absolute", {file("/tmp/evil")}, "tar entry has unsafe path: /tmp/evil"},
      {"write through a link",
       {file("main.py"), dir("bin"), file("bin/uv", "#!/bin/sh\n", 0755), symlink("lib", (root() / "outside").string()),
        file("lib/x")},
       "tar entry escapes destination: lib/x"},
      {"hard link out", {hardlink("h", "../outside/secret")}, "tar entry escapes destination: h"},
      {"link to a folder outside",
       {symlink("lib", (root() / "outside").string())},
       "archive contains symlink escaping extract root: lib"},
      {"relative link climbing out",
       {dir("d"), symlink("d/up", "../../outside")},
       "archive contains symlink escaping extract root: up"},
  };
  fs::create_directories(root() / "outside");
  // The secret exists, so the hard link case cannot fail merely because its target is missing.
  models::test::write_file(root() / "outside" / "secret", "s");
  for (const auto& c : cases) {
    auto r = run(c.entries);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    // Nothing of a refused archive stays: no destination, no half folder beside it.
    EXPECT_TRUE(siblings().empty()) << c.name;
    EXPECT_FALSE(fs::exists(root() / "outside" / "x")) << c.name;
    // From the destination, "a/../../evil" would resolve to this path.
    EXPECT_FALSE(fs::exists(root() / "evil")) << c.name;
  }
}

TEST_F(Extract, RefusedArchiveLeavesThePreviousEngineAsItWas) {
  ASSERT_TRUE(run({file("main.py", "old"), dir("bin"), file("bin/uv", "old uv", 0755)}).has_value());
  fs::create_directories(root() / "outside");
  // A full snapshot of paths and contents, so a partly overwritten engine shows up as well as a
  // missing one.
  const auto before = tree(dest());
  // Refused midway (through a link made by an earlier entry), and refused by the tree test.
  for (const auto& entries : {std::vector<test::Entry>{file("main.py", "new"), dir("bin"), file("bin/uv", "new", 0755),
                                                       symlink("lib", (root() / "outside").string()), file("lib/x")},
                              std::vector<test::Entry>{file("main.py", "new"), symlink("lib", "/")}}) {
    ASSERT_FALSE(run(entries).has_value());
    // In the first archive main.py and bin/uv come before the refused entry, so "new" here would
    // mean that entries were written straight into the live engine.
    EXPECT_EQ(tree(dest()), before);
    EXPECT_EQ(siblings(), std::vector<std::string>{"ai-engine"});
  }
  EXPECT_FALSE(fs::exists(root() / "outside" / "x"));
  // An accepted one then replaces it whole.
  ASSERT_TRUE(run({file("main.py", "new")}).has_value());
  // bin/uv of the old engine is gone too: the new tree is not merged into the old one.
  EXPECT_EQ(tree(dest()), std::vector<std::string>{"main.py=new"});
  EXPECT_EQ(siblings(), std::vector<std::string>{"ai-engine"});
}

TEST_F(Extract, ArchivesThatExpandBeyondTheLimitsAreRefused) {
  const ArchiveLimits defaults;
  // The shift needs the 64-bit type: 8 << 30 is 8589934592, which does not fit a 32-bit int.
  EXPECT_EQ(defaults.max_bytes, std::uint64_t{8} << 30);
  EXPECT_EQ(defaults.max_entries, 200'000u);
  // 60 + 40 = 100 bytes in three entries; the folder counts as an entry but adds no bytes.
  const std::vector<test::Entry> entries = {file("main.py", std::string(60, 'm')), dir("d"),
                                            file("d/a", std::string(40, 'a'))};
  struct Case {
    ArchiveLimits limits;
    bool zip;
    bool ok;
  };
  const Case cases[] = {
      {{100, 3}, false, true},  {{100, 3}, true, true},   // exactly at both limits
      {{99, 3}, false, false},  {{99, 3}, true, false},   // one byte too many
      {{100, 2}, false, false}, {{100, 2}, true, false},  // one entry too many
  };
  for (const auto& c : cases) {
    auto r = run(entries, c.zip ? "e.zip" : "e.tar.gz", c.zip, c.limits);
    EXPECT_EQ(r.has_value(), c.ok) << c.limits.max_bytes << "/" << c.limits.max_entries << " zip=" << c.zip;
    // The second test keeps error() from being called on a result that unexpectedly succeeded.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().message(), "archive expands beyond limit");
      EXPECT_TRUE(siblings().empty());
    }
    std::error_code ec;
    // An accepted case leaves an engine behind, which would make the next refused case fail its
    // check for empty siblings.
    fs::remove_all(dest(), ec);
  }
}

TEST_F(Extract, HardLinkTargetsAreCheckedInsideTheDestination) {
  fs::create_directories(root() / "outside");
  models::test::write_file(root() / "outside" / "secret", "s");
  // "out/secret" has no ".." and looks local; only following the link "out" shows that it lies
  // outside. The message names h, so the refusal comes before the tree test could report "out".
  auto r = run({symlink("out", (root() / "outside").string()), hardlink("h", "out/secret")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "tar entry escapes destination: h");
}

TEST_F(Extract, AHardLinkToAMissingTargetNamesTheEntry) {
  auto r = run({file("main.py"), dir("bin"), hardlink("bin/uv", "gone")});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "tar entry bin/uv: hard link to gone: No such file or directory (os error 2)");
}

// A sparse member is as large as the archive says, its last hole included,
// and that size counts against the limit before anything is written.
TEST_F(Extract, SparseMembersKeepTheirSizeWithinTheLimit) {
  const std::string head(4096, 'h');
  // 2 << 20 is 2097152 bytes, of which 4096 are data and the remaining 2093056 are the hole.
  const std::uint64_t two_mib = 2u << 20;
  auto r = run({file("main.py"), test::sparse("lib.so", head, two_mib)});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(fs::file_size(dest() / "lib.so"), two_mib);
  const std::string bytes = read_file(dest() / "lib.so");
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  // npos means that no byte after the head differs from zero, so the hole reads back as zeros up
  // to the end.
  EXPECT_EQ(bytes.find_first_not_of('\0', head.size()), std::string::npos);

  // The default content of file() is one byte, which counts together with the sparse member: a
  // limit of 2097153 passes and 2097152 fails.
  const std::uint64_t main_py = 1;
  for (const auto& [limit, ok] : {std::pair{two_mib + main_py, true}, std::pair{two_mib + main_py - 1, false}}) {
    fs::remove_all(dest());
    auto at = run({file("main.py"), test::sparse("lib.so", head, two_mib)}, "e.tar.gz", false, {limit, 10});
    EXPECT_EQ(at.has_value(), ok) << limit;
  }
  // 9 GiB of hole: refused by the 8 GiB default before a byte of it is written.
  fs::remove_all(dest());
  auto huge = run({file("main.py"), test::sparse("huge.bin", head, std::uint64_t{9} << 30)});
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message(), "archive expands beyond limit");
  EXPECT_TRUE(siblings().empty());
}

TEST_F(Extract, TarNeedsItsDirectoriesListedFirst) {
  // No dir("pkg") precedes the file, and the tar reader does not create the missing parent.
  auto r = run({file("main.py"), file("pkg/mod.py")});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("No such file or directory"), std::string::npos) << r.error().message();
}

// A ZIP file takes the tar's name rule (no ".." anywhere, even one that would
// stay inside); its links become files holding their targets.
TEST_F(Extract, ZipRulesBesideTar) {
  // Unlike in a tar, pkg needs no entry of its own here, and the leading "./" is accepted.
  auto r = run({file("main.py"), file("./pkg/b.txt", "b"), symlink("link", "/etc/passwd")}, "engine.zip", true);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(read_file(dest() / "pkg" / "b.txt"), "b");
  EXPECT_FALSE(fs::is_symlink(dest() / "link"));
  EXPECT_EQ(read_file(dest() / "link"), "/etc/passwd");

  for (const char* name : {"../b", "a/../b.txt", "/tmp/evil"}) {
    r = run({file("main.py"), file(name)}, "engine.zip", true);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), std::string("zip entry has unsafe path (ZipSlip): ") + name);
    // The link file comes from the first, accepted archive, so finding it shows that the refusal
    // did not touch the destination.
    EXPECT_EQ(read_file(dest() / "link"), "/etc/passwd") << "the previous engine stays: " << name;
  }

  // Only a lower-case ".zip" name is a ZIP file: this one is read as a gzip tar.
  r = run({file("main.py")}, "ENGINE.ZIP", true);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().message().empty());
}

TEST_F(Extract, FlatteningOfOneTopLevelEngineFolder) {
  fs::create_directories(root() / "ai-engine.flatten-tmp" / "stale");  // left by an interrupted run
  // The single top folder holds main.py, so engine-1.0/main.py moves up to main.py and the folder
  // itself disappears.
  auto r = run({dir("engine-1.0"), file("engine-1.0/main.py", "m"), dir("engine-1.0/bin")});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(read_file(dest() / "main.py"), "m");
  EXPECT_TRUE(fs::is_directory(dest() / "bin"));
  EXPECT_FALSE(fs::exists(root() / "ai-engine.flatten-tmp"));

  // A top-level main.py keeps the layout, even beside a single folder.
  r = run({file("main.py"), dir("sub"), file("sub/pyproject.toml")});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(fs::exists(dest() / "sub" / "pyproject.toml"));

  // Two folders: nothing to flatten.
  r = run({dir("a"), file("a/main.py"), dir("b")});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(fs::exists(dest() / "a" / "main.py"));
}

TEST_F(Extract, OldDestinationIsClearedFirst) {
  // The archive has no .venv, so this file would survive if extraction only overwrote matching
  // names.
  models::test::write_file(dest() / ".venv" / "bin" / "python", "old");
  auto r = run({file("main.py")});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(fs::exists(dest() / ".venv"));
}

}  // namespace
}  // namespace orvek::python
