// Benchmark of the window (under xvfb-run + dbus-run-session, in one run):
//  1. time from process start to the page's first paint: ORVEK against a
//     minimal WebKitGTK window loading the same embedded page (target ≤ 1.3×);
//  2. a no-op command's round trip from the page through the bridge and the
//     router and back, against a bare script-message round trip in the same
//     window (target ≤ 2×).
// Best of five starts; exits non-zero when a full run misses a target.
// --smoke: one start, fewer calls, no judging (CI).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <orvek/testkit/testkit.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Generates a page script and a shell script, runs both windows under a virtual display, and reads
// the figures from tagged lines in the combined output. run collects that output, values_after
// cuts out what follows a tag, and main keeps the smallest value of each figure before forming two
// ratios. The tags in the session script and those searched for in main must stay in step. If the
// command cannot be started, run returns an empty string, which main reports as no figures.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

// Returns the rest of the line after each occurrence of tag. For "A 12\nA 7" and the tag "A " it
// gives "12" and "7"; the last line needs no newline, since substr clamps the oversized length.
std::vector<std::string> values_after(const std::string& text, const std::string& tag) {
  std::vector<std::string> out;
  for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    auto end = text.find('\n', at);
    out.push_back(text.substr(at + tag.size(), end - at - tag.size()));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const int starts = smoke ? 1 : 5;
  const int calls = smoke ? 50 : 500;
  // Missing tools count as a skip, with exit code 0, not as a failed benchmark.
  if (std::system("command -v xvfb-run >/dev/null && command -v dbus-run-session >/dev/null") != 0) {
    std::puts("bench_shell: xvfb-run or dbus-run-session missing; skipped");
    return 0;
  }
  const orvek::testkit::ScratchDir scratch("orvek-bench-shell");
  const fs::path dir = scratch.path();
  // The XDG base directory specification wants the runtime directory open to its owner alone,
  // hence mode 0700 below.
  fs::create_directories(dir / "runtime");
  ::chmod((dir / "runtime").c_str(), 0700);
  // Twenty untimed rounds warm up both paths. Each timed loop awaits one call before the next, so
  // dividing by n gives the mean latency in milliseconds, and the catch lets a rejected command
  // still count as a round trip. The temporary stream closes at the end of the statement, so the
  // file is complete before the session reads it.
  std::ofstream(dir / "roundtrip.js")
      << "const b = window.__ORVEK_BRIDGE__;\n"
         "const echo = window.webkit.messageHandlers.orvek_echo;\n"
         "const n = "
      << calls
      << ";\n"
         "const msg = JSON.stringify({ command: 'cancel_document_extraction', args: {} });\n"
         "for (let i = 0; i < 20; i++) { await b.invoke('cancel_document_extraction', {}).catch(() => {}); await "
         "echo.postMessage(msg); }\n"
         "let t = performance.now();\n"
         "for (let i = 0; i < n; i++) await b.invoke('cancel_document_extraction', {}).catch(() => {});\n"
         "const bridge = (performance.now() - t) / n;\n"
         "t = performance.now();\n"
         "for (let i = 0; i < n; i++) await echo.postMessage(msg);\n"
         "const bare = (performance.now() - t) / n;\n"
         "return { bridge, bare };\n";
  // Streaming a path writes it in double quotes, which the shell then strips. Both windows start
  // in turn within each pass, so a change in machine load touches both. sed turns "FIRST-PAINT-MS
  // 80" into "BARE-FIRST-PAINT-MS 80".
  std::ofstream(dir / "session.sh") << "export HOME=" << dir << " XDG_RUNTIME_DIR=" << (dir / "runtime")
                                    << " XDG_DATA_HOME=" << (dir / "data") << " XDG_CONFIG_HOME=" << (dir / "config")
                                    << " NO_COLOR=1 ORVEK_CONFIG_DIR=" << ORVEK_SOURCE_DIR "/config\n"
                                    << "for i in $(seq " << starts << "); do\n"
                                    << "  " << BARE_WINDOW << " | sed 's/^/BARE-/'\n"
                                    << "  ORVEK_SHELL_SELFTEST=" << (dir / "roundtrip.js") << " " << ORVEK_EXE << "\n"
                                    << "done\n";
  std::string out =
      run("timeout 600 xvfb-run -a dbus-run-session -- bash " + (dir / "session.sh").string() + " 2>/dev/null");

  // An empty list gives infinity, which the check for missing figures relies on.
  auto best = [](const std::vector<std::string>& v) {
    double b = std::numeric_limits<double>::infinity();
    for (const auto& s : v) b = std::min(b, std::atof(s.c_str()));
    return b;
  };
  const double bare_paint = best(values_after(out, "BARE-FIRST-PAINT-MS "));
  std::vector<std::string> orvek_paints;
  // The newline in the tag keeps the bare window's lines out, because there "BARE-" stands before
  // the tag.
  for (auto& line : values_after(out, "\nFIRST-PAINT-MS ")) orvek_paints.push_back(line);
  // A match on the very first line has no newline before it, so it is taken here; 15 is the length
  // of "FIRST-PAINT-MS ".
  if (out.starts_with("FIRST-PAINT-MS ")) orvek_paints.push_back(out.substr(15, out.find('\n') - 15));
  const double orvek_paint = best(orvek_paints);
  double bridge = std::numeric_limits<double>::infinity(), bare = bridge;
  for (const auto& r : values_after(out, "SELFTEST-RESULT ")) {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and is
    // skipped.
    auto j = nlohmann::json::parse(r, nullptr, false);
    if (!j.is_object()) continue;
    // A missing key falls back to the best so far. The two minima are independent and may come
    // from different starts.
    bridge = std::min(bridge, j.value("bridge", bridge));
    bare = std::min(bare, j.value("bare", bare));
  }
  // This fails a smoke run too, so a window that never reports is still noticed there.
  if (!std::isfinite(bare_paint) || !std::isfinite(orvek_paint) || !std::isfinite(bridge)) {
    std::printf("bench_shell: no figures; output was:\n%s\n", out.c_str());
    return 1;
  }
  // For example, 450 ms against 360 ms is 1.25 and meets the target, while 500 ms is 1.39 and
  // misses it.
  const bool paint_met = orvek_paint / bare_paint <= 1.3;
  const bool call_met = bridge / bare <= 2.0;
  std::printf("first paint: ORVEK %.0f ms, bare WebKitGTK window %.0f ms, ratio %.2f (target <= 1.3)%s\n", orvek_paint,
              bare_paint, orvek_paint / bare_paint, smoke || paint_met ? "" : " MISSED");
  std::printf(
      "no-op command round trip: bridge+router %.3f ms, bare script message %.3f ms, ratio %.2f (target <= 2)%s\n",
      bridge, bare, bridge / bare, smoke || call_met ? "" : " MISSED");
  // A smoke run is too short for its figures to judge anything.
  return smoke || (paint_met && call_met) ? 0 : 1;
}
