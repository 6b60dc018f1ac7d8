// Requests made to take memory or time: zorvin of this build answers each
// one in a process of its own, whose peak memory (maximum resident set) and
// wall time are printed beside what the build 2440576 took for the same
// request on the same kind of machine (zorvin run alone, /usr/bin/time -v).
//
//   bench_text_hostile            full run: each payload as large as below;
//                                 exits 1 when one misses its target
//   bench_text_hostile --smoke    the payloads at 1/20 of their size, for CI
//
// Payloads: masking "a" x 400,000 with the needles "a" x 1 .. 399 (each
// overlaps itself at every byte); masking "a\n" x 500,000 with 198 needles
// "a a", "a a a", ... (every place only the white-space-flexible search
// finds); demasking "ab" x 500,000 with 299 entries "ab" x k -> "b" x k +
// "a"; demasking "x" x 1,000 with 30 entries "x" -> "xx" (2^30 times
// longer: refused); masking "a " x 1,000,000 with one entity of a label of
// 3,000 characters (a masked text of 3 GB: refused). Targets: no more
// memory than 2440576 took (or, where it ran out, 200 MB), and no more time
// (a tenth more for a shared machine's noise), and the refusals as
// OUTPUT_TOO_LARGE.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::json;

std::string request(const char* action, Json payload) {
  Json r = {{"id", "1"}, {"version", "1.0"}, {"action", action}, {"timestamp", "t"}, {"payload", std::move(payload)}};
  return r.dump() + "\n";
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* name;
  std::string line;
  const char* want;      // "ok" or the error code
  double old_seconds;    // 2440576's wall time
  double old_mb;         // and peak memory; 0 when it ran out of memory
  const char* old_note;  // what 2440576 answered
};

std::vector<Case> cases(std::size_t scale_down) {
  const std::size_t d = scale_down;
  std::vector<Case> out;
  {
    Json entities = Json::array();
    for (std::size_t k = 1; k < 400 / d; ++k) entities.push_back({{"text", std::string(k, 'a')}, {"label", "L"}});
    out.push_back({"mask-overlap",
                   request("masking_apply", {{"text", std::string(400000 / d, 'a')}, {"entities", entities}}), "ok",
                   2.6, 123, "ok"});
  }
  {
    Json entities = Json::array();
    for (std::size_t k = 2; k < 200 / d + 2; ++k) {
      std::string s = "a";
      for (std::size_t w = 1; w < k; ++w) s += " a";
      entities.push_back({{"text", s}, {"label", "L"}});
    }
    out.push_back({"mask-flexible",
                   request("masking_apply", {{"text", repeat("a\n", 500000 / d)}, {"entities", entities}}), "ok", 78.6,
                   0, "std::bad_alloc at 3.2 GB under a 7 GB limit (4.8 GB without one)"});
  }
  {
    Json mapping = Json::array();
    for (std::size_t k = 1; k < 300 / d; ++k)
      mapping.push_back({{"replacement", repeat("ab", k)}, {"original", std::string(k, 'b') + "a"}});
    out.push_back({"demask-grow",
                   request("masking_demask", {{"masked_text", repeat("ab", 500000 / d)}, {"mapping", mapping}}), "ok",
                   3.6, 125, "ok"});
  }
  {
    Json mapping = Json::array();
    for (int k = 0; k < 30; ++k) mapping.push_back({{"replacement", "x"}, {"original", "xx"}});
    out.push_back({"demask-doubling",
                   request("masking_demask", {{"masked_text", std::string(1000, 'x')}, {"mapping", mapping}}),
                   "OUTPUT_TOO_LARGE", 16.2, 441, "OUTPUT_TOO_LARGE"});
  }
  {
    const Json entities = {{{"text", "a"}, {"label", std::string(3000, 'L')}}};
    out.push_back(
        {"mask-3gb",
         request("masking_apply", {{"text", repeat("a ", 1000000 / (d > 1 ? 8 : 1))}, {"entities", entities}}),
         "OUTPUT_TOO_LARGE", 32.4, 0, "std::bad_alloc at 6.4 GB under an 8 GB limit"});
  }
  return out;
}

struct Run {
  double seconds = 0;
  double mb = 0;
  std::string outcome;
  std::size_t reply_bytes = 0;
};

// zorvin answers `line`; its wall time, peak memory and outcome.
Run run_zorvin(const std::string& line) {
  Run run;
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(ZORVIN_BIN), nullptr};
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, ZORVIN_BIN, &actions, nullptr, argv, environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The line is written from a child of our own, so a large reply cannot
  // fill its pipe while the request is still being written.
  if (::fork() == 0) {
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(in[1], line.data() + done, line.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(in[1]);
  std::string reply;
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  run.reply_bytes = reply.size();
  try {
    const Json r = Json::parse(reply);
    run.outcome = r.value("success", false) ? "ok" : r["error"]["code"].get<std::string>();
  } catch (const std::exception&) {
    run.outcome = "no answer";
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const Run idle = run_zorvin(request("masking_health", Json::object()));
  std::printf("%s run; zorvin answering masking_health alone: %.0f MB\n", smoke ? "smoke" : "full", idle.mb);
  bool missed = false;
  for (const Case& c : cases(smoke ? 20 : 1)) {
    const Run r = run_zorvin(c.line);
    const double mb_limit = c.old_mb > 0 ? c.old_mb * 1.1 : 200;
    const bool met = r.outcome == c.want && r.mb <= mb_limit && r.seconds <= c.old_seconds * 1.1;
    std::printf("%-16s %7.2f s %7.0f MB  %-16s  (request %.1f MB, reply %.1f MB)   2440576: %.1f s, %s%s   %s\n",
                c.name, r.seconds, r.mb, r.outcome.c_str(), static_cast<double>(c.line.size()) / 1e6,
                static_cast<double>(r.reply_bytes) / 1e6, c.old_seconds,
                c.old_mb > 0 ? (std::to_string(static_cast<int>(c.old_mb)) + " MB, ").c_str() : "", c.old_note,
                smoke ? ""
                : met ? "met"
                      : "MISSED");
    missed = missed || !met;
  }
  return smoke || !missed ? 0 : 1;
}
