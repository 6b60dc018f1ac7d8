// The test kit itself: a child that writes much on standard error before it
// ends its output must not stall drain_stdout() or wait().
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <orvek/testkit/testkit.h>

#include "process.h"

namespace fs = std::filesystem;

TEST(ProcessKit, ChattyStandardErrorNeitherStallsOutputNorExit) {
  orvek::testkit::ScratchDir scratch("zorvin-kit");
  const fs::path script = scratch / "chatty.sh";
  std::ofstream(script) << "#!/bin/sh\n/usr/bin/head -c 300000 /dev/zero | /usr/bin/tr '\\0' e >&2\necho done\n"
                           "/usr/bin/head -c 300000 /dev/zero | /usr/bin/tr '\\0' f >&2\nexit 3\n";
  ::chmod(script.c_str(), 0755);
  {
    zorvin::testing::ZorvinProcess proc({}, {}, script.string());
    EXPECT_EQ(proc.drain_stdout(), "done\n");
    EXPECT_EQ(proc.wait(), 3);
    EXPECT_EQ(proc.stderr_text().size(), 600000u);
  }
}
