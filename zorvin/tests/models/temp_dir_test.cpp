// zorvin's own temporary folder: made private under TMPDIR, removed with all
// it holds at the end, and the folders of ended zorvin processes swept away.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include "util/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The id of a process that has ended.
pid_t ended_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test process.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has been reaped by now, so its id no longer belongs even to a zombie, which would
  // still look alive to a signal probe.
  return child;
}

TEST(PrivateTempDir, OwnFolderGoneAtTheEndAndEndedOnesSwept) {
  orvek::testkit::ScratchDir shared("zorvin-tmp");
  // Set before any PrivateTempDir is made, since the folder is created under the TMPDIR in force
  // at that moment.
  const orvek::testkit::ScopedEnv tmpdir("TMPDIR", shared.path().string());
  const std::string dead = "zorvin-" + std::to_string(ended_pid()) + "-aaaaaa";
  // The parent of the test process serves as a process other than this one that is still running.
  const std::string alive = "zorvin-" + std::to_string(::getppid()) + "-bbbbbb";
  fs::create_directories(shared / dead / "inner");
  orvek::testkit::write_file(shared / dead / "inner" / ".ses", "x");
  fs::create_directories(shared / alive);
  fs::create_directories(shared / "zorvin-cache");  // not named for a process
  fs::create_directories(shared / "elsewhere");
  // This link and the plain file below carry an ended process's id, so only their kind sets them
  // apart from a folder to sweep.
  fs::create_directory_symlink(shared / "elsewhere", shared / ("zorvin-" + std::to_string(ended_pid()) + "-link"));
  orvek::testkit::write_file(shared / ("zorvin-" + std::to_string(ended_pid()) + "-file"), "a file");
  fs::path made;
  {
    const zorvin::files::PrivateTempDir tmp;
    made = tmp.path();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.parent_path(), shared.path());
    EXPECT_TRUE(made.filename().string().starts_with("zorvin-" + std::to_string(::getpid()) + "-"));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // TMPDIR now names the new folder, so libraries that ask for a temporary directory leave their
    // files where they will be removed.
    EXPECT_EQ(std::string(std::getenv("TMPDIR")), made.string());
    EXPECT_EQ(fs::temp_directory_path(), made);
    orvek::testkit::write_file(made / "mat-debug-1.log", "left by a library");
    EXPECT_FALSE(fs::exists(shared / dead));  // its process ended: swept
    EXPECT_TRUE(fs::exists(shared / alive));  // still running: kept
    EXPECT_TRUE(fs::exists(shared / "zorvin-cache"));
    EXPECT_TRUE(fs::exists(shared / "elsewhere"));  // a link is removed neither nor followed
  }
  // Leaving the scope removed the folder together with the log file still in it.
  EXPECT_FALSE(fs::exists(made));
  EXPECT_EQ(std::string(std::getenv("TMPDIR")), shared.path().string());  // as it was
}

TEST(PrivateTempDir, AStopBySignalTakesTheFolderAlong) {
  orvek::testkit::ScratchDir shared("zorvin-tmp");
  const orvek::testkit::ScopedEnv tmpdir("TMPDIR", shared.path().string());
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // The child reports through this pipe once its folder exists; a signal sent earlier could end
    // it before there was anything to remove.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      const zorvin::files::PrivateTempDir tmp;
      const char made = tmp.path().empty() ? '0' : '1';
      (void)::write(ready[1], &made, 1);
      // The child never leaves this loop, so its destructor does not run and the removal has to
      // come from the handling of the signal.
      for (;;) ::pause();
    }
    char made = 0;
    ASSERT_EQ(::read(ready[0], &made, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(made, '1');
    EXPECT_FALSE(fs::is_empty(shared.path()));
    ::kill(child, sig);
    int status = 0;
    // Waiting first makes sure the child has finished its removal before the directory is
    // examined.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;  // ended as the signal would end it
    EXPECT_TRUE(fs::is_empty(shared.path())) << sig;
  }
}

TEST(PrivateTempDir, NoFolderWhenTheSharedOneIsUnusable) {
  const orvek::testkit::ScopedEnv tmpdir("TMPDIR", "/nonexistent-zorvin-tmp");
  const zorvin::files::PrivateTempDir tmp;
  // Failure shows only as an empty path, and TMPDIR keeps its value.
  EXPECT_TRUE(tmp.path().empty());
  EXPECT_EQ(std::string(std::getenv("TMPDIR")), "/nonexistent-zorvin-tmp");
}

}  // namespace
