// Benchmark of the masked export and of demasking-map protection. Every
// export case runs in a child process of its own, so each row shows that
// case's own peak resident size beside its time.
//
//   bench_export            full run: 20 and 200 masked Arabic pages as PDF,
//                           rebuilt DOCX and in-place DOCX; pango-view on the
//                           same 200 pages; a DOCX of 40 zero-filled 50 MiB
//                           entries (over the 512 MiB bound: rebuilt) and one of
//                           10 (copied in place); protect and unprotect 10,000
//                           entries
//   bench_export --smoke    a few seconds, for CI (2 and 20 pages, 500 entries,
//                           no zero-filled packages)
//   bench_export --zeros-source FILE N    writes the DOCX of N zero-filled entries
//   bench_export --export-docx FILE       exports FILE once in place (for
//                           GNU time -v): prints seconds and the mode
//
// Targets: the large run costs at most 12x the small one (linear growth), the
// PDF writer takes at most 2x pango-view's time for the same text, each
// export's peak resident size stays under 300 MiB, and the zero-filled
// packages export in under 5 s within 250 MiB.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <orvek/testkit/testkit.h>

#include "crypto/demask_map.h"
#include "documents/masking_export.h"
#include "documents/masking_export_zip.h"

namespace fs = std::filesystem;
using orvek::documents::masking_export::Json;
namespace mx = orvek::documents::masking_export;

namespace {

const char* kWords[] = {"المحكمة", "الجزائية", "قررت",   "المدعي", "عليه",    "في",      "القضية", "رقم",
                        "بتاريخ",  "مدينة",    "وزارة",  "العدل",  "حكمت",    "بإلزام",  "المبلغ", "وقدره",
                        "ريال",    "سعودي",    "الحساب", "السجل",  "التجاري", "العنوان", "حي",     "شارع"};
const char* kGiven[] = {"سالم", "نورة", "خالد", "فهد", "ريم", "ماجد", "هند", "تركي", "لمى", "بدر", "عبير", "يوسف"};
const char* kFamily[] = {"العتيبي", "القحطاني", "الشمري", "الدوسري", "الزهراني", "الغامدي", "المطيري", "الحربي"};

constexpr int kLinesPerPage = 40;
constexpr int kNamesPerPage = 5;

struct Document {
  std::vector<std::string> original_pages;
  std::vector<std::string> masked_pages;
  Json mapping = Json::array();
};

// Pages of Arabic prose; each page names kNamesPerPage people of its own
// (distinct across the document) twice, the second time split across runs.
Document make_document(int pages, uint32_t seed) {
  std::mt19937 rng(seed);
  Document doc;
  int person = 0;
  for (int p = 0; p < pages; ++p) {
    std::vector<std::pair<std::string, std::string>> names;
    for (int k = 0; k < kNamesPerPage; ++k, ++person) {
      std::string name = fmt::format("{} {} {}", kGiven[person % 12], kFamily[(person / 12) % 8], 1000000000 + person);
      std::string placeholder = fmt::format("[PERSON-{}]", person + 1);
      doc.mapping.push_back({{"label", "PERSON"}, {"original", name}, {"replacement", placeholder}});
      names.emplace_back(name, placeholder);
    }
    std::string original, masked;
    for (int line = 0; line < kLinesPerPage; ++line) {
      std::string text;
      int words = 8 + static_cast<int>(rng() % 6);
      for (int w = 0; w < words; ++w) text += std::string(w ? " " : "") + kWords[rng() % std::size(kWords)];
      std::string o = text, m = text;
      if (line % 8 == 0) {
        auto& [name, ph] = names[(line / 8) % names.size()];
        o += " " + name + ".";
        m += " " + ph + ".";
      }
      original += o + (line + 1 < kLinesPerPage ? "\n" : "");
      masked += m + (line + 1 < kLinesPerPage ? "\n" : "");
    }
    doc.original_pages.push_back(original);
    doc.masked_pages.push_back(masked);
  }
  return doc;
}

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
  return out;
}

// The source DOCX: one paragraph per line, names split across two runs.
std::string make_source_docx(const Document& doc) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (size_t p = 0; p < doc.original_pages.size(); ++p) {
    if (p) xml += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    std::string_view page = doc.original_pages[p];
    size_t start = 0;
    for (;;) {
      size_t end = page.find('\n', start);
      std::string_view line = page.substr(start, end == std::string_view::npos ? end : end - start);
      size_t cut = line.size() / 2 + (line.size() / 2) % 2;  // split runs mid-line (may cut a name)
      while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) ++cut;
      xml += "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:t xml:space=\"preserve\">" + escape(line.substr(0, cut)) +
             "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + escape(line.substr(cut)) +
             "</w:t></w:r></w:p>";
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  xml += "</w:body></w:document>";
  auto zip = mx::detail::ZipWriter::create(0);
  (void)zip->add("[Content_Types].xml", "<Types/>");
  (void)zip->add("word/document.xml", xml);
  return *zip->finish();
}

double seconds_of(const std::function<void()>& fn, int repeats) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

Json masking_data(const Document& doc) {
  Json pages = Json::array();
  for (size_t i = 0; i < doc.masked_pages.size(); ++i)
    pages.push_back({{"page_number", i + 1}, {"text", doc.masked_pages[i]}});
  return {{"masked_pages", pages}, {"mapping", doc.mapping}, {"report", Json::object()}};
}

// One export case measured in a child process: its best time over the
// repeats (as the child prints it) and its peak resident size.
struct Measured {
  double seconds = 0;
  long peak_mib = 0;
  std::string mode;
};

Measured run_child(std::vector<std::string> args) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  args.insert(args.begin(), "/proc/self/exe");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (int e = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ); e != 0) {
    fmt::print(stderr, "cannot start {}: {}\n", args[1], std::strerror(e));
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "case {} failed\n", args[2]);
    std::exit(1);
  }
  Measured m;
  char mode[32] = {};
  // The last line: the export's log lines come first.
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::string last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  if (std::sscanf(last.c_str(), "%lf %31s", &m.seconds, mode) < 1) {
    fmt::print(stderr, "case {} printed no time: {}\n", args[2], text);
    std::exit(1);
  }
  m.mode = mode;
  m.peak_mib = ru.ru_maxrss / 1024;
  return m;
}

bool report_growth(const char* what, const Measured& small, const Measured& large, int small_pages, int large_pages) {
  double ratio = large.seconds / small.seconds;
  double limit = 12.0 * (large_pages / small_pages) / 10.0;
  bool ok = ratio <= limit && small.peak_mib < 300 && large.peak_mib < 300;
  fmt::print(
      "{:<14} {:>4} pages {:8.1f} ms {:4} MiB  {:>4} pages {:8.1f} ms {:4} MiB  growth {:5.2f}x (limit {:.0f}x) {}\n",
      what, small_pages, small.seconds * 1e3, small.peak_mib, large_pages, large.seconds * 1e3, large.peak_mib, ratio,
      limit, ok ? "ok" : "OVER");
  return ok;
}

// A DOCX holding a short body and `count` zero-filled entries of 50 MiB,
// written piece by piece (a file of about 50 KiB per entry).
void write_zeros_source(const fs::path& file, int count) {
  auto zip = mx::detail::ZipWriter::create(0);
  (void)zip->add("[Content_Types].xml", "<Types/>");
  (void)zip->add("word/document.xml",
                 "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>Salem</w:t></w:r></w:p></w:body></w:document>");
  const std::string zeros(1 << 20, '\0');
  for (int i = 0; i < count; ++i) {
    (void)zip->begin(fmt::format("word/media/blob{}.bin", i), 50ull << 20);
    for (int k = 0; k < 50; ++k) (void)zip->write(zeros);
    (void)zip->end();
  }
  std::ofstream(file, std::ios::binary) << *zip->finish();
}

Json zeros_data() {
  return {{"masked_text", "[P]"},
          {"mapping", {{{"label", "PERSON"}, {"original", "Salem"}, {"replacement", "[P]"}}}},
          {"report", Json::object()}};
}

// The export case named by `which`, run in this (child) process; prints
// "<seconds> <mode>".
int run_case(const std::string& which, const std::string& arg, bool smoke) {
  if (which == "--export-docx") {
    auto t0 = std::chrono::steady_clock::now();
    auto out = mx::build_binary_export("docx", zeros_data(), fs::path(arg));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!out) return 1;
    fmt::print("{:.6f} {}\n", s, (*out)["mode"].get<std::string>());
    return 0;
  }
  const int pages = std::stoi(arg);
  const int repeats = smoke ? 1 : 5;
  const orvek::testkit::ScratchDir scratch("orvek-export-bench");
  Document doc = make_document(pages, static_cast<uint32_t>(pages));
  Json data = masking_data(doc);
  const fs::path src = scratch / "source.docx";
  std::ofstream(src, std::ios::binary) << make_source_docx(doc);
  const char* format = which == "pdf" ? "pdf" : "docx";
  const char* mode = which == "inplace" ? "inplace" : "rebuild";
  std::optional<fs::path> source;
  if (which == "inplace") source = src;
  auto run_export = [&] {
    auto out = mx::build_binary_export(format, data, source);
    if (!out || (*out)["mode"] != mode) {
      fmt::print(stderr, "{} export failed or fell back\n", format);
      std::exit(1);
    }
  };
  if (which == "pdf") run_export();  // fontconfig and font loading, once per process
  fmt::print("{:.6f} {}\n", seconds_of(run_export, repeats), mode);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool smoke = !args.empty() && args[0] == "--smoke";
  if (args.size() >= 3 && args[0] == "--case") return run_case(args[1], args[2], args.size() > 3);
  if (args.size() == 3 && args[0] == "--zeros-source") {
    write_zeros_source(args[1], std::stoi(args[2]));
    return 0;
  }
  if (args.size() == 2 && args[0] == "--export-docx") return run_case(args[0], args[1], false);

  const int small_pages = smoke ? 2 : 20;
  const int large_pages = smoke ? 20 : 200;
  const int entries = smoke ? 500 : 10'000;
  const int repeats = smoke ? 1 : 5;

  const orvek::testkit::ScratchDir scratch("orvek-export-bench");
  const fs::path dir = scratch.path();
  Document large = make_document(large_pages, 2);

  bool ok = true;
  auto measure = [&](const char* which, int pages) {
    std::vector<std::string> a = {"--case", which, std::to_string(pages)};
    if (smoke) a.push_back("--smoke");
    return run_child(a);
  };
  fmt::print("{:<14} {:>10} {:>8} {:>8}  {:>10} {:>8} {:>8}\n", "", "small", "time", "peak", "large", "time", "peak");
  const Measured pdf_large = measure("pdf", large_pages);
  ok &= report_growth("pdf", measure("pdf", small_pages), pdf_large, small_pages, large_pages);
  ok &= report_growth("docx rebuild", measure("rebuild", small_pages), measure("rebuild", large_pages), small_pages,
                      large_pages);
  ok &= report_growth("docx in place", measure("inplace", small_pages), measure("inplace", large_pages), small_pages,
                      large_pages);

  // Zero-filled entries: 40 exceed the 512 MiB bound and are refused before
  // anything is read; 10 (500 MiB) are copied in place, piece by piece.
  if (!smoke) {
    for (auto [count, mode] : {std::pair{40, "rebuild"}, {10, "inplace"}}) {
      const fs::path src = dir / fmt::format("zeros{}.docx", count);
      write_zeros_source(src, count);
      Measured m = run_child({"--export-docx", src.string()});
      bool within = m.mode == mode && m.seconds < 5 && m.peak_mib < 250;
      fmt::print("docx {} x 50 MiB zeros ({} KiB file): {:.2f} s, peak {} MiB, {} (limits 5 s, 250 MiB, {}) {}\n",
                 count, fs::file_size(src) / 1024, m.seconds, m.peak_mib, m.mode, mode, within ? "ok" : "OVER");
      ok &= within;
    }
  }

  // pango-view renders the same text with the same face, size and width.
  if (!smoke && std::system("command -v pango-view >/dev/null 2>&1") == 0) {
    std::string joined;
    for (const auto& p : large.masked_pages) joined += p + "\n";
    const fs::path text = dir / "pages.txt";
    std::ofstream(text, std::ios::binary) << joined;
    const std::string cmd = fmt::format(
        "pango-view --no-display --dpi=72 --font='Noto Sans,Noto Sans Arabic 11' --width=499 --wrap=word-char "
        "--margin=48 --output='{}' '{}' >/dev/null 2>&1",
        (dir / "pango.pdf").string(), text.string());
    double peer = seconds_of([&] { (void)std::system(cmd.c_str()); }, 1);
    bool within = pdf_large.seconds <= 2 * peer;
    fmt::print("pdf vs pango-view ({} pages): {:.1f} ms vs {:.1f} ms, ratio {:.2f} (limit 2) {}\n", large_pages,
               pdf_large.seconds * 1e3, peer * 1e3, pdf_large.seconds / peer, within ? "ok" : "OVER");
    ok &= within;
  }

  // Protection of the mapping entries under a key in a scratch folder.
  std::vector<Json> map;
  for (int i = 0; i < entries; ++i)
    map.push_back({{"label", "PERSON"},
                   {"original", fmt::format("سالم العتيبي {}", i)},
                   {"replacement", fmt::format("[PERSON-{}]", i + 1)},
                   {"page", i / 50 + 1}});
  orvek::crypto::MemoryCredentialStore store;
  std::vector<Json> sealed;
  double protect = seconds_of([&] { sealed = *orvek::crypto::protect_mapping(map, dir, store); }, repeats);
  std::vector<Json> opened;
  double unprotect = seconds_of([&] { opened = *orvek::crypto::unprotect_mapping(sealed, dir, store); }, repeats);
  if (opened != map) {
    fmt::print(stderr, "mapping did not round-trip\n");
    return 1;
  }
  fmt::print("protect {} entries: {:.1f} ms, unprotect: {:.1f} ms\n", entries, protect * 1e3, unprotect * 1e3);

  if (!ok) fmt::print("some targets were missed\n");
  return smoke || ok ? 0 : 1;
}
