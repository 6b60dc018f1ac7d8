// Requests made to take memory or time: zorvin of this build answers each
// one in a process of its own, whose peak memory (maximum resident set) and
// wall time are printed beside what the build 2440576 took for the same
// request on the same kind of machine (zorvin run alone, /usr/bin/time -v),
// and beside an older zorvin run on the same request in the same run when
// one is named.
//
//   bench_text_hostile            full run: each payload as large as below;
//                                 exits 1 when one misses its target
//   bench_text_hostile --smoke    the payloads at 1/20 of their size, for CI
//   bench_text_hostile --baseline /path/to/old/zorvin [--only NAME]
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
//
// Payloads of many spans: masking "a " x 15,000,000 with one entity "a"
// (15,000,000 spans: entities_applied over 256 MiB, refused; no more than
// 2440576 took); and, with the target of at most 2 x (request + answer) +
// 200 MB of memory, "a " x 10,000,000 with the same entity (the most spans
// within the bounds, a 370 MB answer); "a" x 16,000,000 with the needles
// "a" x 1 .. 999 (within 10 s); and 1,000,000 lines
// "الاسم محمد الجوال 0551234567" with the entities "محمد" and "0551234567"
// (2,000,000 spans).
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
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
  const char* want;          // "ok" or the error code
  double old_seconds;        // 2440576's wall time; 0 when there is no time target
  double old_mb;             // and peak memory; 0 when it ran out of memory
  const char* old_note;      // what 2440576 answered
  bool by_size = false;      // memory target from the request and answer sizes
  double seconds_limit = 0;  // the time target when not 2440576's time
};

// Each payload is made just before it runs and freed after: zorvin is
// forked from this process, and a child's peak memory counts what this
// process held when it was forked (the idle figure shows how much).
std::vector<std::function<Case()>> cases(std::size_t scale_down) {
  const std::size_t d = scale_down;
  std::vector<std::function<Case()>> out;
  out.push_back([d]() -> Case {
    Json entities = Json::array();
    for (std::size_t k = 1; k < 400 / d; ++k) entities.push_back({{"text", std::string(k, 'a')}, {"label", "L"}});
    return {"mask-overlap",
            request("masking_apply", {{"text", std::string(400000 / d, 'a')}, {"entities", entities}}),
            "ok",
            2.6,
            123,
            "ok"};
  });
  out.push_back([d]() -> Case {
    Json entities = Json::array();
    for (std::size_t k = 2; k < 200 / d + 2; ++k) {
      std::string s = "a";
      for (std::size_t w = 1; w < k; ++w) s += " a";
      entities.push_back({{"text", s}, {"label", "L"}});
    }
    return {"mask-flexible",
            request("masking_apply", {{"text", repeat("a\n", 500000 / d)}, {"entities", entities}}),
            "ok",
            78.6,
            0,
            "std::bad_alloc at 3.2 GB under a 7 GB limit (4.8 GB without one)"};
  });
  out.push_back([d]() -> Case {
    Json mapping = Json::array();
    for (std::size_t k = 1; k < 300 / d; ++k)
      mapping.push_back({{"replacement", repeat("ab", k)}, {"original", std::string(k, 'b') + "a"}});
    return {"demask-grow", request("masking_demask", {{"masked_text", repeat("ab", 500000 / d)}, {"mapping", mapping}}),
            "ok",          3.6,
            125,           "ok"};
  });
  out.push_back([d]() -> Case {
    Json mapping = Json::array();
    for (int k = 0; k < 30; ++k) mapping.push_back({{"replacement", "x"}, {"original", "xx"}});
    return {"demask-doubling",
            request("masking_demask", {{"masked_text", std::string(1000, 'x')}, {"mapping", mapping}}),
            "OUTPUT_TOO_LARGE",
            16.2,
            441,
            "OUTPUT_TOO_LARGE"};
  });
  out.push_back([d]() -> Case {
    const Json entities = {{{"text", "a"}, {"label", std::string(3000, 'L')}}};
    return {"mask-3gb",
            request("masking_apply", {{"text", repeat("a ", 1000000 / (d > 1 ? 8 : 1))}, {"entities", entities}}),
            "OUTPUT_TOO_LARGE",
            32.4,
            0,
            "std::bad_alloc at 6.4 GB under an 8 GB limit"};
  });
  out.push_back([d]() -> Case {
    const Json entities = {{{"text", "a"}, {"label", "L"}}};
    return {"mask-15m-spans",
            request("masking_apply", {{"text", repeat("a ", 15000000 / d)}, {"entities", entities}}),
            d > 1 ? "ok" : "OUTPUT_TOO_LARGE",
            37,
            4650,
            "ok, a 585 MB answer (entities_applied is now bounded to 256 MiB)"};
  });
  out.push_back([d]() -> Case {
    const Json entities = {{{"text", "a"}, {"label", "L"}}};
    return {"mask-10m-spans",
            request("masking_apply", {{"text", repeat("a ", 10000000 / d)}, {"entities", entities}}),
            "ok",
            0,
            0,
            "not measured",
            true};
  });
  out.push_back([d]() -> Case {
    Json entities = Json::array();
    for (std::size_t k = 1; k < 1000 / d; ++k) entities.push_back({{"text", std::string(k, 'a')}, {"label", "L"}});
    return {"mask-nested-16m",
            request("masking_apply", {{"text", std::string(16000000 / d, 'a')}, {"entities", entities}}),
            "ok",
            63,
            2200,
            "ok",
            true,
            10};
  });
  out.push_back([d]() -> Case {
    const Json entities = {{{"text", "محمد"}, {"label", "شخص"}}, {{"text", "0551234567"}, {"label", "هاتف"}}};
    return {"mask-2m-spans",
            request("masking_apply",
                    {{"text", repeat("الاسم محمد الجوال 0551234567\n", 1000000 / d)}, {"entities", entities}}),
            "ok",
            0,
            0,
            "not measured",
            true};
  });
  return out;
}

struct Run {
  double seconds = 0;
  double mb = 0;
  std::string outcome;
  std::size_t reply_bytes = 0;
};

// The zorvin at `binary` answers `line`; its wall time, peak memory and
// outcome.
Run run_zorvin(const char* binary, const std::string& line) {
  Run run;
  ::malloc_trim(0);  // what this process freed is not counted as the child's
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return run;
  char* argv[] = {const_cast<char*>(binary), nullptr};
  const auto t0 = std::chrono::steady_clock::now();
  // fork, not a spawn that shares this process's memory until exec: the
  // child's peak would start from this process's peak, not from what it
  // holds now.
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    for (int fd : {in[0], in[1], out[0], out[1], null}) ::close(fd);
    ::execve(binary, argv, environ);
    ::_exit(127);
  }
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
  // A success's keys after `data` are short: its tail tells it, and a large
  // answer is not parsed here.
  const std::string_view tail = std::string_view(reply).substr(reply.size() > 4096 ? reply.size() - 4096 : 0);
  if (tail.find("\"success\":true") != std::string_view::npos) {
    run.outcome = "ok";
    return run;
  }
  try {
    const Json r = Json::parse(reply);
    run.outcome = r.value("success", false) ? "ok" : r["error"]["code"].get<std::string>();
  } catch (const std::exception&) {
    run.outcome = "no answer";
  }
  return run;
}

void print(const char* who, const Run& r) {
  std::printf("  %-8s %7.2f s %7.0f MB  %-16s  (reply %.1f MB)\n", who, r.seconds, r.mb, r.outcome.c_str(),
              static_cast<double>(r.reply_bytes) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bool smoke = false;
  const char* baseline = nullptr;
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    if (std::strcmp(argv[i], "--baseline") == 0 && i + 1 < argc) baseline = argv[++i];
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
  }
  const Run idle = run_zorvin(ZORVIN_BIN, request("masking_health", Json::object()));
  std::printf("%s run; zorvin answering masking_health alone: %.0f MB\n", smoke ? "smoke" : "full", idle.mb);
  bool missed = false;
  for (const auto& make : cases(smoke ? 20 : 1)) {
    const Case c = make();
    if (only != nullptr && std::strcmp(only, c.name) != 0) continue;
    const Run r = run_zorvin(ZORVIN_BIN, c.line);
    const double request_mb = static_cast<double>(c.line.size()) / 1e6;
    const double reply_mb = static_cast<double>(r.reply_bytes) / 1e6;
    const double mb_limit = c.by_size ? 2 * (request_mb + reply_mb) + 200 : c.old_mb > 0 ? c.old_mb * 1.1 : 200;
    const double seconds_limit = c.seconds_limit > 0 ? c.seconds_limit : c.old_seconds * 1.1;
    const bool met = r.outcome == c.want && r.mb <= mb_limit && (seconds_limit == 0 || r.seconds <= seconds_limit);
    std::printf(
        "%-16s %7.2f s %7.0f MB  %-16s  (request %.1f MB, reply %.1f MB, limit %.0f MB)   2440576: %.1f s, %s%s   %s\n",
        c.name, r.seconds, r.mb, r.outcome.c_str(), request_mb, reply_mb, mb_limit, c.old_seconds,
        c.old_mb > 0 ? (std::to_string(static_cast<int>(c.old_mb)) + " MB, ").c_str() : "", c.old_note,
        smoke ? ""
        : met ? "met"
              : "MISSED");
    if (baseline != nullptr) {
      print("this", r);
      print("baseline", run_zorvin(baseline, c.line));
    }
    missed = missed || !met;
  }
  return smoke || !missed ? 0 : 1;
}
