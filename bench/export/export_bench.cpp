// Benchmark of the masked export and of demasking-map protection.
//
//   bench_export            full run: 20 and 200 masked Arabic pages as PDF,
//                           rebuilt DOCX and in-place DOCX; pango-view on the
//                           same 200 pages; protect and unprotect 10,000 entries
//   bench_export --smoke    a few seconds, for CI (2 and 20 pages, 500 entries)
//
// Targets: the large run costs at most 12x the small one (linear growth), the
// PDF writer takes at most 2x pango-view's time for the same text, and the
// peak resident size after the large runs stays under 300 MiB.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

long peak_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

bool report_growth(const char* what, double small, double large, int small_pages, int large_pages) {
  double ratio = large / small;
  double limit = 12.0 * (large_pages / small_pages) / 10.0;
  bool ok = ratio <= limit;
  fmt::print("{:<16} {:>4} pages {:8.1f} ms  {:>4} pages {:8.1f} ms  growth {:5.2f}x (limit {:.0f}x) {}\n", what,
             small_pages, small * 1e3, large_pages, large * 1e3, ratio, limit, ok ? "ok" : "OVER");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
  const int small_pages = smoke ? 2 : 20;
  const int large_pages = smoke ? 20 : 200;
  const int entries = smoke ? 500 : 10'000;
  const int repeats = smoke ? 1 : 5;

  const orvek::testkit::ScratchDir scratch("orvek-export-bench");
  const fs::path dir = scratch.path();

  Document small = make_document(small_pages, 1), large = make_document(large_pages, 2);
  Json small_data = masking_data(small), large_data = masking_data(large);
  const fs::path small_src = dir / "small.docx", large_src = dir / "large.docx";
  std::ofstream(small_src, std::ios::binary) << make_source_docx(small);
  std::ofstream(large_src, std::ios::binary) << make_source_docx(large);

  bool ok = true;
  auto run_export = [&](const char* format, const Json& data, std::optional<fs::path> src, const char* mode) {
    auto out = mx::build_binary_export(format, data, src);
    if (!out || (*out)["mode"] != mode) {
      fmt::print(stderr, "{} export failed or fell back\n", format);
      std::exit(1);
    }
  };
  run_export("pdf", small_data, std::nullopt, "rebuild");  // fontconfig and font loading, once per process
  double pdf_small = seconds_of([&] { run_export("pdf", small_data, std::nullopt, "rebuild"); }, repeats);
  double pdf_large = seconds_of([&] { run_export("pdf", large_data, std::nullopt, "rebuild"); }, repeats);
  ok &= report_growth("pdf", pdf_small, pdf_large, small_pages, large_pages);
  double rb_small = seconds_of([&] { run_export("docx", small_data, std::nullopt, "rebuild"); }, repeats);
  double rb_large = seconds_of([&] { run_export("docx", large_data, std::nullopt, "rebuild"); }, repeats);
  ok &= report_growth("docx rebuild", rb_small, rb_large, small_pages, large_pages);
  double ip_small = seconds_of([&] { run_export("docx", small_data, small_src, "inplace"); }, repeats);
  double ip_large = seconds_of([&] { run_export("docx", large_data, large_src, "inplace"); }, repeats);
  ok &= report_growth("docx in place", ip_small, ip_large, small_pages, large_pages);
  long peak = peak_mib();
  fmt::print("peak resident size after the {}-page runs: {} MiB (limit 300) {}\n", large_pages, peak,
             peak < 300 ? "ok" : "OVER");
  ok &= peak < 300;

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
    bool within = pdf_large <= 2 * peer;
    fmt::print("pdf vs pango-view ({} pages): {:.1f} ms vs {:.1f} ms, ratio {:.2f} (limit 2) {}\n", large_pages,
               pdf_large * 1e3, peer * 1e3, pdf_large / peer, within ? "ok" : "OVER");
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
