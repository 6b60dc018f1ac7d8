// Benchmark of the masked export and of demasking-map protection. Every
// export case runs in a child process of its own, so each row shows that
// case's own peak resident size beside its time.
//
//   bench_export            full run: 20 and 200 masked Arabic pages as PDF,
//                           rebuilt DOCX and in-place DOCX; pango-view on the
//                           same 200 pages; a DOCX of 40 zero-filled 50 MiB
//                           entries (over the 512 MiB bound: rebuilt) and one of
//                           10 (copied in place); the in-place export alone of
//                           a 15 MB DOCX, without and with the built-in rules,
//                           and of 50,000 names with and without a shared
//                           prefix; protect and unprotect 10,000 entries
//   bench_export --smoke    a few seconds, for CI (2 and 20 pages, 500 entries,
//                           600 paragraphs in place with the rules, no
//                           zero-filled packages, no 15 MB DOCX, no names)
//   bench_export --zeros-source FILE N    writes the DOCX of N zero-filled entries
//   bench_export --docx-source KIND FILE DATA   writes a DOCX and its masking
//                           data: KIND "letters" (15 MB: 6,000 right-to-left
//                           paragraphs with 12,000 values, a letterhead, 12
//                           images), "prefix" (50,000 names all beginning
//                           "عبدالرحمن", each once) or "distinct" (the same
//                           names, each beginning with a name of its own)
//   bench_export --export-docx FILE [DATA] [--rules]   exports FILE once in
//                           place (for GNU time -v), with the masking data of
//                           DATA (else one name) and the built-in rules:
//                           prints seconds, the mode, the resident KiB the
//                           export added at its peak and the output's bytes
//
// Targets: the large run costs at most 12x the small one (linear growth), the
// PDF writer takes at most 2x pango-view's time for the same text, each
// export's peak resident size stays under 300 MiB, and the zero-filled
// packages export in under 5 s within 250 MiB. The in-place export of the
// 15 MB DOCX with the built-in rules adds at most 4x the file plus its
// largest entry plus its output to what the process held before it; without
// them, and for the 50,000 names, it takes no more time and memory than the
// build before this one (a tenth more for a shared machine's noise; that
// build's figures below); 50,000 names sharing a prefix take at most 1.5x
// the time of names that share none.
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
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <orvek/testkit/testkit.h>

#include "crypto/demask_map.h"
#include "documents/masking_export.h"
#include "documents/masking_export_zip.h"
#include "regex/engine.h"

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
  long added_kib = -1;     // an in-place export alone: resident KiB it added at its peak
  long output_bytes = -1;  // and the size of what it wrote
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
  if (std::sscanf(last.c_str(), "%lf %31s %ld %ld", &m.seconds, mode, &m.added_kib, &m.output_bytes) < 1) {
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

// ---- in-place DOCX of realistic size, and of many names sharing a prefix

// What the build before this one (commit c0722e4) took for the same exports
// on this kind of machine, run by this program's --export-docx built
// against it: seconds, and MiB the export added to the process at its peak.
struct Old {
  double seconds;
  double added_mib;
};
constexpr Old kOldLetters = {1.74, 71.0};    // 15 MB DOCX
constexpr Old kOldPrefix = {42.4, 294.1};    // 50,000 names beginning "عبدالرحمن"
constexpr Old kOldDistinct = {3.37, 281.0};  // the same names, each beginning with its own

const char* kFathers[] = {"عبدالله", "محمد", "سعود", "ناصر", "فيصل", "إبراهيم", "سلمان", "عبدالعزيز"};
const char* kSyllables[] = {"ال", "مر", "سع", "دان", "شه", "ري", "قح", "طان", "عن", "زي",
                            "حر", "بي", "غا", "مد",  "رو", "ين", "سب", "يع",  "هل", "لو"};

// A paragraph as a word processor writes it: a run every few words, each
// with its own properties and revision id, spelling marks between some.
std::string paragraph_xml(std::string_view text, int index) {
  std::string runs;
  size_t from = 0;
  for (int k = 0; from < text.size(); ++k) {
    size_t to = from;
    for (int words = 0; words < 5 && to != std::string_view::npos; ++words) to = text.find(' ', to + 1);
    to = to == std::string_view::npos ? text.size() : to;
    if (k % 3 == 2) runs += "<w:proofErr w:type=\"spellStart\"/>";
    runs += fmt::format(
        "<w:r w:rsidRPr=\"00{:06X}\"><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\"/>"
        "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:rtl/><w:lang w:bidi=\"ar-SA\"/></w:rPr>"
        "<w:t xml:space=\"preserve\">{}</w:t></w:r>",
        0xD41F5B + k, escape(text.substr(from, to - from)));
    if (k % 3 == 2) runs += "<w:proofErr w:type=\"spellEnd\"/>";
    from = to;
  }
  return fmt::format(
      "<w:p w:rsidR=\"00A1B2C3\" w:rsidRDefault=\"00A1B2C3\" w14:paraId=\"{:08X}\" w14:textId=\"77777777\">"
      "<w:pPr><w:bidi/><w:jc w:val=\"both\"/><w:rPr><w:rFonts w:cs=\"Arial\"/><w:rtl/></w:rPr></w:pPr>{}</w:p>",
      0x1A000000 + index, runs);
}

std::string docx_part(std::string_view root, std::string_view body) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:{} "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\">{}</w:{}>",
      root, body, root);
}

// A package of the body's paragraphs, a header and footer, and `images`
// incompressible images of `image_bytes` each.
std::string package_of(const std::vector<std::string>& paragraphs, std::string_view letterhead, int images,
                       size_t image_bytes) {
  std::string body;
  for (size_t i = 0; i < paragraphs.size(); ++i) body += paragraph_xml(paragraphs[i], static_cast<int>(i));
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rIdH\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
      "Target=\"header1.xml\"/><Relationship Id=\"rIdF\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" Target=\"footer1.xml\"/>";
  for (int i = 0; i < images; ++i) {
    rels += fmt::format(
        "<Relationship Id=\"rIdI{}\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
        "Target=\"media/image{}.png\"/>",
        i, i + 1);
    body += fmt::format(
        "<w:p><w:r><w:drawing><wp:inline "
        "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><wp:docPr id=\"{}\" "
        "name=\"Picture {}\" descr=\"\"/><a:blip xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "r:embed=\"rIdI{}\"/></wp:inline></w:drawing></w:r></w:p>",
        i + 1, i + 1, i);
  }
  rels += "</Relationships>";
  auto zip = mx::detail::ZipWriter::create(0);
  (void)zip->add(
      "[Content_Types].xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "</Types>");
  (void)zip->add("word/_rels/document.xml.rels", rels);
  (void)zip->add("word/document.xml", docx_part("document", "<w:body>" + body + "</w:body>"));
  (void)zip->add("word/header1.xml", docx_part("hdr", paragraph_xml(letterhead, 0)));
  (void)zip->add("word/footer1.xml", docx_part("ftr", paragraph_xml("صفحة", 0)));
  std::mt19937_64 rng(7);
  std::string image(image_bytes, '\0');
  for (int i = 0; i < images; ++i) {
    for (size_t k = 0; k + 8 <= image.size(); k += 8) {
      const uint64_t v = rng();
      std::memcpy(image.data() + k, &v, 8);
    }
    std::memcpy(image.data(), "\x89PNG\r\n\x1a\n", 8);
    (void)zip->add(fmt::format("word/media/image{}.png", i + 1), image);
  }
  return *zip->finish();
}

// The masking data: the masked paragraphs as one page, one mapping entry per
// distinct value.
Json masked_data(const std::vector<std::string>& masked,
                 const std::vector<std::pair<std::string, std::string>>& values) {
  Json mapping = Json::array();
  for (const auto& [original, replacement] : values)
    mapping.push_back({{"label", "PERSON"}, {"original", original}, {"replacement", replacement}});
  std::string text;
  for (const std::string& p : masked) text += p + "\n";
  return {{"masked_pages", {{{"page_number", 1}, {"text", text}}}}, {"mapping", mapping}, {"report", Json::object()}};
}

// Paragraphs of prose, each naming a person and a mobile number, under a
// letterhead: 6,000 (12,000 values) and 12 images make the file 15 MB.
void write_letters(const fs::path& file, const fs::path& data_file, int count = 6'000, int images = 12) {
  std::mt19937 rng(3);
  std::vector<std::string> paragraphs, masked;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> seen;
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int w = 0; w < 40; ++w) text += std::string(w ? " " : "") + kWords[rng() % std::size(kWords)];
    const std::string name = fmt::format("{} بن {} {}", kGiven[rng() % 12], kFathers[rng() % 8], kFamily[rng() % 8]);
    const std::string phone = fmt::format("05{:08d}", 10'000'000 + i * 7);
    auto known = std::find(seen.begin(), seen.end(), name);
    if (known == seen.end()) {
      seen.push_back(name);
      values.emplace_back(name, fmt::format("[PERSON-{}]", seen.size()));
      known = seen.end() - 1;
    }
    values.emplace_back(phone, fmt::format("[PHONE-{}]", i + 1));
    paragraphs.push_back(text + " " + name + " جوال " + phone + ".");
    masked.push_back(fmt::format("{} [PERSON-{}] جوال [PHONE-{}].", text, known - seen.begin() + 1, i + 1));
  }
  std::ofstream(file, std::ios::binary) << package_of(paragraphs, "شركة المثال - الرقم الضريبي 300000000000003", images,
                                                      1'192'000);
  std::ofstream(data_file, std::ios::binary) << masked_data(masked, values).dump();
}

// 50,000 paragraphs, each naming one customer once; `shared` puts
// "عبدالرحمن" first in every name, else each name begins with its own.
void write_names(const fs::path& file, const fs::path& data_file, bool shared) {
  std::vector<std::string> paragraphs, masked;
  std::vector<std::pair<std::string, std::string>> values;
  for (int i = 0; i < 50'000; ++i) {
    const std::string family =
        fmt::format("{}{}{}", kSyllables[i % 20], kSyllables[(i / 20) % 20], kSyllables[(i / 400) % 20]);
    const std::string own = fmt::format("{} {}", kGiven[(i / 8000) % 12], family);
    const std::string name = shared ? "عبدالرحمن بن " + own : own + " بن عبدالرحمن";
    paragraphs.push_back(fmt::format("العميل رقم {} هو {} المسجل لدينا.", i + 1, name));
    masked.push_back(fmt::format("العميل رقم {} هو [PERSON-{}] المسجل لدينا.", i + 1, i + 1));
    values.emplace_back(name, fmt::format("[PERSON-{}]", i + 1));
  }
  std::ofstream(file, std::ios::binary) << package_of(paragraphs, "كشف العملاء", 0, 0);
  std::ofstream(data_file, std::ios::binary) << masked_data(masked, values).dump();
}

// The built-in rules as the export command hands them over (a scan that
// answers the matches, or, in the build before this one, their count).
template <class Scan = mx::RuleScan>
Scan builtin_rules(const orvek::regex::RegexEngine& engine) {
  using Result = std::invoke_result_t<Scan, const std::vector<std::string>&>;
  return [&engine](const std::vector<std::string>& texts) -> Result {
    std::vector<orvek::regex::ChunkInput> chunks;
    for (const std::string& t : texts) chunks.push_back({std::to_string(chunks.size()), t, std::nullopt, std::nullopt});
    auto found = engine.detect_chunks(chunks);
    if (!found) return std::unexpected(found.error().text());
    using Found = typename Result::value_type;
    if constexpr (std::is_integral_v<Found>) {
      return found->size();
    } else {
      Found out;
      for (const auto& e : *found)
        out.push_back({std::stoul(e.chunk), static_cast<size_t>(e.start), static_cast<size_t>(e.end), e.label});
      return out;
    }
  };
}

long status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  return -1;
}

// One in-place export of `file` in this process: "<seconds> <mode> <KiB the
// export added at its peak> <output bytes>".
int export_docx_once(const fs::path& file, const std::optional<fs::path>& data_file, bool with_rules) {
  Json data = zeros_data();
  if (data_file) data = Json::parse(std::ifstream(*data_file, std::ios::binary));
  std::optional<orvek::regex::RegexEngine> engine;
  mx::RuleScan rules;
  if (with_rules) {
    orvek::regex::RegexSettings settings;
    settings.rules_dir = ORVEK_BUILTIN_RULES_DIR;
    auto made = orvek::regex::RegexEngine::from_config(settings, orvek::regex::RegexPaths{});
    if (!made) return 1;
    engine.emplace(std::move(*made));
    rules = builtin_rules(*engine);
  }
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = status_kib("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  auto out = mx::build_binary_export("docx", data, file, rules);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak = status_kib("VmHWM:");
  if (!out) return 1;
  fmt::print("{:.6f} {} {} {}\n", s, (*out)["mode"].get<std::string>(), peak - before,
             (*out)["content"].get<std::string>().size() / 4 * 3);
  return 0;
}

// The largest entry of a package, uncompressed, as its central directory says.
uint64_t largest_entry(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t largest = 0;
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos && at + 28 <= bytes.size();
       at = bytes.find("PK\x01\x02", at + 4)) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 24, 4);
    largest = std::max<uint64_t>(largest, size);
  }
  return largest;
}

// The export case named by `which`, run in this (child) process; prints
// "<seconds> <mode>".
int run_case(const std::string& which, const std::string& arg, bool smoke) {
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
  if (args.size() == 4 && args[0] == "--docx-source") {
    if (args[1] == "letters") write_letters(args[2], args[3]);
    if (args[1] == "prefix" || args[1] == "distinct") write_names(args[2], args[3], args[1] == "prefix");
    return 0;
  }
  if (args.size() >= 2 && args[0] == "--export-docx") {
    const bool with_rules = args.back() == "--rules";
    const size_t given = args.size() - (with_rules ? 1 : 0);
    return export_docx_once(args[1], given >= 3 ? std::optional<fs::path>(args[2]) : std::nullopt, with_rules);
  }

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

  // The in-place export alone: a 15 MB DOCX beside the build before this
  // one, then with the built-in rules as the desktop runs it (the build
  // before rebuilt that one for the VAT number in its letterhead), and
  // 50,000 names with and without a shared prefix. The smoke run exports a
  // tenth of the letters with the rules.
  {
    const fs::path letters = dir / "letters.docx", letters_data = dir / "letters.json";
    write_letters(letters, letters_data, smoke ? 600 : 6'000, smoke ? 1 : 12);
    const Measured m = run_child({"--export-docx", letters.string(), letters_data.string(), "--rules"});
    const uint64_t file = fs::file_size(letters);
    const double bound_mib =
        static_cast<double>(4 * file + largest_entry(letters) + static_cast<uint64_t>(m.output_bytes)) / (1 << 20);
    const double added_mib = m.added_kib / 1024.0;
    const bool within = m.mode == "inplace" && added_mib <= bound_mib;
    fmt::print(
        "docx {:.1f} MB in place with the rules: {:.2f} s, {:.0f} MiB added at peak (bound {:.0f} MiB: 4 x file + "
        "largest entry + output) {}\n",
        file / 1e6, m.seconds, added_mib, bound_mib, within ? "ok" : "OVER");
    ok &= within;
  }
  if (!smoke) {
    const fs::path letters = dir / "letters.docx", letters_data = dir / "letters.json";
    write_letters(letters, letters_data);
    const Measured plain = run_child({"--export-docx", letters.string(), letters_data.string()});
    const uint64_t file = fs::file_size(letters);
    const double plain_mib = plain.added_kib / 1024.0;
    const bool within = plain.mode == "inplace" && plain.seconds <= 1.1 * kOldLetters.seconds &&
                        plain_mib <= 1.1 * kOldLetters.added_mib;
    fmt::print(
        "docx {:.1f} MB in place: {:.2f} s, {:.0f} MiB added at peak; before: {:.2f} s, {:.0f} MiB; {:.2f}x the "
        "time, {:.2f}x the memory {}\n",
        file / 1e6, plain.seconds, plain_mib, kOldLetters.seconds, kOldLetters.added_mib,
        plain.seconds / kOldLetters.seconds, plain_mib / kOldLetters.added_mib, within ? "ok" : "OVER");
    ok &= within;

    Measured names[2];
    const Old* old_names[2] = {&kOldPrefix, &kOldDistinct};
    for (int shared = 1; shared >= 0; --shared) {
      const fs::path docx = dir / "names.docx", data = dir / "names.json";
      write_names(docx, data, shared == 1);
      Measured& n = names[1 - shared];
      n = run_child({"--export-docx", docx.string(), data.string()});
      const Old& before = *old_names[1 - shared];
      fmt::print(
          "docx 50,000 names {}: {:.2f} s, {:.0f} MiB added; before: {:.2f} s, {:.0f} MiB; {:.2f}x the time, "
          "{:.2f}x the memory\n",
          shared ? "sharing a prefix" : "each its own   ", n.seconds, n.added_kib / 1024.0, before.seconds,
          before.added_mib, n.seconds / before.seconds, n.added_kib / 1024.0 / before.added_mib);
      ok &= n.mode == "inplace" && n.seconds <= 1.1 * before.seconds && n.added_kib / 1024.0 <= 1.1 * before.added_mib;
    }
    const double ratio = names[0].seconds / names[1].seconds;
    fmt::print("docx names sharing a prefix / each its own: {:.2f}x the time (limit 1.5x) {}\n", ratio,
               ratio <= 1.5 ? "ok" : "OVER");
    ok &= ratio <= 1.5;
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
