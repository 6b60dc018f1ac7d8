// Rule detection benchmark and corpus runner.
//
//   regex_bench                 full run: 20 MB of generated mixed text
//   regex_bench --smoke         a tiny run for CI
//   regex_bench FILE [--json]   one chunk per line of a UTF-8 file, 256 chunks
//                               per call; --json prints every entity as a JSON line
//   --rules DIR                 rules directory (default: the checkout's config/regex)
//   --mb N                      size of the generated text
//   --threads N                 threads of the parallel run (default: all cores)
//
// Throughput is reported for the built-in rules on one thread and on all
// cores, beside one RE2 find-all pass of a single trivial pattern over the
// same chunks (the ceiling), as ratios, and for the rules once over
// scrambled text. The ceiling also runs on all cores, each worker with its
// own copy of the pattern and nothing shared: its scaling is what
// independent work gets from this machine's cores, which on a virtual
// machine is well short of linear (cores slow down as more of them run).
// Targets of a full run: one thread at least 25 MB/s and 0.11 of the
// ceiling; all cores at least 80% of the ceiling's own scaling, judged only
// when other processes left the machine idle while the passes ran (their
// load would decide it otherwise). The scaling against linear is printed
// too. A missed target gives exit status 1.
#include <re2/re2.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "regex/engine.h"
#include "text_gen.h"

namespace {

using orvek::regex::ChunkInput;
using Clock = std::chrono::steady_clock;

struct Options {
  bool smoke = false;
  bool json = false;
  std::string file;
  std::string rules_dir = std::string(ORVEK_SOURCE_DIR) + "/config/regex";
  double mb = 20.0;
  int threads = 0;  // 0: all cores
};

// Chunks per detection call, about one long document; keeps every call
// under the per-call entity budget.
constexpr std::size_t kChunksPerCall = 256;

// The chunks cut into detection calls.
std::vector<std::vector<ChunkInput>> split_calls(const std::vector<ChunkInput>& chunks) {
  std::vector<std::vector<ChunkInput>> calls;
  for (std::size_t at = 0; at < chunks.size(); at += kChunksPerCall) {
    calls.emplace_back(chunks.begin() + static_cast<std::ptrdiff_t>(at),
                       chunks.begin() + static_cast<std::ptrdiff_t>(std::min(chunks.size(), at + kChunksPerCall)));
  }
  return calls;
}

// Runs detection call by call; the entities of each call, in chunk order.
// They stay in the lists the calls return: gathering them into one list
// would time a copy of every entity on one thread besides the detection.
using CallEntities = std::vector<std::vector<orvek::regex::RegexEntity>>;
CallEntities detect_all(const orvek::regex::RegexEngine& engine, const std::vector<std::vector<ChunkInput>>& calls) {
  CallEntities out;
  out.reserve(calls.size());
  for (const auto& call : calls) {
    auto found = engine.detect_chunks(call);
    if (!found) {
      std::cerr << found.error().text() << "\n";
      std::exit(1);
    }
    out.push_back(std::move(*found));
  }
  return out;
}

std::size_t entity_count(const CallEntities& found) {
  std::size_t n = 0;
  for (const auto& call : found) n += call.size();
  return n;
}

// CPU time of the whole machine (every core, in clock ticks) and of this
// process, to tell how much of the machine other processes used meanwhile.
struct CpuTicks {
  double machine_busy = -1;  // negative when unknown
  double machine_all = 0;
  double own = 0;
};

CpuTicks cpu_ticks() {
  CpuTicks t;
  std::ifstream stat("/proc/stat");
  std::string cpu;
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  if (!(stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || cpu != "cpu") return t;
  timespec own{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own) != 0) return t;
  t.machine_busy = user + nice + system + irq + softirq + steal;
  t.machine_all = t.machine_busy + idle + iowait;
  t.own = (static_cast<double>(own.tv_sec) + static_cast<double>(own.tv_nsec) * 1e-9) *
          static_cast<double>(::sysconf(_SC_CLK_TCK));
  return t;
}

// The share of the machine other processes used between `a` and `b` (0 to
// 1), or a negative number when unknown.
double others_share(const CpuTicks& a, const CpuTicks& b) {
  if (a.machine_busy < 0 || b.machine_busy < 0 || b.machine_all <= a.machine_all) return -1;
  const double others = (b.machine_busy - a.machine_busy) - (b.own - a.own);
  return std::max(0.0, others) / (b.machine_all - a.machine_all);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::vector<ChunkInput> chunks_from_lines(std::vector<std::string> lines) {
  std::vector<ChunkInput> chunks;
  chunks.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    chunks.push_back(ChunkInput{std::to_string(i), std::move(lines[i]), std::nullopt, std::nullopt});
  }
  return chunks;
}

std::size_t total_bytes(const std::vector<ChunkInput>& chunks) {
  std::size_t n = 0;
  for (const auto& c : chunks) n += c.text.size();
  return n;
}

// One find-all pass of a trivial pattern over every chunk.
std::size_t ceiling_pass(const std::vector<ChunkInput>& chunks) {
  static const re2::RE2 trivial("(\\p{Nd}+)");
  std::size_t found = 0;
  for (const auto& c : chunks) {
    re2::StringPiece input(c.text);
    re2::StringPiece m;
    while (re2::RE2::FindAndConsume(&input, trivial, &m)) ++found;
  }
  return found;
}

// The same pass on every worker of the current arena, each with its own
// copy of the pattern, taking slices of the chunks in turn: the workers
// share nothing but the counter of the next slice.
std::size_t ceiling_pass_on_all(const std::vector<ChunkInput>& chunks) {
  constexpr std::size_t kSlice = 64;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> found{0};
  const int workers = tbb::this_task_arena::max_concurrency();
  tbb::parallel_for(
      0, workers,
      [&](int) {
        const re2::RE2 trivial("(\\p{Nd}+)");
        std::size_t n = 0;
        for (std::size_t at = next.fetch_add(kSlice); at < chunks.size(); at = next.fetch_add(kSlice)) {
          for (std::size_t i = at; i < std::min(chunks.size(), at + kSlice); ++i) {
            re2::StringPiece input(chunks[i].text);
            re2::StringPiece m;
            while (re2::RE2::FindAndConsume(&input, trivial, &m)) ++n;
          }
        }
        found += n;
      },
      tbb::simple_partitioner{});
  return found;
}

// The time of one call of `body`. What the call returns is released after
// the clock stops: freeing the results is the caller's work, once it has used
// them.
template <typename F>
double time_of(F&& body) {
  const auto t0 = Clock::now();
  [[maybe_unused]] const auto result = body();
  return seconds_since(t0);
}

int run_file(const orvek::regex::RegexEngine& engine, const Options& opt) {
  std::ifstream in(opt.file, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << opt.file << "\n";
    return 2;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  const auto chunks = chunks_from_lines(std::move(lines));
  const auto t0 = Clock::now();
  const auto found = detect_all(engine, split_calls(chunks));
  const double secs = seconds_since(t0);
  if (opt.json) {
    for (const auto& call : found) {
      for (const auto& e : call) {
        nlohmann::ordered_json j;
        j["chunk"] = std::stoull(e.chunk);
        j["label"] = e.label;
        j["rule"] = e.rule;
        j["start"] = e.start;
        j["end"] = e.end;
        j["text"] = e.text;
        std::cout << j.dump() << "\n";
      }
    }
  }
  std::cerr << fmt::format("{} chunks, {} bytes, {} entities, {:.1f} MB/s\n", chunks.size(), total_bytes(chunks),
                           entity_count(found), static_cast<double>(total_bytes(chunks)) / 1e6 / secs);
  return 0;
}

}  // namespace

// The runs in the order they are printed; each is short, and the figures read best beside each other.
int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke")
      opt.smoke = true;
    else if (a == "--json")
      opt.json = true;
    else if (a == "--rules" && i + 1 < argc)
      opt.rules_dir = argv[++i];
    else if (a == "--mb" && i + 1 < argc)
      opt.mb = std::stod(argv[++i]);
    else if (a == "--threads" && i + 1 < argc)
      opt.threads = std::stoi(argv[++i]);
    else if (!a.empty() && a[0] != '-')
      opt.file = a;
    else {
      std::cerr << "usage: regex_bench [--smoke] [--mb N] [--threads N] [--rules DIR] [FILE [--json]]\n";
      return 2;
    }
  }
  spdlog::set_level(spdlog::level::warn);
  orvek::regex::RegexSettings settings;
  settings.rules_dir = opt.rules_dir;
  auto engine = orvek::regex::RegexEngine::from_config(settings, orvek::regex::RegexPaths{});
  if (!engine) {
    std::cerr << engine.error().text() << "\n";
    return 1;
  }
  if (!opt.file.empty()) return run_file(*engine, opt);

  const double mb = opt.smoke ? 0.5 : opt.mb;
  const auto chunks = chunks_from_lines(orvek::bench::generate_lines(static_cast<std::size_t>(mb * 1e6), 42));
  const double bytes = static_cast<double>(total_bytes(chunks));
  const int runs = opt.smoke ? 1 : 5;
  const int cores = opt.threads > 0 ? opt.threads : tbb::info::default_concurrency();

  std::size_t entities = 0;
  // Warm the DFA caches once so every timed run sees the same state.
  const auto calls = split_calls(chunks);
  entities = entity_count(detect_all(*engine, calls));

  const auto on = [](int threads, auto&& body) {
    tbb::task_arena arena(threads);
    return arena.execute(body);
  };
  // The four passes take turns, the best time of each counts: a slow spell
  // of a shared machine then falls on all of them alike, not on one. The
  // order turns round every time, so that neither all-core pass always
  // follows the other (cores left idle a while start slower).
  double t_ceiling = 1e300;
  double t_ceiling_all = 1e300;
  double t_one = 1e300;
  double t_all = 1e300;
  const std::function<void()> passes[] = {
      [&] { t_ceiling = std::min(t_ceiling, time_of([&] { return ceiling_pass(chunks); })); },
      [&] { t_one = std::min(t_one, time_of([&] { return on(1, [&] { return detect_all(*engine, calls); }); })); },
      [&] {
        t_ceiling_all =
            std::min(t_ceiling_all, time_of([&] { return on(cores, [&] { return ceiling_pass_on_all(chunks); }); }));
      },
      [&] { t_all = std::min(t_all, time_of([&] { return on(cores, [&] { return detect_all(*engine, calls); }); })); },
  };
  const CpuTicks ticks_before = cpu_ticks();
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) {
      for (const auto& pass : passes) pass();
    } else {
      for (auto pass = std::rbegin(passes); pass != std::rend(passes); ++pass) (*pass)();
    }
  }

  const double ceiling = bytes / 1e6 / t_ceiling;
  const double ceiling_all = bytes / 1e6 / t_ceiling_all;
  const double one = bytes / 1e6 / t_one;
  const double all = bytes / 1e6 / t_all;
  const double machine_scaling = ceiling_all / ceiling;
  const double scaling = all / one;
  fmt::print("text: {:.1f} MB in {} chunks ({} per call), {} rules, {} entities (one per {:.0f} bytes)\n", bytes / 1e6,
             chunks.size(), kChunksPerCall, engine->registry().compiled().size(), entities,
             bytes / static_cast<double>(std::max<std::size_t>(entities, 1)));
  fmt::print("ceiling (one trivial RE2 pattern, 1 thread): {:8.1f} MB/s\n", ceiling);
  fmt::print(
      "ceiling, {:2} threads, nothing shared:        {:8.1f} MB/s  scaling {:.2f}x ({:.0f}% of linear): "
      "this machine's own\n",
      cores, ceiling_all, machine_scaling, 100.0 * machine_scaling / cores);
  fmt::print("built-in rules, 1 thread:                   {:8.1f} MB/s  ratio to ceiling {:.3f}\n", one, one / ceiling);
  fmt::print(
      "built-in rules, {:2} threads:                 {:8.1f} MB/s  ratio to ceiling {:.3f}, "
      "scaling {:.2f}x ({:.0f}% of linear, {:.0f}% of the machine's own)\n",
      cores, all, all / ceiling, scaling, 100.0 * scaling / cores, 100.0 * scaling / machine_scaling);
  // Scrambled text, new to every automaton, matched once on all cores as a
  // document unlike any seen before is: the worst case of the rule filter,
  // which a call stops asking once it proves slower than the rules alone.
  const auto scrambled =
      chunks_from_lines(orvek::bench::generate_scrambled_lines(static_cast<std::size_t>(mb * 1e6 / 20), 7));
  const double t_scrambled =
      time_of([&] { return on(cores, [&] { return detect_all(*engine, split_calls(scrambled)); }); });
  fmt::print("scrambled text, {:.2f} MB once, {:2} threads: {:8.1f} MB/s\n", total_bytes(scrambled) / 1e6, cores,
             static_cast<double>(total_bytes(scrambled)) / 1e6 / t_scrambled);
  if (opt.smoke) return 0;
  const bool one_ok = one >= 25.0 && one / ceiling >= 0.11;
  fmt::print("target 1 thread (25 MB/s, 0.11 of the ceiling): {}\n", one_ok ? "met" : "MISSED");
  // Idle: other processes used at most a tenth of the machine while the
  // passes ran (less than one of eight cores).
  const double others = others_share(ticks_before, cpu_ticks());
  const bool idle = others >= 0 && others <= 0.1;
  const bool scaling_ok = scaling / machine_scaling >= 0.8;
  if (idle) {
    fmt::print(
        "target {} threads (80% of the machine's own scaling): {} (other processes used {:.0f}% of the machine)\n",
        cores, scaling_ok ? "met" : "MISSED", 100 * others);
  } else if (others >= 0) {
    fmt::print(
        "target {} threads (80% of the machine's own scaling): not judged, other processes used {:.0f}% of the "
        "machine\n",
        cores, 100 * others);
  } else {
    fmt::print("target {} threads (80% of the machine's own scaling): not judged, the machine's use is unknown\n",
               cores);
  }
  return one_ok && (!idle || scaling_ok) ? 0 : 1;
}
