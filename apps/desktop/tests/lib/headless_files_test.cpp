// The command-line runner with a FIFO or a link to /dev/zero in place of a
// file the desktop reads itself (the key files, the user's rule files,
// user.toml): every request is answered about as soon as with the real file,
// the one that needs the file with a clear error, memory stays near that of
// a normal run, and the runner ends at the end of its input.
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_pipe.h"

namespace orvek::lib {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Put { File, Fifo, DevZeroLink };

struct Request {
  const char* id;
  const char* line;
};

const Request kMaskingHealth{"health", R"({"id":"health","command":"masking_health","args":{}})"};
const Request kProtect{"protect", R"({"id":"protect","command":"protect_demask_mapping",)"
                                  R"("args":{"mapping":[{"label":"PERSON","original":"Ali","replacement":"[P]"}]}})"};
const Request kRules{"rules", R"({"id":"rules","command":"get_regex_config","args":{}})"};
const Request kReload{"reload", R"({"id":"reload","command":"reload_regex_rules","args":{}})"};
const Request kGetTheme{"get", R"({"id":"get","command":"get_appearance_config","args":{}})"};
const Request kSetTheme{"set", R"({"id":"set","command":"set_appearance_config","args":{"theme":"dark"}})"};

// One file, where it lies in a fresh home, what is asked, and the refusals
// expected when it is not a regular file (every other request succeeds).
struct FileCase {
  const char* name;
  const char* relative;  // to the home
  std::vector<Request> requests;
  std::map<std::string, std::map<Put, std::string>> refusals;
};

struct RunnerRun {
  std::map<std::string, nlohmann::json> answers;
  std::map<std::string, double> answered_after;  // seconds after the input ended
  double exited_after = -1;                      // the same; -1: killed
  long peak_kib = 0;
};

RunnerRun run_headless(const fs::path& home, const std::vector<Request>& requests) {
  RunnerRun run;
  const fs::path output = home / "out.jsonl";
  std::string lines;
  for (const Request& r : requests) lines += std::string(r.line) + "\n";
  const pid_t pid = test::spawn_headless(lines, output, [&] {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::unsetenv("ORVEK_USER_CONFIG_DIR");
    ::unsetenv("ORVEK_CONFIG_DIR");
    ::setenv("ORVEK_ZORVIN", ORVEK_ZORVIN_BIN, 1);
  });
  if (pid < 0) return run;
  const auto input_end = Clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - input_end).count(); };
  const auto read_answers = [&] {
    std::istringstream text(orvek::testkit::read_file(output));
    for (std::string line; std::getline(text, line);) {
      auto value = nlohmann::json::parse(line, nullptr, false);
      if (!value.is_object() || !value.contains("id") || !value["id"].is_string()) continue;
      const std::string id = value["id"];
      if (!run.answers.contains(id)) run.answered_after[id] = seconds();
      run.answers[id] = value;
    }
  };
  for (;;) {
    int status = 0;
    rusage usage{};
    const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
    read_answers();  // after the wait: an ended runner has written everything
    if (ended == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.exited_after = seconds();
      run.peak_kib = usage.ru_maxrss;
      return run;
    }
    if (seconds() > 15) {  // stuck: the test fails on the figures, not by hanging
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      run.peak_kib = usage.ru_maxrss;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void put(const fs::path& path, Put how) {
  fs::create_directories(path.parent_path());
  switch (how) {
    case Put::File:
      return;  // the runner makes or misses it as a user's first run does
    case Put::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      return;
    case Put::DevZeroLink:
      fs::create_symlink("/dev/zero", path);
      return;
  }
}

// A refused file answers as fast as a good one (well under a second here); a
// blocked read never answers and the runner is killed at 15 s. The margin is
// wide enough for a machine busy with other tests, narrow enough to tell the two.
constexpr double kSlowerThanNormal = 5.0;

TEST(HeadlessFiles, AFileThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string user_toml = ".config/com.ORVEK.app/user.toml";
  const std::vector<FileCase> cases = {
      {"hash key", ".local/share/com.ORVEK.app/keys/hash_hmac_v1.key", {kMaskingHealth, kProtect}, {}},
      {"demask map key",
       ".local/share/com.ORVEK.app/keys/demask_map_aes_v1.key",
       {kProtect, kMaskingHealth},
       {{"protect",
         {{Put::Fifo, "crypto: failed to read demask map key: not a regular file"},
          {Put::DevZeroLink, "crypto: failed to read demask map key: Too many levels of symbolic links"}}}}},
      {"custom rules", ".config/com.ORVEK.app/regex/custom.yaml", {kRules, kReload}, {}},
      {"disabled rules", ".config/com.ORVEK.app/regex/disabled.yaml", {kRules, kReload}, {}},
      {"user.toml", user_toml.c_str(), {kGetTheme, kSetTheme}, {{"set", {{Put::Fifo, ""}, {Put::DevZeroLink, ""}}}}},
  };
  for (const FileCase& c : cases) {
    std::optional<RunnerRun> normal;
    for (const Put how : {Put::File, Put::Fifo, Put::DevZeroLink}) {
      SCOPED_TRACE(std::string(c.name) + (how == Put::File   ? ", a file"
                                          : how == Put::Fifo ? ", a FIFO"
                                                             : ", a link to /dev/zero"));
      orvek::testkit::ScratchDir home{"orvek-headless-files"};
      put(home / c.relative, how);
      const RunnerRun run = run_headless(home.path(), c.requests);
      ASSERT_GE(run.exited_after, 0) << "the runner did not end at the end of its input";
      ASSERT_EQ(run.answers.size(), c.requests.size());
      if (!normal) {
        for (const auto& [id, answer] : run.answers) EXPECT_EQ(answer["ok"], true) << id << ": " << answer.dump();
        normal = run;
        continue;
      }
      for (const auto& [id, answer] : run.answers) {
        auto refused = c.refusals.find(id);
        if (refused == c.refusals.end()) {
          EXPECT_EQ(answer["ok"], true) << id << ": " << answer.dump();
        } else {
          EXPECT_EQ(answer["ok"], false) << id;
          // A settings refusal names the file (its cause is in the log).
          const std::string expected = refused->second.at(how).empty() ? "failed reading " + (home / user_toml).string()
                                                                       : refused->second.at(how);
          EXPECT_EQ(answer.value("error", ""), expected) << id;
        }
        EXPECT_LT(run.answered_after.at(id), normal->answered_after.at(id) + kSlowerThanNormal) << id;
      }
      EXPECT_LT(run.exited_after, normal->exited_after + kSlowerThanNormal);
      EXPECT_LT(run.peak_kib, normal->peak_kib + 100 * 1024);
      // What was there stays: nothing is written through it or over it.
      struct stat st {};
      ASSERT_EQ(::lstat((home / c.relative).c_str(), &st), 0);
      EXPECT_TRUE(how == Put::Fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
    }
  }
}

}  // namespace
}  // namespace orvek::lib
