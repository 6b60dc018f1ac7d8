// The shared test helpers clean up after themselves whatever the test did.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <orvek/testkit/testkit.h>

namespace fs = std::filesystem;
using orvek::testkit::read_file;
using orvek::testkit::SavedEnvironment;
using orvek::testkit::ScopedEnv;
using orvek::testkit::ScratchDir;
using orvek::testkit::write_file;

namespace {

// Exercises the scratch folders, the file helpers and the environment guards, mostly by ending a
// scope and then looking at what is left on disk or in the environment. Variables are read through
// an optional, so that an absent one (nullopt) and one set to the empty string compare as
// different.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

TEST(TestKit, ScratchDirsAreFreshAndGoEvenWhenLockedInside) {
  // Outlives the block, so the path can still be checked once both folders are gone.
  fs::path kept;
  {
    ScratchDir a("orvek-kit");
    ScratchDir b("orvek-kit");
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_directory(a.path()));
    EXPECT_EQ(a.path(), fs::canonical(a.path()));
    EXPECT_EQ(a.path().filename().string().rfind("orvek-kit-", 0), 0u);
    EXPECT_EQ(a / "x", a.path() / "x");
    fs::create_directories(a / "locked" / "deeper");
    std::ofstream(a / "locked" / "deeper" / "f") << "data";
    // The inner folder can no longer be listed, and the outer one no longer lets entries be
    // removed. For an ordinary user a plain remove_all fails here, so the destructor has to
    // restore permissions first.
    fs::permissions(a / "locked" / "deeper", fs::perms::none);
    fs::permissions(a / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TestKit, ScratchWritesAreExactAndMakeTheirFolders) {
  ScratchDir dir("orvek-kit");
  // The length is given because the bytes hold a NUL; without it the string would end after "a".
  const std::string bytes("a\0b\r\n\xff", 6);
  const fs::path nested = dir.write("one/two/blob.bin", bytes);
  EXPECT_EQ(nested, dir / "one/two/blob.bin");
  EXPECT_EQ(fs::file_size(nested), 6u);
  EXPECT_EQ(read_file(nested), bytes);
  // Read once more without read_file, so that a fault shared by the two helpers cannot hide.
  std::ifstream in(nested, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  dir.write("one/two/blob.bin", "x");  // replaced, not appended to
  EXPECT_EQ(read_file(nested), "x");
  EXPECT_EQ(fs::file_size(dir.write("empty", "")), 0u);
  // The earlier write made "one/two" a folder, so it cannot be opened as a file.
  EXPECT_THROW(dir.write("one/two", "a folder is there"), fs::filesystem_error);
  write_file(dir / "three/four.txt", "by full path");
  EXPECT_EQ(read_file(dir / "three/four.txt"), "by full path");
  EXPECT_EQ(read_file(dir / "missing"), "");
}

TEST(TestKit, ScopedEnvPutsBackValuesAndAbsences) {
  ::setenv("ORVEK_KIT_SET", "before", 1);
  ::unsetenv("ORVEK_KIT_UNSET");
  {
    ScopedEnv changed("ORVEK_KIT_SET", "during");
    ScopedEnv added("ORVEK_KIT_UNSET", "");
    EXPECT_EQ(env("ORVEK_KIT_SET"), "during");
    EXPECT_EQ(env("ORVEK_KIT_UNSET"), "");  // set to the empty string, not removed
    {
      // This guard remembers "during", the value at its own construction, and so puts that back
      // rather than "before".
      ScopedEnv removed("ORVEK_KIT_SET", std::nullopt);
      EXPECT_EQ(env("ORVEK_KIT_SET"), std::nullopt);
    }
    EXPECT_EQ(env("ORVEK_KIT_SET"), "during");
  }
  EXPECT_EQ(env("ORVEK_KIT_SET"), "before");
  EXPECT_EQ(env("ORVEK_KIT_UNSET"), std::nullopt);
  ::unsetenv("ORVEK_KIT_SET");
}

TEST(TestKit, SavedEnvironmentUndoesAdditionsChangesAndRemovals) {
  ::setenv("ORVEK_KIT_CHANGED", "old", 1);
  ::setenv("ORVEK_KIT_REMOVED", "kept", 1);
  ::unsetenv("ORVEK_KIT_ADDED");
  {
    // Taken after the setup and before the changes: one variable is then changed, one removed and
    // one added.
    SavedEnvironment saved;
    EXPECT_EQ(saved.saved().at("ORVEK_KIT_CHANGED"), "old");
    ::setenv("ORVEK_KIT_CHANGED", "new", 1);
    ::unsetenv("ORVEK_KIT_REMOVED");
    ::setenv("ORVEK_KIT_ADDED", "x=y", 1);
  }
  EXPECT_EQ(env("ORVEK_KIT_CHANGED"), "old");
  EXPECT_EQ(env("ORVEK_KIT_REMOVED"), "kept");
  // The added value was "x=y": the name must be cut at the first '=' for the removal to find the
  // variable.
  EXPECT_EQ(env("ORVEK_KIT_ADDED"), std::nullopt);
  ::unsetenv("ORVEK_KIT_CHANGED");
  ::unsetenv("ORVEK_KIT_REMOVED");
}
