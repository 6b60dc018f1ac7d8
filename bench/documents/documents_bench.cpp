// Benchmark of document import:
// - a text PDF through extract_pdf (whole-file read and "/Encrypt" test
//   included) against poppler's own pdftotext on the same file, best of 5
//   (target: at most 1.5x its time), and the same text as pdftotext's output
//   passed through normalize_text, up to white space;
// - the same time target for right-to-left paragraphs holding IDs, mobile
//   numbers, IBANs and placeholders, with how many of those values each
//   gives whole and in order (no target: where a value's groups are drawn
//   alike read either way, as IBAN groups starting a line after Arabic
//   words, the reading taken may not be the one typed);
// - a DOCX and a TXT file in MB/s of file size (target for TXT: 50 MB/s);
// - scanned pages through the real zorvin, seconds per page with rendering
//   and recognition apart (target: rendering under 10% of a page's time);
// - the peak memory of importing a 500-page PDF (target: under 500 MiB);
// - for each producer of each text of the PDF corpus (pdf_corpus.h), the
//   share of source words found whole and of structured values found whole
//   (a value out of order counts as not all found), by extract_pdf, by
//   pdftotext and by `mutool draw -F txt` (target: at least 0.99 of the
//   words the producer kept, every value, and no fewer words than either
//   peer; mutool comes from bench/documents/setup.sh, its column is left
//   out without it);
// - for the corpus of page layouts (tables whose cells wrap, columns,
//   wrapped values and recognised layers from other producers), the values
//   found whole by extract_pdf, `pdftotext -raw`, `pdftotext` and mutool,
//   per producer (target: not behind the best of them; reported only).
//
//   bench_documents            200-page PDF and DOCX, 50 MB TXT, 10 scanned pages
//   bench_documents --smoke    small sizes, a few seconds, for CI
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "documents/docx.h"
#include "documents/manager.h"
#include "documents/pdf.h"
#include "documents/pdf_ocr.h"
#include "documents/txt.h"
#include "fixtures.h"
#include "orvek/ocr_networks.h"
#include "pdf_corpus.h"
#include "zorvin_worker.h"

namespace fs = std::filesystem;
using namespace orvek::documents;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& fn, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

using orvek::testkit::read_file;

std::string without_space(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '\f') out += c;
  }
  return out;
}

const char* kWords[] = {"invoice", "Riyadh",  "contract", "account", "number", "branch", "court", "amount",
                        "الرياض",  "المحكمة", "العقد",    "الحساب",  "رقم",    "الهوية", "السجل", "التجاري"};

std::string line(std::mt19937& rng, int words) {
  std::string s;
  for (int w = 0; w < words; ++w) {
    if (w) s += ' ';
    s += kWords[rng() % 8];  // Latin words: the fixture font draws them as text
    if (rng() % 11 == 0) s += fmt::format(" {}", 1000000000 + rng() % 999999999);
  }
  return s;
}

// `pdf` through extract_pdf and through pdftotext, best of 5 each.
struct Timed {
  std::vector<Page> ours;
  double ours_seconds = 0, peer_seconds = 0;
  std::string peer;  // pdftotext's text
};
Timed timed_against_pdftotext(const testing::ScratchDir& dir, const fs::path& pdf) {
  Timed t;
  t.ours_seconds = seconds([&] { t.ours = pdf::extract_pdf(pdf).value(); }, 5);
  const fs::path out = dir.path() / "peer.txt";
  const std::string cmd = fmt::format("pdftotext -enc UTF-8 '{}' '{}'", pdf.string(), out.string());
  t.peer_seconds = seconds([&] { (void)std::system(cmd.c_str()); }, 5);
  t.peer = read_file(out);
  return t;
}

int pdf_vs_pdftotext(const testing::ScratchDir& dir, int pages) {
  std::mt19937 rng(7);
  std::vector<testing::PdfPageSpec> spec;
  for (int p = 0; p < pages; ++p) {
    std::string text;
    for (int l = 0; l < 30; ++l) text += line(rng, 9) + "\n";
    spec.push_back({text, false});
  }
  const fs::path pdf = dir.path() / "text.pdf";
  testing::write_pdf(pdf, spec);
  const Timed run = timed_against_pdftotext(dir, pdf);
  const std::vector<Page>& ours = run.ours;
  const double t_ours = run.ours_seconds, t_peer = run.peer_seconds;
  std::string mine;
  for (const auto& p : ours) mine += p.text;
  const auto peer_pages = txt::pages_from_text(run.peer);
  std::string theirs;
  for (const auto& p : peer_pages) theirs += p.text;
  const bool same = without_space(mine) == without_space(theirs) && peer_pages.size() == ours.size();
  const double ratio = t_ours / t_peer;
  fmt::print(
      "pdf  {} pages, {:.1f} MB: extract_pdf {:.3f}s, pdftotext {:.3f}s, ratio {:.2f} (target <= 1.5) {}; "
      "same text: {}\n",
      pages, fs::file_size(pdf) / 1e6, t_ours, t_peer, ratio, ratio <= 1.5 ? "ok" : "MISSED", same ? "yes" : "NO");
  return same ? 0 : 1;
}

// Right-to-left paragraphs as Pango sets them, holding national IDs,
// mobile numbers, IBANs and placeholders among Arabic and a few Latin
// words, no space between paragraphs: extract_pdf against pdftotext, and
// how many of the values each gives whole and in order.
void arabic_pdf_vs_pdftotext(const testing::ScratchDir& dir, int pages) {
  const char* words[] = {"المدعي", "عليه",   "العقد", "المبلغ",  "الرياض", "جدة",   "بتاريخ", "رقم",
                         "الهوية", "الجوال", "حساب",  "المحكمة", "الشركة", "السجل", "branch", "Riyadh"};
  const char* labels[] = {"هوية وطنية", "رقم هاتف", "آيبان", "PERSON", "سجل تجاري"};
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  std::vector<std::string> values;
  int placeholders = 0;
  for (int p = 0; p < pages; ++p) {
    std::string text;
    for (int para = 0; para < 6; ++para) {
      if (para) text += '\n';
      for (int w = 0; w < 28; ++w) {
        if (w) text += ' ';
        std::string value;
        switch (rng() % 12) {
          case 0:
            value = fmt::format("{}{:09}", 1 + rng() % 2, rng() % 1000000000);
            break;
          case 1:
            value = fmt::format("05{}-{:03}-{:04}", rng() % 10, rng() % 1000, rng() % 10000);
            break;
          case 2:
            value = fmt::format("SA{:02} {:04} {:04} {:04} {:04} {:04}", rng() % 100, rng() % 10000, rng() % 10000,
                                rng() % 10000, rng() % 10000, rng() % 10000);
            break;
          case 3:
            value = fmt::format("[{}-{}]", labels[rng() % 5], ++placeholders);
            break;
          default:
            break;
        }
        if (!value.empty()) values.push_back(value);
        text += value.empty() ? words[rng() % 16] : value;
      }
    }
    texts.push_back(text);
  }
  const fs::path pdf = dir.path() / "arabic.pdf";
  testing::write_rtl_paragraphs_pdf(pdf, texts, "Noto Naskh Arabic 11");
  const Timed run = timed_against_pdftotext(dir, pdf);
  const double t_ours = run.ours_seconds, t_peer = run.peer_seconds;
  std::string mine;
  for (const auto& p : run.ours) mine += p.text + "\n";
  const std::string& theirs = run.peer;
  // Each value looked for after the previous one found: out of order is lost.
  const auto found = [&](const std::string& text) {
    std::size_t n = 0, at = 0;
    for (const auto& v : values) {
      const std::size_t hit = text.find(v, at);
      if (hit == std::string::npos) continue;
      ++n;
      at = hit + v.size();
    }
    return n;
  };
  const std::size_t ours_found = found(mine);
  const double ratio = t_ours / t_peer;
  fmt::print(
      "pdf  {} Arabic pages, {:.1f} MB: extract_pdf {:.3f}s, pdftotext {:.3f}s, ratio {:.2f} (target <= 1.5) {}; "
      "values whole and in order: ours {}/{}, pdftotext {}/{}\n",
      pages, fs::file_size(pdf) / 1e6, t_ours, t_peer, ratio, ratio <= 1.5 ? "ok" : "MISSED", ours_found, values.size(),
      found(theirs), values.size());
}

// The text a command-line peer writes for `pdf`, or nullopt when it failed.
std::optional<std::string> peer_text(const std::string& command, const fs::path& out) {
  fs::remove(out);
  if (std::system(command.c_str()) != 0 || !fs::exists(out)) return std::nullopt;
  return read_file(out);
}

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int corpus_words_found(const testing::ScratchDir& dir) {
  namespace corpus = testing::corpus;
  const bool have_mutool = std::system("command -v mutool >/dev/null 2>&1") == 0;
  if (!have_mutool)
    fmt::print("corpus: mutool not installed (bash bench/documents/setup.sh); its column is left out\n");
  int rc = 0;
  const fs::path out = dir.path() / "peer-corpus.txt";
  for (const corpus::Set& set : corpus::sets(dir)) {
    const std::vector<std::string> words = corpus::words_of(set.source);
    for (const corpus::Producer& producer : set.producers) {
      std::string ours;
      if (auto pages = pdf::extract_pdf(producer.pdf)) {
        for (const Page& p : *pages) ours += p.text + "\n";
      }
      // Words found whole, and structured values whole (in order for a text
      // in one column).
      const std::vector<std::string> values = corpus::kept_values(set, producer);
      auto measure = [&](const std::optional<std::string>& text) {
        if (!text) return std::pair{-1.0, -1.0};
        std::size_t whole = 0;
        for (const std::string& v : values) whole += corpus::first_value_missing(*text, {v}, false).empty();
        const bool in_order = corpus::first_value_missing(*text, values, set.ordered).empty();
        const double share = values.empty() ? 1.0 : static_cast<double>(whole) / values.size();
        return std::pair{corpus::score(*text, words).found, in_order ? share : std::min(share, 0.999)};
      };
      const auto mine = measure(ours);
      // The target counts the words the producer kept: those it garbled
      // itself (pdf_corpus.h) no reader finds.
      std::vector<std::string> kept;
      for (const std::string& w : words) {
        if (std::find(producer.lost.begin(), producer.lost.end(), w) == producer.lost.end()) kept.push_back(w);
      }
      const double mine_kept = corpus::score(ours, kept).found;
      const auto poppler =
          measure(peer_text(fmt::format("pdftotext -enc UTF-8 {} {}", quoted(producer.pdf), quoted(out)), out));
      const auto mupdf =
          have_mutool
              ? measure(peer_text(
                    fmt::format("mutool draw -q -F txt -o {} {} 2>/dev/null", quoted(out), quoted(producer.pdf)), out))
              : std::pair{-1.0, -1.0};
      const bool ok = mine_kept >= 0.99 && mine.second == 1.0 && mine.first >= poppler.first &&
                      (!have_mutool || mine.first >= mupdf.first);
      if (!ok) rc = 1;
      auto cell = [](const std::pair<double, double>& m) {
        return m.first < 0 ? std::string("-") : fmt::format("{:.3f}/{:.3f}", m.first, m.second);
      };
      const std::string lost =
          producer.lost.empty()
              ? std::string()
              : fmt::format(" ({:.3f} of the words the producer kept; it garbles {})", mine_kept, producer.lost.size());
      fmt::print(
          "corpus {:<9} {:<24} words/values: ours {}{}, pdftotext {}, mutool {} (target >= 0.99 words, every value, "
          "not behind) {}\n",
          set.name, producer.name, cell(mine), lost, cell(poppler), cell(mupdf), ok ? "ok" : "MISSED");
    }
  }
  return rc;
}

void docx_throughput(const testing::ScratchDir& dir, int pages) {
  std::mt19937 rng(11);
  std::string body;
  for (int p = 0; p < pages; ++p) {
    for (int para = 0; para < 25; ++para) {
      body += "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>";
      for (int run = 0; run < 3; ++run)
        body += "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + line(rng, 4) + " </w:t></w:r>";
      body += "</w:p>";
    }
    body += R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
  }
  const fs::path docx = dir.path() / "doc.docx";
  testing::write_docx(docx, body);
  std::size_t count = 0;
  const double t = seconds([&] { count = docx::extract_docx(docx).value().size(); }, 3);
  const double mb = fs::file_size(docx) / 1e6;
  const double xml_mb = testing::document_xml(body).size() / 1e6;
  fmt::print(
      "docx {} pages ({} read), {:.1f} MB file / {:.1f} MB XML: {:.3f}s, {:.1f} MB/s of file, {:.1f} MB/s of XML\n",
      pages, count, mb, xml_mb, t, mb / t, xml_mb / t);
}

void txt_throughput(const testing::ScratchDir& dir, std::size_t bytes) {
  std::mt19937 rng(13);
  std::string text;
  text.reserve(bytes + 4096);
  while (text.size() < bytes) {
    for (int l = 0; l < 40 && text.size() < bytes; ++l) {
      std::string s;
      for (int w = 0; w < 10; ++w) s += std::string(kWords[rng() % std::size(kWords)]) + (w % 4 == 3 ? "  " : " ");
      text += s + "\r\n";
    }
    text += '\f';
  }
  const fs::path path = dir.write("big.txt", text);
  std::size_t pages = 0;
  double cpu = 1e30;
  const double t = seconds(
      [&] {
        const std::clock_t c0 = std::clock();
        pages = txt::extract_txt(path).value().size();
        cpu = std::min(cpu, static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
      },
      3);
  const double mb = text.size() / 1e6;
  // CPU time as well: on a shared machine the wall time also counts waiting for a core.
  fmt::print(
      "txt  {:.1f} MB ({} pages): {:.3f}s wall, {:.1f} MB/s; {:.3f}s CPU, {:.1f} MB/s per core (target >= 50) {}\n", mb,
      pages, t, mb / t, cpu, mb / cpu, mb / cpu >= 50 ? "ok" : "MISSED");
}

void scanned_through_zorvin(const testing::ScratchDir& dir, int pages) {
  if (!testing::make_ocr_models_dir(dir.path() / "models")) {
    fmt::print("ocr  skipped: recognition networks not in {}\n", orvek::ocr_networks::kCacheDir);
    return;
  }
  std::vector<testing::PdfPageSpec> spec;
  for (int p = 0; p < pages; ++p) spec.push_back({fmt::format("SCANNED PAGE {}\nRIYADH BRANCH 10{}0", p + 1, p), true});
  const fs::path pdf = dir.path() / "scan.pdf";
  testing::write_pdf(pdf, spec);
  testing::ZorvinWorker worker(ZORVIN_BINARY, {{"ORVEK_MODELS__DIRECTORY", (dir.path() / "models").string()}});
  double render = 0, recognise = 0;
  int recognised = 0;
  for (int p = 1; p <= pages; ++p) {
    const fs::path png = dir.path() / fmt::format("page-{}.png", p);
    auto t0 = Clock::now();
    if (!pdf_ocr::render_page_png(pdf, static_cast<std::uint32_t>(p), png)) return;
    auto t1 = Clock::now();
    nlohmann::json payload{
        {"document_id", "bench"},      {"include_blocks", true},
        {"include_confidence", true},  {"pages", {{{"image_path", png.string()}, {"page_number", p}}}},
        {"source_path", png.string()}, {"source_type", "image"}};
    auto reply = worker.ocr_process(payload, std::chrono::seconds(600));
    auto t2 = Clock::now();
    if (reply && reply->success) ++recognised;
    render += std::chrono::duration<double>(t1 - t0).count();
    recognise += std::chrono::duration<double>(t2 - t1).count();
    fs::remove(png);
  }
  const double per_page = (render + recognise) / pages;
  const double share = render / (render + recognise);
  fmt::print(
      "ocr  {} scanned pages ({} recognised): {:.2f}s per page, render {:.3f}s + recognition {:.2f}s; "
      "rendering {:.1f}% of the page time (target < 10%) {}\n",
      pages, recognised, per_page, render / pages, recognise / pages, 100 * share, share < 0.10 ? "ok" : "MISSED");
}

void peak_memory(const testing::ScratchDir& dir, int pages) {
  std::mt19937 rng(17);
  std::vector<testing::PdfPageSpec> spec;
  for (int p = 0; p < pages; ++p) {
    std::string text;
    for (int l = 0; l < 30; ++l) text += line(rng, 9) + "\n";
    spec.push_back({text, false});
  }
  const fs::path pdf = dir.path() / "large.pdf";
  testing::write_pdf(pdf, spec);
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    orvek::config::OcrConfig ocr;
    ocr.enabled = false;
    DocumentManager manager(orvek::config::DocumentsConfig{}, ocr);
    auto doc = manager.extract_path(pdf.string(), nullptr, nullptr, true);
    ::_exit(doc && doc->pages.size() == static_cast<std::size_t>(pages) ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);  // that child's own peak, not the worker's
  const double mib = usage.ru_maxrss / 1024.0;
  fmt::print("mem  {}-page PDF ({:.1f} MB) import: {} , peak {:.0f} MiB (target < 500) {}\n", pages,
             fs::file_size(pdf) / 1e6, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "imported" : "FAILED", mib,
             mib < 500 ? "ok" : "MISSED");
}

}  // namespace

// The corpus of page layouts (tables whose cells wrap, columns, wrapped
// values, recognised layers; pdf_corpus.h): values found whole by ours, by
// `pdftotext -raw`, `pdftotext` and `mutool draw -F txt`, per producer and in
// all (target: ours not behind the best of them). Reported only: the layout
// corpus test holds today's figures of each document.
void layout_values_whole(const testing::ScratchDir& dir) {
  namespace corpus = testing::corpus;
  const bool have_mutool = std::system("command -v mutool >/dev/null 2>&1") == 0;
  const fs::path out = dir.path() / "peer-layout.txt";
  struct Row {
    std::size_t values = 0;
    std::array<std::size_t, 4> whole{};  // ours, pdftotext -raw, pdftotext, mutool
  };
  std::map<std::string, Row> rows;
  Row all;
  for (const corpus::LayoutDocument& d : corpus::layout_documents()) {
    std::string producer = d.name;
    for (const char* prefix : {"layout-cells-", "layout-prose-"}) {
      if (producer.starts_with(prefix)) producer = producer.substr(std::strlen(prefix));
    }
    std::string ours;
    if (auto pages = pdf::extract_pdf(d.pdf)) {
      for (const Page& p : *pages) ours += p.text + "\n";
    }
    const std::array<std::optional<std::string>, 4> texts = {
        ours, peer_text(fmt::format("pdftotext -raw -enc UTF-8 {} {}", quoted(d.pdf), quoted(out)), out),
        peer_text(fmt::format("pdftotext -enc UTF-8 {} {}", quoted(d.pdf), quoted(out)), out),
        have_mutool
            ? peer_text(fmt::format("mutool draw -q -F txt -o {} {} 2>/dev/null", quoted(out), quoted(d.pdf)), out)
            : std::nullopt};
    for (Row* row : {&rows[producer], &all}) {
      row->values += d.values.size();
      for (std::size_t i = 0; i < texts.size(); ++i)
        row->whole[i] += texts[i] ? corpus::values_whole(*texts[i], d.values) : 0;
    }
  }
  rows["all"] = all;
  for (const auto& [producer, row] : rows) {
    const std::size_t best = std::max({row.whole[1], row.whole[2], row.whole[3]});
    fmt::print(
        "layout {:<24} values whole: ours {}/{}, pdftotext -raw {}, pdftotext {}, mutool {} (target: not behind) {}\n",
        producer, row.whole[0], row.values, row.whole[1], row.whole[2],
        have_mutool ? std::to_string(row.whole[3]) : "-", row.whole[0] >= best ? "ok" : "MISSED");
  }
}

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  testing::ScratchDir dir;
  int rc = pdf_vs_pdftotext(dir, smoke ? 10 : 200);
  arabic_pdf_vs_pdftotext(dir, smoke ? 5 : 200);
  rc |= corpus_words_found(dir);
  layout_values_whole(dir);
  docx_throughput(dir, smoke ? 10 : 200);
  txt_throughput(dir, smoke ? (2u << 20) : (50u << 20));
  scanned_through_zorvin(dir, smoke ? 1 : 10);
  peak_memory(dir, smoke ? 20 : 500);
  return rc;
}
