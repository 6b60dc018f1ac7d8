// Benchmark of zorvin's text actions: chunking throughput on mixed Arabic and
// English text, masking of a long document with many entities, and fusion of
// entities from three detectors. Each runs at 1x and 10x size and prints the
// growth of the time (the 10x run should cost at most 12x the 1x run; the
// two sizes take turns, and the best of five calls of each counts) and, for
// chunking and masking, MB/s on one core (masking's target: 50 MB/s or more
// at 1x). A full run exits with status 1 when a target is missed.
//
//   bench_text            full run: 10 MB chunking, 1,000 pages with 20,000
//                         entities, 30,000 entities to fuse (and 10x each)
//   bench_text --smoke    a few seconds, for CI
//
// Demasking of the masked document is timed as well, for reference.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chunking/chunking.h"
#include "fusion/fusion.h"
#include "masking/masking.h"
#include "payloads.h"

using zorvin::Json;
using zorvin::SidecarConfig;

namespace {

using namespace bench_text;

// The time of one call of the handler. The result is released outside the
// timed part: freeing it is the caller's cost, after the reply is written.
double seconds_of(const std::function<zorvin::HandlerResult()>& run, const char* what) {
  auto t0 = std::chrono::steady_clock::now();
  zorvin::HandlerResult r = run();
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  if (!r) {
    std::fprintf(stderr, "%s failed: %s %s\n", what, std::string(zorvin::code_word(r.error().code)).c_str(),
                 r.error().message.c_str());
    std::exit(1);
  }
  return d.count();
}

// The best times of `repeats` calls at each size (run(0) is the 1x call,
// run(1) the 10x one), the two sizes taking turns (1x, 10x, 1x, ...): a slow
// spell of a shared machine then falls on both sizes alike, not on one.
std::array<double, 2> best_in_turn(const std::function<zorvin::HandlerResult(int size)>& run, int repeats,
                                   const char* what) {
  std::array<double, 2> best{1e300, 1e300};
  for (int i = 0; i < repeats; ++i)
    for (int k = 0; k < 2; ++k) best[k] = std::min(best[k], seconds_of([&] { return run(k); }, what));
  return best;
}

// Chunking: pages of about 3 KB holding `bytes` in total.
Json chunk_payload(std::size_t bytes) {
  std::string text = mixed_text(bytes, 11);
  Json pages = Json::array();
  std::size_t at = 0;
  std::uint32_t number = 1;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + 3000);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    pages.push_back({{"page_number", number++}, {"text", text.substr(at, end - at)}});
    at = end;
  }
  return {{"document_id", "bench"}, {"pages", pages}};
}

constexpr double kGrowthLimit = 12.0;

struct Row {
  const char* name;
  double t1, t10;
  double mb1, mb10;         // 0 when not a throughput figure
  double min_mb_per_s = 0;  // the 1x run's target, 0 when none
};

// Prints the row; false when it misses a target.
bool print(const Row& r) {
  const double growth = r.t10 / r.t1;
  const bool growth_ok = growth <= kGrowthLimit;
  const bool speed_ok = r.min_mb_per_s <= 0 || r.mb1 / r.t1 >= r.min_mb_per_s;
  std::printf("%-10s 1x %9.1f ms", r.name, r.t1 * 1000);
  if (r.mb1 > 0) std::printf(" (%6.1f MB/s)", r.mb1 / r.t1);
  std::printf("   10x %9.1f ms", r.t10 * 1000);
  if (r.mb10 > 0) std::printf(" (%6.1f MB/s)", r.mb10 / r.t10);
  std::printf("   growth %5.2fx (limit %.0fx) %s", growth, kGrowthLimit, growth_ok ? "ok" : "OVER");
  if (r.min_mb_per_s > 0) std::printf("   1x speed (target %.0f MB/s) %s", r.min_mb_per_s, speed_ok ? "ok" : "SLOW");
  std::printf("\n");
  return growth_ok && speed_ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::string only;        // --only chunking|masking|demasking|fusion, for profiling one part
  int repeats_wanted = 0;  // --repeats N: timed calls per size (a profile needs one)
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) repeats_wanted = std::atoi(argv[++i]);
  }
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  const double scale = smoke ? 0.01 : 1.0;
  const int repeats = repeats_wanted > 0 ? repeats_wanted : smoke ? 1 : 5;
  const SidecarConfig config = SidecarConfig::defaults();
  std::vector<Row> rows;

  if (wanted("chunking")) {
    Json payload[2];
    double mb[2];
    for (int k = 0; k < 2; ++k) {
      std::size_t bytes = static_cast<std::size_t>(10e6 * scale * (k ? 10 : 1));
      payload[k] = chunk_payload(bytes);
      mb[k] = static_cast<double>(bytes) / 1e6;
    }
    auto t =
        best_in_turn([&](int k) { return zorvin::chunking::chunk_document(config, payload[k]); }, repeats, "chunking");
    rows.push_back({"chunking", t[0], t[1], mb[0], mb[1]});
  }
  if (wanted("masking")) {
    Json payload[2];
    double mb[2];
    for (int k = 0; k < 2; ++k) {
      std::size_t pages = static_cast<std::size_t>(1000 * scale * (k ? 10 : 1));
      std::size_t entities = static_cast<std::size_t>(20000 * scale * (k ? 10 : 1));
      std::size_t bytes = 0;
      payload[k] = mask_payload(pages, entities, bytes);
      mb[k] = static_cast<double>(bytes) / 1e6;
    }
    auto t =
        best_in_turn([&](int k) { return zorvin::masking::masking_apply(config, payload[k]); }, repeats, "masking");
    rows.push_back({"masking", t[0], t[1], mb[0], mb[1], 50.0});
  }
  if (wanted("demasking")) {
    // The masked text of the masking run turned back with its mapping.
    Json payload[2];
    double mb[2];
    for (int k = 0; k < 2; ++k) {
      std::size_t pages = static_cast<std::size_t>(1000 * scale * (k ? 10 : 1));
      std::size_t entities = static_cast<std::size_t>(20000 * scale * (k ? 10 : 1));
      std::size_t bytes = 0;
      auto masked = zorvin::masking::masking_apply(config, mask_payload(pages, entities, bytes));
      if (!masked) return 1;
      payload[k] = {{"masked_text", (*masked)["masked_text"]}, {"mapping", as_written((*masked)["mapping"])}};
      mb[k] = static_cast<double>((*masked)["masked_text"].get_ref<const std::string&>().size()) / 1e6;
    }
    auto t = best_in_turn([&](int k) { return zorvin::masking::masking_demask(payload[k]); }, repeats, "demasking");
    rows.push_back({"demasking", t[0], t[1], mb[0], mb[1]});
  }
  if (wanted("fusion")) {
    Json payload[2];
    for (int k = 0; k < 2; ++k) payload[k] = fusion_payload(static_cast<std::size_t>(30000 * scale * (k ? 10 : 1)));
    auto t = best_in_turn([&](int k) { return zorvin::fusion::fusion_merge(config, payload[k]); }, repeats, "fusion");
    rows.push_back({"fusion", t[0], t[1], 0, 0});
  }
  std::printf("%s run (1x: chunking 10 MB, masking 1,000 pages / 20,000 entities, fusion 30,000 entities)%s\n",
              smoke ? "smoke" : "full", smoke ? ", scaled to 1%" : "");
  bool over = false;
  for (const Row& r : rows) over = !print(r) || over;
  // Smoke runs are too short for timing to mean anything; only the full run judges growth.
  return smoke || !over ? 0 : 1;
}
