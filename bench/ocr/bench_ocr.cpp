// Recognition benchmark: our "ocr_process" beside the npm peer
// @gutenye/ocr-node on the same drawn page and the same network files, on
// all cores and on two (taskset -c 0,1), in one run.
//
//   bench_ocr            A4 page at 1.5 scale, 30 single-line records
//   bench_ocr --smoke    a small page of one line, all cores only (CI)
//
// For each core set it prints, for us and for the peer: lines read right out
// of the page's lines, and the warm time per page. Ours is the service call
// the dispatcher makes: (five-page request - one-page request) / 4, so the
// network load that every request pays and the first page's warm-up drop
// out. The peer's is the median of its runs after the first. Our page time
// is split into detection, line crops with the direction classifier, and
// line recognition, measured on the pipeline itself.
//
// Internally the program runs itself once per core set (--worker) so that
// every thread of the networks starts inside that core set.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <orvek/testkit/testkit.h>
#include <nlohmann/json.hpp>

#include "ocr/engine/ocr_lite.h"
#include "ocr/page_image.h"
#include "ocr/service.h"
#include "orvek/ocr_networks.h"
#include "page_render.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using zorvin::ocr::testing::PageSpec;

namespace {

const char* kWords[] = {"invoice", "customer", "account", "payment", "Riyadh",   "contract", "balance",   "transfer",
                        "number",  "address",  "company", "service", "delivery", "amount",   "reference", "period"};

namespace nets = orvek::ocr_networks;
const char* kDet = nets::cached("det");
const char* kCls = nets::cached("cls");
const char* kRec = nets::cached("rec");
const char* kKeys = nets::cached("dict");

PageSpec a4_page(int lines) {
  // A4 at 72 dpi is 595 x 842 points; at scale 1.5 that is 893 x 1263 pixels.
  PageSpec page;
  page.width = 893;
  page.height = 1263;
  for (int i = 0; i < lines; ++i) {
    std::string text = fmt::format("{}.", i + 1);
    for (int w = 0; w < 6; ++w) text += fmt::format(" {}", kWords[(i * 7 + w * 3) % 16]);
    text += fmt::format(" {}", 1000 + i * 37);
    page.lines.push_back({text, 70, 60.0 + i * 38.0, 20});
  }
  return page;
}

PageSpec smoke_page() {
  PageSpec page;
  page.width = 600;
  page.height = 200;
  page.lines = {{"Smoke test line 42", 40, 60, 28}};
  return page;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string without_spaces(std::string s) {
  std::erase_if(s, [](char c) { return c == ' '; });
  return s;
}

// Expected lines found among the read lines: exactly, and apart from spaces.
std::pair<int, int> lines_right(const std::vector<std::string>& expected, const std::vector<std::string>& read) {
  int exact = 0;
  int spaces = 0;
  for (const std::string& want : expected) {
    exact += std::find(read.begin(), read.end(), want) != read.end();
    spaces += std::any_of(read.begin(), read.end(),
                          [&](const std::string& got) { return without_spaces(got) == without_spaces(want); });
  }
  return {exact, spaces};
}

Json run_json(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
  }
  const auto line = output.rfind('{');
  return line == std::string::npos ? Json() : Json::parse(output.substr(line), nullptr, false);
}

// --worker IMAGE NETWORKS REPEATS: our figures on the cores this process may use.
int worker(const std::string& image, const fs::path& networks, int repeats) {
  using Clock = std::chrono::steady_clock;
  zorvin::SidecarConfig config;
  zorvin::ocr::OcrEngine engine;
  auto request = [&](int pages, std::vector<std::string>* lines) {
    Json list = Json::array();
    for (int p = 0; p < pages; ++p) list.push_back({{"page_number", p + 1}, {"image_path", image}});
    const Json payload{{"source_type", "image"}, {"pages", list}};
    const auto start = Clock::now();
    auto result = zorvin::ocr::process(config, engine, payload);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!result) {
      std::fprintf(stderr, "bench_ocr: ocr_process failed: %s %s\n",
                   std::string(zorvin::code_word(result.error().code)).c_str(), result.error().message.c_str());
      std::exit(1);
    }
    if (lines != nullptr) {
      lines->clear();
      for (const auto& block : (*result)["pages"][0]["blocks"]) lines->push_back(block["text"].get<std::string>());
    }
    return ms;
  };
  std::vector<std::string> lines;
  std::vector<double> one, five;
  for (int i = 0; i < repeats; ++i) {
    one.push_back(request(1, &lines));
    five.push_back(request(5, nullptr));
  }
  // The fastest of the repeats: the least disturbed by whatever else runs.
  const double one_ms = *std::min_element(one.begin(), one.end());
  const double five_ms = *std::min_element(five.begin(), five.end());

  // The stages, on the pipeline the service uses (two threads per network).
  zorvin::ocr::OcrLite ocr;
  if (auto ok = ocr.init_models_with_dict((networks / kDet).string(), (networks / kCls).string(),
                                          (networks / kRec).string(), (networks / kKeys).string(), 2);
      !ok) {
    std::fprintf(stderr, "bench_ocr: pipeline: %s\n", ok.error().display().c_str());
    return 1;
  }
  auto rgb = zorvin::ocr::load_page_image(image);
  if (!rgb) return 1;
  std::vector<double> det, dir, rec;
  for (int i = 0; i <= std::max(3, repeats); ++i) {
    zorvin::ocr::OcrStageTimes times;
    if (!ocr.detect(*rgb, {}, &times)) return 1;
    if (i == 0) continue;  // warm-up
    det.push_back(times.detection_ms);
    dir.push_back(times.crops_direction_ms);
    rec.push_back(times.recognition_ms);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const Json out{{"one_page_ms", one_ms},
                 {"five_page_ms", five_ms},
                 {"warm_page_ms", (five_ms - one_ms) / 4.0},
                 {"lines", lines},
                 {"detection_ms", median(det)},
                 {"crops_direction_ms", median(dir)},
                 {"recognition_ms", median(rec)},
                 {"peak_rss_kb", usage.ru_maxrss}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path networks = nets::kCacheDir;
  if (argc == 5 && std::string(argv[1]) == "--worker") return worker(argv[2], argv[3], std::atoi(argv[4]));
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  if (!fs::exists(networks / kDet)) {
    std::printf("bench_ocr: networks not found in %s; nothing to measure\n", networks.c_str());
    return 0;
  }
  const orvek::testkit::ScratchDir scratch_dir("bench-ocr");
  const fs::path scratch = scratch_dir.path();
  const fs::path models = scratch / "models" / "ocr";
  fs::create_directories(models);
  for (const auto& n : nets::kNetworks) fs::create_symlink(networks / n.cached, models / n.served);
  ::setenv("RAPIDOCR_MODEL_DIR", models.c_str(), 1);

  const PageSpec page = smoke ? smoke_page() : a4_page(30);
  std::vector<std::string> expected;
  for (const auto& line : page.lines) expected.push_back(line.text);
  const fs::path image = scratch / "page.png";
  if (!zorvin::ocr::testing::render_page(page, image.string())) return 1;
  const int repeats = smoke ? 1 : 2;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path peer_dir = ORVEK_OCR_PEER_DIR;
  const bool peer_installed = fs::exists(peer_dir / "node_modules" / "@gutenye" / "ocr-node");

  std::printf("bench_ocr: %zu-line page %dx%d; %u logical cores\n", expected.size(), page.width, page.height,
              std::max(1U, static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN))));
  std::printf(
      "Not like for like: the peer runs no direction classifier and uses ONNX Runtime's default thread count; we run "
      "the classifier and two threads per network, one line at a time.\n");
  int status = 0;
  struct CoreSet {
    const char* name;
    std::string prefix;
  };
  std::vector<CoreSet> sets = {{"all cores", ""}};
  if (!smoke) sets.push_back({"2 cores (taskset -c 0,1)", "taskset -c 0,1 "});
  for (const CoreSet& set : sets) {
    const Json ours = run_json(fmt::format("{}{} --worker {} {} {}", set.prefix, shell_quote(self.string()),
                                           shell_quote(image.string()), shell_quote(networks.string()), repeats));
    if (ours.is_discarded() || !ours.contains("warm_page_ms")) {
      std::printf("[%s] ours: no result\n", set.name);
      status = 1;
      continue;
    }
    const auto our_lines = ours["lines"].get<std::vector<std::string>>();
    const auto [our_exact, our_spaces] = lines_right(expected, our_lines);
    const double warm = ours["warm_page_ms"].get<double>();
    const double det = ours["detection_ms"].get<double>();
    const double dir = ours["crops_direction_ms"].get<double>();
    const double rec = ours["recognition_ms"].get<double>();
    const double staged = std::max(det + dir + rec, 1e-9);
    std::printf(
        "[%s] ours: %d of %zu lines right (%d apart from spaces); warm %.0f ms per page (one-page request %.0f ms, "
        "five-page %.0f ms); peak RSS %lld MiB\n",
        set.name, our_exact, expected.size(), our_spaces, warm, ours["one_page_ms"].get<double>(),
        ours["five_page_ms"].get<double>(), ours["peak_rss_kb"].get<long long>() / 1024);
    std::printf(
        "[%s] ours, one page by stage: detection %.0f ms (%.0f%%), crops and direction %.0f ms (%.0f%%), "
        "recognition %.0f ms (%.0f%%; %.0f ms per line)\n",
        set.name, det, 100 * det / staged, dir, 100 * dir / staged, rec, 100 * rec / staged,
        rec / std::max<std::size_t>(1, our_lines.size()));
    if (!peer_installed) {
      std::printf(
          "[%s] peer: not installed (cd bench/peers/ocr && npm ci --ignore-scripts, or scripts/bench.sh); no ratio\n",
          set.name);
      continue;
    }
    const Json peer =
        run_json(fmt::format("cd {} && {}node run_peer.mjs {} {} {}", shell_quote(peer_dir.string()), set.prefix,
                             shell_quote(networks.string()), shell_quote(image.string()), smoke ? 2 : 6));
    if (peer.is_discarded() || !peer.contains("runs_ms")) {
      std::printf("[%s] peer: no result\n", set.name);
      continue;
    }
    auto runs = peer["runs_ms"].get<std::vector<double>>();
    if (runs.size() > 1) runs.erase(runs.begin());  // the first run warms up
    const double peer_ms = median(runs);
    const auto peer_lines = peer["lines"].get<std::vector<std::string>>();
    const auto [peer_exact, peer_spaces] = lines_right(expected, peer_lines);
    std::printf(
        "[%s] peer: %d of %zu lines right (%d apart from spaces); warm %.0f ms per page (median of %zu runs after the "
        "first; load %.0f ms not counted); peak RSS %lld MiB\n",
        set.name, peer_exact, expected.size(), peer_spaces, peer_ms, runs.size(), peer["load_ms"].get<double>(),
        peer["peak_rss_kb"].is_number() ? peer["peak_rss_kb"].get<long long>() / 1024 : -1LL);
    std::printf("[%s] ratio ours/peer, warm per page: %.2f\n", set.name, warm / std::max(peer_ms, 1e-9));
    // Lines either side misses even apart from spaces, with what each read
    // on the line of that number.
    auto reading = [](const std::vector<std::string>& read, const std::string& want) -> std::string {
      const std::string number = want.substr(0, want.find(' '));
      for (const std::string& got : read) {
        if (without_spaces(got).rfind(number, 0) == 0) return got;
      }
      return "(nothing)";
    };
    for (const std::string& want : expected) {
      const std::string ours_read = reading(our_lines, want);
      const std::string peer_read = reading(peer_lines, want);
      if (without_spaces(ours_read) == without_spaces(want) && without_spaces(peer_read) == without_spaces(want)) {
        continue;
      }
      std::printf("  [%s] %s\n      ours [%s]\n      peer [%s]\n", set.name, want.c_str(), ours_read.c_str(),
                  peer_read.c_str());
    }
  }
  return status;
}
