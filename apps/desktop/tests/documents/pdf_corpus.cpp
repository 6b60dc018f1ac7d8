// The PDF text corpus and its measure (pdf_corpus.h).
#include "pdf_corpus.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "crypto/base64.h"
#include "documents/masking_export.h"

namespace orvek::documents::testing::corpus {
namespace fs = std::filesystem;

namespace {

// The three directional marks, the five embedding and override characters and the four isolates,
// twelve code points in all. `folded_text` and `comparable` both drop exactly these, so a change
// here moves both measures.
bool is_bidi_control(UChar32 c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Splits at Unicode white space, so a no-break space parts words as a blank does. Punctuation
// stays on its token, since `comparable` is what trims it. Empty tokens are not given out.
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    // A character outside the basic plane takes two UTF-16 units. Stepping by one would read its
    // second half as a character of its own.
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      // The check keeps a run of several blanks from giving empty tokens. The move leaves
      // `current` in an unspecified state, so the `clear()` after it is what makes the next token
      // start empty.
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      continue;
    }
    icu::UnicodeString(c).toUTF8String(current);
  }
  // The last token has no white space after it to end it when the text stops in a word.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

fs::path corpus_dir() { return ORVEK_PDF_CORPUS_DIR; }

using orvek::testkit::read_file;

std::string source_text() { return read_file(corpus_dir() / "source.txt"); }

// A token of punctuation alone comes out of `comparable` empty and is dropped here: "a - b." gives
// "a" and "b". Repeated words stay repeated, so `score` weighs a word by how often the source
// holds it.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& t : tokens(text)) {
    std::string c = comparable(t);
    if (!c.empty()) out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string> source_words() { return words_of(source_text()); }

// Values are looked for byte for byte in the folded text, so a value must itself hold single
// blanks only. A match inside a longer string counts: "10:30" is found in "10:30-11:45". An empty
// list of values gives an empty result, as a full match does.
std::string first_value_missing(std::string_view page_text, const std::vector<std::string>& values, bool ordered) {
  // A value wrapped onto the next line is still whole: white space folds.
  std::string folded;
  folded.reserve(page_text.size());
  // Going byte by byte is sound for UTF-8: the five blanks are ASCII, and each byte of a longer
  // character is 0x80 or above. Unlike in `folded_text`, a no-break space is not folded here.
  for (char c : page_text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
    if (!blank) {
      folded += c;
    } else if (!folded.empty() && folded.back() != ' ') {
      // One blank stands for a whole run, and none is written at the start: "SA85\n 0503" becomes
      // "SA85 0503".
      folded += ' ';
    }
  }
  std::size_t from = 0;
  for (const std::string& v : values) {
    // Without `ordered` each search starts at the top, so one occurrence satisfies a value listed
    // twice. With it, each listing needs an occurrence of its own.
    const std::size_t at = folded.find(v, ordered ? from : 0);
    if (at == std::string_view::npos) return v;
    // The next search starts behind this match: "050-123-4567" found at 0 sets `from` to 12, so a
    // second listing of it cannot match the same characters again.
    from = at + v.size();
  }
  return {};
}

// A value is left out only when it equals a lost word as a whole. One that merely contains a lost
// word is still looked for, and a lost word that is no value changes nothing here.
std::vector<std::string> kept_values(const Set& set, const Producer& producer) {
  std::vector<std::string> out;
  for (const std::string& v : set.values) {
    if (std::find(producer.lost.begin(), producer.lost.end(), v) == producer.lost.end()) out.push_back(v);
  }
  return out;
}

// The export hands its bytes back as base64 inside a JSON payload, so they are decoded before they
// are written. The returned path is that of the file in `dir`.
fs::path write_masked_pdf(const ScratchDir& dir, const std::string& name, const std::string& text) {
  // The nesting of the braces matters: the inner pairs make one object with a number and a text,
  // and the braces around it a list holding that single page.
  const nlohmann::json data{{"masked_pages", {{{"page_number", 1}, {"text", text}}}}};
  auto payload = masking_export::build_binary_export("pdf", data, std::nullopt);
  std::string bytes;
  // A failed export or undecodable content leaves `bytes` empty, and the file is written all the
  // same. The failure then shows when the PDF is read, under the producer's name.
  if (payload) bytes = crypto::base64_decode(payload->at("content").get<std::string>()).value_or("");
  return dir.write(name, bytes);
}

// Three PDFs are taken from the corpus directory as they are. The fourth is exported anew at each
// call from the same source text, so its path is good only while the file in `dir` exists.
std::vector<Producer> producers(const ScratchDir& dir) {
  std::vector<Producer> out;
  for (const char* name : {"pango-amiri", "pango-dejavu", "chromium"}) {
    out.push_back({name, corpus_dir() / (std::string(name) + ".pdf")});
  }
  out.push_back({"masked-export", write_masked_pdf(dir, "masked-export.pdf", source_text())});
  return out;
}

namespace {

// Our masked text as zorvin writes it with both strategies: placeholders
// with Latin and Arabic labels, digests, in lines of both directions.
constexpr const char* kMasked =
    "المريض [PERSON-1] يسكن في الرياض، حي [LOCATION-1]\n"
    "[رقم هاتف-1] جوال المكتب\n"
    "Phone [رقم هاتف-2] here, mail [بريد-3] there\n"
    "الموظف: ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb يعمل لدى الشركة\n"
    "2b17f6ab0c5a1b7b1e2b6d10e4f0a0dd9c37a6a5c5f1c2f6ef8bdb3c9e0a7f41 رقم الهوية\n"
    "Signed by 2b17f6ab0c5a1b7b1e2b6d10e4f0a0dd9c37a6a5c5f1c2f6ef8bdb3c9e0a7f41 on 2024-03-25\n"
    "Contact [رقم هاتف-3] [بريد إلكتروني-2]\n"
    "[PERSON-2] [رقم هاتف-3] [بريد إلكتروني-2] [هوية وطنية-1]\n"
    "Send [آيبان-1] and [رقم هاتف-4] to [PERSON-3] today\n"
    "Pay [آيبان-2] [هوية وطنية-2] [سجل تجاري-1] [رقم ضريبي-1] now";

// Empty lines are skipped and a last line needs no line end: "a\n\nb" gives "a" and "b". `sets`
// uses the result as values to find, where an empty string would match anywhere.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // For a last line without a line end, `end` becomes the size and `start` then one more than
    // it, which is why the loop tests with `<`.
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// `pdf` rewritten by qpdf (object streams, recompressed), or nothing when qpdf
// is missing or fails.
std::optional<fs::path> qpdf_rewrite(const fs::path& pdf, const fs::path& out, const fs::path& blank_first = {}) {
  // The paths are put in single quotes because the command goes through the shell, where a blank
  // in a directory name would otherwise split it.
  std::string command = "qpdf --object-streams=generate --recompress-flate ";
  if (blank_first.empty()) {
    command += "'" + pdf.string() + "' '" + out.string() + "'";
  } else {
    // `--empty` starts from a document without pages, and `--pages` adds those of the listed files
    // in order, so the blank page comes first. The `--` ends that list before the output path.
    command += "--empty --pages '" + blank_first.string() + "' '" + pdf.string() + "' -- '" + out.string() + "'";
  }
  // A shell that finds no qpdf also returns non-zero, so a missing tool and a failed run end
  // alike. qpdf exits non-zero on warnings too, so a file written with warnings counts as none.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0 || !fs::exists(out)) return std::nullopt;
  return out;
}

}  // namespace

// Each block fills one set and moves it into `out` as its last step, after which the local one
// must not be read. Values are listed in source order unless the set turns `ordered` off. The
// number of producers in "contract" depends on whether qpdf runs.
std::vector<Set> sets(const ScratchDir& dir) {
  const fs::path c = corpus_dir();
  std::vector<Set> out;
  Set contract{"contract", source_text(), producers(dir), {}};
  contract.values = {"2024/117",
                     "1012345678",
                     "SA0380000000608010167519",
                     "+966 50 123 4567",
                     "mohammed.alqahtani@example.com",
                     "١٤٤٥/٠٩/١٥ هـ",
                     "2024-03-25",
                     "[PERSON-1]",
                     "300123456700003"};
  // The name serves twice, as the producer's name and as the end of the file name: "chromium-gs"
  // stands for contract-chromium-gs.pdf. "libreoffice-gs" must stay last, because the lost word is
  // set on `producers.back()`.
  for (const char* name : {"libreoffice-docx", "libreoffice-odt", "chromium-gs", "libreoffice-gs"}) {
    contract.producers.push_back({name, c / ("contract-" + std::string(name) + ".pdf")});
  }
  // Ghostscript writes a glyph of several letters (the ligature of "الله")
  // as one wrong character.
  contract.producers.back().lost = {"عبدالله"};
  // Without a rewrite the producer is left out rather than added with a path to nothing, so the
  // tests run on machines without qpdf.
  if (auto p = qpdf_rewrite(c / "chromium.pdf", dir.path() / "chromium-qpdf.pdf")) {
    contract.producers.push_back({"chromium-qpdf", *p});
  }
  // A blank first page before the text, as some producers write one.
  const fs::path blank = dir.path() / "blank.pdf";
  // The blank page has to be on disk before the rewrite below names it as an input.
  write_pdf(blank, {{"", false}});
  if (auto p = qpdf_rewrite(c / "chromium.pdf", dir.path() / "blank-first.pdf", blank)) {
    contract.producers.push_back({"chromium-blank-first", *p});
  }
  out.push_back(std::move(contract));

  Set numbers{"numbers", read_file(c / "numbers.txt"), {}, {}};
  // "numbers-libreoffice-gs" must come last and the masked export after the lost words are set,
  // since `back()` takes whichever producer was added latest.
  for (const char* name : {"numbers-chromium-naskh", "numbers-chromium-sans", "numbers-libreoffice-docx",
                           "numbers-libreoffice-odt", "numbers-chromium-gs", "numbers-libreoffice-gs"}) {
    numbers.producers.push_back({name, c / (std::string(name) + ".pdf")});
  }
  // Ghostscript writes LibreOffice's lam-alef ligatures as one wrong character.
  numbers.producers.back().lost = {"كاملاً", "الميلاد", "الآيبان", "على", "الأحد"};
  numbers.producers.push_back({"masked-export", write_masked_pdf(dir, "numbers-masked.pdf", numbers.source)});
  // The repeats are meant: the search is ordered, so "050-123-4567", listed four times, must be
  // found at four places, each behind the value listed before it.
  numbers.values = {"050-123-4567",
                    "+966-55-987-6543",
                    "10:30-11:45",
                    "2025-01-15",
                    "(050) 123-4567",
                    "1-800-123",
                    "050 123 4567",
                    "15/01/2025",
                    "SA03-8000-0000-6080-1016-7519",
                    "050-123-4567",
                    "10:30-11:45",
                    "2025-01-15",
                    "SA03-8000-0000-6080-1016-7519",
                    "(050) 123-4567",
                    "050-123-4567",
                    "+966-55-987-6543",
                    "10:30-11:45",
                    "15/01/2025",
                    "SA03-8000-0000-6080-1016-7519",
                    "050 123 4567",
                    "050-123-4567",
                    "رقم 12",
                    "عقد 2024",
                    "[رقم هاتف-1]",
                    "[بريد-3]",
                    "2025-01-15",
                    "10:30",
                    "SA03-8000-0000-6080-1016-7519"};
  out.push_back(std::move(numbers));

  // Lines wrapped before and around a number in right-to-left paragraphs.
  Set wrapped{"wrapped", read_file(c / "wrapped.txt"), {}, {}};
  for (const char* name : {"chromium", "libreoffice-docx", "libreoffice-odt"}) {
    wrapped.producers.push_back({name, c / ("wrapped-" + std::string(name) + ".pdf")});
  }
  // The first value joins the date to the word after it, so it is found only when the two come
  // back side by side in this order.
  wrapped.values = {"2025-01-15 كاملاً", "050-123-4567"};
  out.push_back(std::move(wrapped));

  // This set lists no values, so `first_value_missing` has nothing to look for and the vowelled
  // text is measured by its words alone.
  Set vowelled{"vowelled", read_file(c / "vowelled.txt"), {}, {}};
  // Ghostscript drops the text of a glyph of several characters: shadda
  // with its vowel, the ligature of "الله" (it keeps single marks, which
  // must land on their letters).
  const std::vector<std::string> gs_lost = {"مُحَمَّدٌ", "اللَّهِ", "السَّلَامُ", "مُحَمَّد", "اللهِ", "المُوَظَّفُ", "جُدَّة"};
  for (const char* name : {"chromium", "libreoffice-docx", "libreoffice-odt", "chromium-gs", "libreoffice-gs"}) {
    const std::string n = name;
    // The ending of the name decides: "chromium-gs" and "libreoffice-gs" get the seven lost words,
    // the other three an empty list.
    vowelled.producers.push_back(
        {n, c / ("vowelled-" + n + ".pdf"), n.ends_with("-gs") ? gs_lost : std::vector<std::string>{}});
  }
  const std::vector<std::string> lines = lines_of(vowelled.source);
  const fs::path after = dir.path() / "vowelled-marks-after.pdf", before = dir.path() / "vowelled-marks-before.pdf";
  // Both files hold the same lines in the same font and differ only in the mark order, so a
  // difference between their readings comes from that order.
  write_glyph_by_glyph_pdf(after, lines, "Noto Sans Arabic 16", MarkOrder::AsShaped);
  write_glyph_by_glyph_pdf(before, lines, "Noto Sans Arabic 16", MarkOrder::BeforeItsLetter);
  vowelled.producers.push_back({"marks-after-letter", after});
  vowelled.producers.push_back({"marks-before-letter", before});
  vowelled.producers.push_back({"masked-export", write_masked_pdf(dir, "vowelled-masked.pdf", vowelled.source)});
  out.push_back(std::move(vowelled));

  Set bilingual{"bilingual", read_file(c / "bilingual.txt"), {}, {}};
  bilingual.producers.push_back({"chromium", c / "bilingual-chromium.pdf"});
  bilingual.values = {"1012345678", "SA0380000000608010167519"};
  // With two columns, the order of reading need not be that of the source, so each value is
  // searched from the top of the page.
  bilingual.ordered = false;
  out.push_back(std::move(bilingual));

  Set masked{"masked", kMasked, {}, {}};
  masked.producers.push_back({"masked-export", write_masked_pdf(dir, "masked.pdf", masked.source)});
  // The last four values are whole lines. Placeholders looked for singly could each be found with
  // other text between them; a whole line also fixes what stands next to what.
  masked.values = {"[PERSON-1]",
                   "[LOCATION-1]",
                   "[رقم هاتف-1]",
                   "[رقم هاتف-2]",
                   "[بريد-3]",
                   "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
                   "2b17f6ab0c5a1b7b1e2b6d10e4f0a0dd9c37a6a5c5f1c2f6ef8bdb3c9e0a7f41",
                   "2b17f6ab0c5a1b7b1e2b6d10e4f0a0dd9c37a6a5c5f1c2f6ef8bdb3c9e0a7f41",
                   "2024-03-25",
                   "Contact [رقم هاتف-3] [بريد إلكتروني-2]",
                   "[PERSON-2] [رقم هاتف-3] [بريد إلكتروني-2] [هوية وطنية-1]",
                   "Send [آيبان-1] and [رقم هاتف-4] to [PERSON-3] today",
                   "Pay [آيبان-2] [هوية وطنية-2] [سجل تجاري-1] [رقم ضريبي-1] now"};
  out.push_back(std::move(masked));

  // Grouped values (IBAN, VAT, phone, card) after Latin and Arabic keys in
  // right-to-left paragraphs, wrapped at every place: Chromium at eight
  // widths on one page, cairo/Pango at four.
  const std::string grouped_text = read_file(c / "grouped.txt");
  const std::vector<std::string> grouped_values = {"الآيبان SA85 0503 6426 2129 9722 0033",
                                                   "IBAN SA85 0503 6426 2129 9722 0033",
                                                   "للمنشأة 300 1234 5678 9003",
                                                   "VAT 300 1234 5678 9003",
                                                   "الجوال +966 58 047 8417",
                                                   "Tel +966 11 456 7890",
                                                   "Mobile 055 685 0422",
                                                   "Card 5245 3832 3640 5621",
                                                   "البطاقة 5245 3832 3640 5621",
                                                   "SA44-2000-0001 حساب"};
  Set grouped_chromium{"grouped", {}, {{"chromium", c / "grouped-chromium.pdf"}}, {}};
  // One PDF shows the text eight times, so source and values are repeated to match: ten values
  // become eighty, and the ordered search must find each width's ten behind those of the width
  // before.
  for (int width = 0; width < 8; ++width) {
    // The copies are joined with nothing between them, so only white space at the end of the text
    // parts the last word of one copy from the first word of the next.
    grouped_chromium.source += grouped_text;
    grouped_chromium.values.insert(grouped_chromium.values.end(), grouped_values.begin(), grouped_values.end());
  }
  out.push_back(std::move(grouped_chromium));
  // Here each width is a PDF of its own, so the text and its ten values are taken once. The set
  // shares the name "grouped" with the one above; the producer names tell them apart in a test's
  // trace.
  Set grouped_pango{"grouped", grouped_text, {}, grouped_values};
  for (const char* width : {"150", "200", "260", "330"}) {
    grouped_pango.producers.push_back(
        {std::string("pango-") + width, c / ("grouped-pango-" + std::string(width) + ".pdf")});
  }
  out.push_back(std::move(grouped_pango));

  // Right-to-left tables: a key cell and a value cell a row, every row
  // whole and key first.
  Set table{"table", read_file(c / "table.txt"), {{"chromium", c / "table-chromium.pdf"}}, {}};
  // Each source line is one value, so a row is found only with its key, one blank and its value
  // together, and the rows only from top to bottom.
  table.values = lines_of(table.source);
  out.push_back(std::move(table));

  // Keys and grouped values, one a line, through cairo/Pango at 7 to 14 pt.
  Set sizes{"sizes", read_file(c / "sizes.txt"), {}, {}};
  sizes.values = lines_of(sizes.source);
  for (const char* face : {"naskh", "dejavu"}) {
    // Two faces at eight sizes give sixteen PDFs, from "naskh-7" to "dejavu-14".
    for (int size = 7; size <= 14; ++size) {
      const std::string name = std::string(face) + "-" + std::to_string(size);
      sizes.producers.push_back({name, c / ("sizes-" + name + ".pdf")});
    }
  }
  out.push_back(std::move(sizes));

  // A scanned page's text layer as tesseract writes it. It reads the date
  // as the scan shows it ("17-05-1990", the groups of a number after
  // Arabic shown right to left) and a comma as hamza.
  Set scan{"scan", read_file(c / "scan.txt"), {{"tesseract", c / "scan-tesseract.pdf", {"1990-05-17", "الرياض"}}}, {}};
  // The date listed here is also among the producer's lost words, so `kept_values` takes it out
  // and six of the seven values are looked for. The other lost word equals none of them.
  scan.values = {"رقم الهوية 1098765439 فقط",
                 "رقم الإقامة 2234567891",
                 "الجوال 0551234567",
                 "الهاتف +966 11 456 7890",
                 "1990-05-17",
                 "الآيبان SA85 0503 6426 2129 9722 0033",
                 "البريد الإلكتروني client@example.com"};
  out.push_back(std::move(scan));

  // Latin keys and their values in right-to-left paragraphs, wrapped so that
  // the value's last groups (or the groups after it) open the next line,
  // which holds another number later on: the line carries on the Latin run.
  Set continued{"continued", read_file(c / "continued.txt"), {}, {}};
  for (const char* width : {"300", "330", "360"}) {
    continued.producers.push_back(
        {std::string("chromium-") + width, c / ("continued-chromium-" + std::string(width) + ".pdf")});
  }
  // Right-aligned Pango paragraphs, each right-to-left one flush left.
  for (const char* face : {"dejavu-13", "notosansarabic-7"}) {
    continued.producers.push_back(
        {std::string("pango-") + face, c / ("continued-pango-" + std::string(face) + ".pdf")});
  }
  // Keys and values are written with single blanks even where the page breaks a line inside them,
  // because the search folds line ends first.
  continued.values = {"IBAN SA42 1000 0001 2345 6789 0123",
                      "الآيبان SA84 4500 0006 0801 0167 5191",
                      "310 2748 5960 0003",
                      "Mobile +966 56 912 4783",
                      "011 274 8593",
                      "Visa 4532 0151 1283 0366",
                      "1073452862",
                      "2456178306",
                      "noura.alharbi@example.org",
                      "POS 558812904417",
                      "12,450.75",
                      "03/04/2024",
                      "0553-218-904",
                      "(011) 482 7731"};
  out.push_back(std::move(continued));

  // A scanned page whose text layer tesseract writes line by line, a line
  // led by a Latin word running left to right: the IBAN after its Arabic key
  // keeps its groups in order.
  Set scan_keys{"scan-keys", read_file(c / "scan-keys.txt"), {{"tesseract", c / "scan-keys-tesseract.pdf"}}, {}};
  scan_keys.values = {"رقم الهوية 1135792461 فقط", "الجوال 0569124783", "SA84 4500 0006 0801 0167 5191",
                      "noura.alharbi@example.org", "Card 4532 0151 1283 0366"};
  out.push_back(std::move(scan_keys));

  // Presentation forms in visual order, by the bidirectional algorithm and
  // by words reversed by hand.
  Set forms{"forms", read_file(c / "forms.txt"), {}, {}};
  forms.values = lines_of(forms.source);
  for (const char* order : {"bidi", "reversed"}) {
    forms.producers.push_back(
        {std::string("reportlab-") + order, c / ("forms-reportlab-" + std::string(order) + ".pdf")});
  }
  out.push_back(std::move(forms));
  return out;
}

// Nothing is defaulted: malformed JSON, a missing key or a value of another type throws out of
// this function instead of giving a shorter list.
std::vector<LayoutDocument> layout_documents() {
  const nlohmann::json truth = nlohmann::json::parse(read_file(corpus_dir() / "layout-truth.json"));
  std::vector<LayoutDocument> out;
  for (const nlohmann::json& d : truth.at("documents")) {
    const std::string pdf = d.at("pdf");
    // The name is the file name without its last four characters, so each entry must end in an
    // extension of that length: "case-two-columns.pdf", 20 characters, gives the first 16.
    out.push_back({pdf.substr(0, pdf.size() - 4), corpus_dir() / pdf, d.at("kind"),
                   d.at("values").get<std::vector<std::string>>(), d.at("reading").get<std::vector<std::string>>()});
  }
  return out;
}

// Folds more than `first_value_missing` does: any Unicode white space counts, controls are
// removed, and no blank is left at either end.
std::string folded_text(std::string_view text) {
  std::string out;
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    // A control is passed over before white space is looked at, so a blank, a mark and another
    // blank still fold into one blank.
    if (is_bidi_control(c)) continue;
    if (u_isUWhiteSpace(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    icu::UnicodeString(c).toUTF8String(out);
  }
  // One `pop_back` is enough, since the loop never writes two blanks in a row.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Order plays no part here. Only the text is folded, so the values must already be in folded form.
// The result equals `values.size()` exactly when every listing has an occurrence of its own.
std::size_t values_whole(std::string_view text, const std::vector<std::string>& values) {
  const std::string folded = folded_text(text);
  std::map<std::string, std::size_t> wanted;
  // Equal values are counted together first, as searching for each listing separately would count
  // one occurrence several times.
  for (const std::string& v : values) ++wanted[v];
  std::size_t found = 0;
  for (const auto& [value, times] : wanted) {
    std::size_t held = 0;
    // Occurrences are counted without overlap and only up to the number listed: a value listed
    // twice and held three times adds 2, one listed three times and held once adds 1.
    for (std::size_t at = folded.find(value); at != std::string::npos && held < times;
         at = folded.find(value, at + value.size()))
      ++held;
    found += held;
  }
  return found;
}

// The order of steps matters: controls go first, because one standing between a letter and its
// mark would keep NFC from composing them. Only the end is trimmed: "(050)" becomes "(050" and
// "[PERSON-1]" becomes "[PERSON-1". Both sides of a comparison must therefore pass through here.
std::string comparable(std::string_view token) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it is not deleted. If it cannot be had, the token is
  // compared without normalization.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(token.data(), token.size()));
  icu::UnicodeString kept;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    i += U16_LENGTH(c);
    if (!is_bidi_control(c)) kept.append(c);
  }
  icu::UnicodeString normal = U_SUCCESS(status) ? nfc->normalize(kept, status) : kept;
  // A token of punctuation alone is trimmed to nothing, which ends the loop. A plus sign is a
  // symbol and not punctuation, so "966+" keeps it and does not pass for "966".
  while (normal.length() > 0) {
    // Asked for the second half of a surrogate pair, `char32At` gives the whole character, and the
    // truncation then removes both units.
    const UChar32 last = normal.char32At(normal.length() - 1);
    if (!u_ispunct(last)) break;
    normal.truncate(normal.length() - U16_LENGTH(last));
  }
  std::string out;
  normal.toUTF8String(out);
  return out;
}

// `words` must already be in comparable form, as `words_of` gives them. The page's tokens form a
// set, so one occurrence satisfies every repeat of a word, while an absent word is listed in
// `missing` once per repeat, in the order of `words`.
Score score(std::string_view page_text, const std::vector<std::string>& words) {
  std::set<std::string> have;
  for (const std::string& t : tokens(page_text)) have.insert(comparable(t));
  Score s;
  std::size_t found = 0;
  for (const std::string& w : words) {
    if (have.contains(w)) {
      ++found;
    } else {
      s.missing.push_back(w);
    }
  }
  // No words to find counts as all found, which also avoids dividing zero by zero. Three of four
  // words found give 0.75.
  s.found = words.empty() ? 1.0 : static_cast<double>(found) / static_cast<double>(words.size());
  return s;
}

}  // namespace orvek::documents::testing::corpus
