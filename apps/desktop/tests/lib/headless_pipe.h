// The built command-line runner started as a user starts it, for the tests
// that write it request lines:
//
//   FILE* in = start_headless(dir, dir / "out.jsonl");  // HOME and XDG folders: dir
//   std::fputs("{\"id\":1,\"command\":\"python_status\",\"args\":{}}\n", in);
//   ASSERT_EQ(::pclose(in), 0);                          // then read out.jsonl
#pragma once

#include <orvek/testkit/testkit.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvek::lib::test {

// HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME set to `dir` (the
// caller keeps a testkit::SavedEnvironment), the runner's answers written
// to `output` and its standard error dropped; null when it cannot start.
inline FILE* start_headless(const orvek::testkit::ScratchDir& dir, const std::filesystem::path& output) {
  for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    ::setenv(v, dir.path().c_str(), 1);
  const std::string command = std::string("'") + ORVEK_HEADLESS_BIN + "' > '" + output.string() + "' 2>/dev/null";
  return ::popen(command.c_str(), "w");
}

}  // namespace orvek::lib::test
