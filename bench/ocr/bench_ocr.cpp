// Recognition benchmark: time per page of "ocr_process" (the service call the
// dispatcher makes, network loading included, as every request pays it)
// beside the npm peer @gutenye/ocr-node on the same image and networks.
//
//   bench_ocr            A4 page at 1.5 scale, about 30 lines, 5 runs each
//   bench_ocr --smoke    a small page, one run (CI)
//
// Prints our time, the peer's, their ratio, whether the recognised lines
// agree, and the peak resident memory of both processes.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "ocr/service.h"
#include "page_render.h"

namespace fs = std::filesystem;
using zorvin::ocr::testing::PageSpec;

namespace {

const char* kWords[] = {"invoice", "customer", "account", "payment", "Riyadh",   "contract", "balance",   "transfer",
                        "number",  "address",  "company", "service", "delivery", "amount",   "reference", "period"};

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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const fs::path networks = ORVEK_OCR_NETWORKS;
  if (!fs::exists(networks / "ch_PP-OCRv4_det_infer.onnx")) {
    std::printf("bench_ocr: networks not found in %s; nothing to measure\n", networks.c_str());
    return 0;
  }
  char scratch_template[] = "/tmp/bench-ocr-XXXXXX";
  if (::mkdtemp(scratch_template) == nullptr) return 1;
  const fs::path scratch = scratch_template;
  const fs::path models = scratch / "models" / "ocr";
  fs::create_directories(models);
  fs::create_symlink(networks / "ch_PP-OCRv4_det_infer.onnx", models / "PP-OCRv5_det_mobile.onnx");
  fs::create_symlink(networks / "ch_ppocr_mobile_v2.0_cls_infer.onnx", models / "ch_ppocr_mobile_v2.0_cls.onnx");
  fs::create_symlink(networks / "ch_PP-OCRv4_rec_infer.onnx", models / "en_PP-OCRv5_rec_mobile.onnx");
  fs::create_symlink(networks / "ppocr_keys_v1.txt", models / "ppocr_keys_v1.txt");
  ::setenv("RAPIDOCR_MODEL_DIR", models.c_str(), 1);

  PageSpec page = a4_page(30);
  if (smoke) {
    page.width = 600;
    page.height = 200;
    page.lines = {{"Smoke test line 42", 40, 60, 28}};
  }
  const fs::path image = scratch / "page.png";
  if (!zorvin::ocr::testing::render_page(page, image.string())) return 1;
  const int runs = smoke ? 1 : 5;

  zorvin::SidecarConfig config;
  zorvin::ocr::OcrEngine engine;
  const nlohmann::json payload{{"source_type", "image"}, {"source_path", image.string()}};
  std::vector<double> ours;
  std::vector<std::string> our_lines;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto result = zorvin::ocr::process(config, engine, payload);
    ours.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!result) {
      std::printf("bench_ocr: ocr_process failed: %s %s\n", result.error().code.c_str(),
                  result.error().message.c_str());
      return 1;
    }
    our_lines.clear();
    for (const auto& block : (*result)["pages"][0]["blocks"]) our_lines.push_back(block["text"].get<std::string>());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "ours: ocr_process median %.1f ms per page (%d runs, networks loaded per request), %zu lines, "
      "peak RSS %ld MiB\n",
      median(ours), runs, our_lines.size(), usage.ru_maxrss / 1024);

  const fs::path peer_dir = ORVEK_OCR_PEER_DIR;
  if (!fs::exists(peer_dir / "node_modules" / "@gutenye" / "ocr-node")) {
    std::printf("peer: not installed (cd bench/peers/ocr && npm install --ignore-scripts); no ratio\n");
    fs::remove_all(scratch);
    return 0;
  }
  auto run_peer = [&](const std::string& threads) {
    const std::string command = fmt::format("cd {} && node run_peer.mjs {} {} {} {}", shell_quote(peer_dir.string()),
                                            shell_quote(networks.string()), shell_quote(image.string()), runs, threads);
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      ::pclose(pipe);
    }
    return nlohmann::json::parse(output, nullptr, false);
  };
  const auto peer = run_peer("");
  const auto peer2 = smoke ? nlohmann::json() : run_peer("2");
  fs::remove_all(scratch);
  if (peer.is_discarded() || !peer.contains("runs_ms")) {
    std::printf("peer: no result\n");
    return smoke ? 0 : 1;
  }
  auto squeeze = [](std::string s) {
    std::erase_if(s, [](char c) { return c == ' '; });
    return s;
  };
  const double peer_ms = median(peer["runs_ms"].get<std::vector<double>>());
  const auto peer_lines = peer["lines"].get<std::vector<std::string>>();
  std::size_t same = 0, same_but_spaces = 0;
  for (std::size_t i = 0; i < std::min(peer_lines.size(), our_lines.size()); ++i) {
    same += peer_lines[i] == our_lines[i];
    same_but_spaces += squeeze(peer_lines[i]) == squeeze(our_lines[i]);
  }
  const std::size_t total = std::max(peer_lines.size(), our_lines.size());
  std::printf(
      "peer: @gutenye/ocr-node detect median %.1f ms per page (onnxruntime-node default threads; load %.0f ms "
      "not counted), %zu lines, peak RSS %lld MiB\n",
      peer_ms, peer["load_ms"].get<double>(), peer_lines.size(),
      peer["peak_rss_kb"].is_number() ? peer["peak_rss_kb"].get<long long>() / 1024 : -1LL);
  std::printf("ratio ours/peer: %.3f (target <= 0.3)\n", median(ours) / peer_ms);
  if (peer2.is_object() && peer2.contains("runs_ms")) {
    const double peer2_ms = median(peer2["runs_ms"].get<std::vector<double>>());
    std::printf("peer with 2 intra-op threads like ours: %.1f ms per page; ratio ours/peer %.3f\n", peer2_ms,
                median(ours) / peer2_ms);
  }
  std::printf("lines identical: %zu of %zu; identical apart from spaces: %zu of %zu\n", same, total, same_but_spaces,
              total);
  for (std::size_t i = 0; i < total; ++i) {
    const std::string a = i < our_lines.size() ? our_lines[i] : "", b = i < peer_lines.size() ? peer_lines[i] : "";
    if (squeeze(a) != squeeze(b)) std::printf("  differs at %zu: ours [%s] peer [%s]\n", i, a.c_str(), b.c_str());
  }
  return 0;
}
