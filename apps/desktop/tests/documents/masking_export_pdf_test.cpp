// The masked PDF, read back with poppler's command-line tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <unicode/ubidi.h>
#include <unicode/unistr.h>

#include "masking_export_internal.h"
#include "masking_export_test_util.h"

namespace {

using namespace orvek::documents::masking_export;
using namespace orvek::documents::masking_export::testing;

struct Pdf {
  TempDir dir;
  fs::path file;
  explicit Pdf(const Json& data) {
    auto payload = build_binary_export("pdf", data, std::nullopt);
    EXPECT_TRUE(payload.has_value());
    EXPECT_EQ((*payload)["mode"], "rebuild");
    file = dir.write("out.pdf", decoded_content(*payload));
  }
  [[nodiscard]] std::string text(int page = 0) const {
    std::string range = page > 0 ? "-f " + std::to_string(page) + " -l " + std::to_string(page) + " " : "";
    return run("pdftotext -enc UTF-8 " + range + shell_quote(file.string()) + " -");
  }
  [[nodiscard]] std::string info() const { return run("pdfinfo " + shell_quote(file.string())); }
  [[nodiscard]] int pages() const {
    std::string i = info();
    size_t at = i.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(i.substr(at + 6));
  }
};

Json pages_of(std::vector<std::string> texts) {
  Json list = Json::array();
  for (auto& t : texts) list.push_back({{"page_number", list.size() + 1}, {"text", t}});
  return {{"masked_pages", list}};
}

std::string squeeze(std::string s) {
  std::erase_if(s, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
  return s;
}

TEST(MaskedPdf, NoPagesGiveOneEmptyA4Page) {
  Pdf pdf(Json::object());
  EXPECT_EQ(pdf.pages(), 1);
  EXPECT_NE(pdf.info().find("595 x 842 pts"), std::string::npos) << pdf.info();
  EXPECT_EQ(squeeze(pdf.text()), "");
}

TEST(MaskedPdf, ArabicAndEnglishPagesReadBackInOrderWithAnEmbeddedArabicFont) {
  const std::string arabic = "المريض [PERSON-1] يسكن في الرياض";
  const std::string english = "Call [PERSON-2] (office) at [PHONE-1].";
  Pdf pdf(pages_of({arabic + "\n\nرقم الملف [ID-1]", english}));
  EXPECT_EQ(pdf.pages(), 2);
  std::string first = pdf.text(1);
  // Words of the right-to-left line come back in reading order.
  EXPECT_NE(first.find("المريض"), std::string::npos) << first;
  EXPECT_LT(first.find("المريض"), first.find("الرياض")) << first;
  // pdftotext places the brackets of a left-to-right run inside a
  // right-to-left line by its own rules: look for the run itself.
  EXPECT_NE(first.find("PERSON-1"), std::string::npos) << first;
  EXPECT_LT(first.find("الرياض"), first.find("ID-1")) << first;
  EXPECT_NE(pdf.text(2).find(english), std::string::npos) << pdf.text(2);

  std::string fonts = run("pdffonts " + shell_quote(pdf.file.string()));
  EXPECT_NE(fonts.find("NotoSansArabic"), std::string::npos) << fonts;
  // Every font is embedded (the "emb" column).
  size_t rows = 0;
  for (size_t at = fonts.find('\n', fonts.find("----")); at != std::string::npos && at + 1 < fonts.size();
       at = fonts.find('\n', at + 1)) {
    std::string row = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
    if (row.empty()) continue;
    ++rows;
    EXPECT_NE(row.find(" yes "), std::string::npos) << row;
  }
  EXPECT_GE(rows, 2u);

  fs::create_directories(ORVEK_TEST_ARTIFACT_DIR);
  const std::string png = std::string(ORVEK_TEST_ARTIFACT_DIR) + "/masked-arabic-page";
  run("pdftoppm -png -r 110 -f 1 -l 1 -singlefile " + shell_quote(pdf.file.string()) + " " + shell_quote(png));
  EXPECT_TRUE(fs::exists(png + ".png"));
}

TEST(MaskedPdf, LongPagesRunOnWithoutLosingALine) {
  // 130 numbered lines and one paragraph far wider than the page.
  std::string text;
  for (int i = 1; i <= 130; ++i) text += "line " + std::to_string(i) + "\n";
  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "word" + std::to_string(i) + " ";
  text += wide + "\nlast";
  Pdf pdf(pages_of({text, "second page"}));
  // 54 lines fit a sheet: 130 + 1 + wrapped lines + 1 need three sheets, and
  // the second masked page starts a sheet of its own.
  EXPECT_EQ(pdf.pages(), 4);
  std::string all = pdf.text();
  for (int i = 1; i <= 130; ++i) EXPECT_NE(all.find("line " + std::to_string(i) + "\n"), std::string::npos) << i;
  EXPECT_NE(squeeze(all).find(squeeze(wide)), std::string::npos);
  EXPECT_NE(pdf.text(3).find("last"), std::string::npos);
  EXPECT_EQ(squeeze(pdf.text(4)), "secondpage");
}

TEST(MaskedPdf, ControlCharactersAndBrokenTextDoNotStopTheWriter) {
  Pdf pdf(pages_of({"a\r\nb\tc (d) \\ e", std::string("bad \xff byte"), std::string("before\0after NUL\nnext", 21)}));
  EXPECT_EQ(pdf.pages(), 3);
  EXPECT_EQ(squeeze(pdf.text(1)), "abc(d)\\e");
  EXPECT_NE(pdf.text(2).find("byte"), std::string::npos);
  // A NUL shows as U+FFFD and the rest of its line is kept.
  EXPECT_EQ(squeeze(pdf.text(3)), "before\uFFFDafterNULnext");
}

// Paragraphs that wrap with a placeholder (or a replacement of several words)
// at every place of the line's end: filler words before it, one more each time.
struct WrapCase {
  const char* filler;  // a word repeated before the kept run
  std::string kept;    // the run that must stay on one line
  const char* after;
};

std::string wrapped_paragraph(const WrapCase& c, int words) {
  std::string text;
  for (int i = 0; i < words; ++i) text += std::string(c.filler) + " ";
  return text + c.kept + " " + c.after;
}

const WrapCase kWrapCases[] = {
    {"نص", "[رقم هاتف-15]", "للتواصل"},
    {"text", "[9-بريد إلكتروني]", "today"},
    {"Witness", "[رقم هاتف-2]", "/ [بريد-3]"},
    {"الموظف", "Salem Al-Otaibi", "يعمل"},  // a synthetic replacement of two words
};

TEST(MaskedPdf, NoLineEndsInsideAPlaceholderOrAReplacement) {
  for (const WrapCase& c : kWrapCases) {
    SCOPED_TRACE(c.kept);
    std::string page;
    for (int words = 10; words < 40; ++words) page += wrapped_paragraph(c, words) + "\n";
    Json data = pages_of({page});
    data["mapping"] = Json::array({{{"original", "سالم العتيبي"}, {"replacement", "Salem Al-Otaibi"}}});
    Pdf pdf(data);
    const std::string text = pdf.text();
    // Every paragraph wrapped (more lines than paragraphs), and each line
    // holding the run's first word holds the whole run.
    std::vector<std::string> lines;
    for (size_t from = 0, end; from < text.size(); from = end + 1) {
      end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      if (text[from] == '\f') ++from;  // a new sheet
      if (end > from) lines.push_back(text.substr(from, end - from));
    }
    EXPECT_GT(lines.size(), 40u) << text;
    // pdftotext sets the digits of a right-to-left run apart from its
    // letters (and may split a word at a wide join): the run's pieces
    // (letters, digits) stand on the one line, blanks aside.
    std::vector<std::string> pieces;
    std::string piece;
    for (char ch : c.kept + " ") {
      const bool part = (ch & 0x80) != 0 || std::isalnum(static_cast<unsigned char>(ch));
      if (part && !piece.empty() &&
          std::isdigit(static_cast<unsigned char>(ch)) != std::isdigit(static_cast<unsigned char>(piece.back()))) {
        pieces.push_back(piece);
        piece.clear();
      }
      if (part) {
        piece += ch;
      } else if (!piece.empty()) {
        pieces.push_back(piece);
        piece.clear();
      }
    }
    size_t held = 0;
    for (const std::string& shown : lines) {
      const std::string line = squeeze(shown);
      if (line.find(pieces.front()) == std::string::npos) continue;
      ++held;
      for (const std::string& w : pieces) EXPECT_NE(line.find(w), std::string::npos) << w << " not on: " << shown;
    }
    EXPECT_EQ(held, 30u) << text;
  }
}

// A bracket of either hand as one sign: a bracket drawn turned is written
// with its logical character (in the font's map or as ActualText), which
// the glyph positions alone do not show.
std::string brackets_as_one(std::string text) {
  for (char& c : text) {
    if (std::string_view("()[]{}<>").find(c) != std::string_view::npos) c = '|';
  }
  return text;
}

// The glyphs of each line of `pdf` as mutool places them, left to right,
// blanks left out.
std::vector<std::string> drawn_lines(const fs::path& pdf) {
  const std::string xml = run("mutool draw -q -F stext -o - " + shell_quote(pdf.string()) + " 2>/dev/null");
  std::map<long, std::vector<std::pair<double, std::string>>> rows;  // baseline → (x, character)
  for (size_t at = xml.find("<char "); at != std::string::npos; at = xml.find("<char ", at + 1)) {
    const size_t end = xml.find("/>", at);
    const std::string tag = xml.substr(at, end - at);
    auto attribute = [&](const std::string& name) {
      const size_t from = tag.find(" " + name + "=\"") + name.size() + 3;
      return tag.substr(from, tag.find('"', from) - from);
    };
    std::string c = attribute("c");
    if (c == " ") continue;
    if (c == "&lt;") c = "<";
    if (c == "&gt;") c = ">";
    if (c == "&amp;") c = "&";
    if (c.starts_with("&#x")) {
      c.clear();
      icu::UnicodeString(static_cast<UChar32>(std::stoul(attribute("c").substr(3), nullptr, 16))).toUTF8String(c);
    }
    rows[std::lround(std::stod(attribute("y")))].emplace_back(std::stod(attribute("x")), c);
  }
  std::vector<std::string> out;
  for (auto& [y, glyphs] : rows) {
    std::ranges::stable_sort(glyphs, {}, &std::pair<double, std::string>::first);
    std::string line;
    for (const auto& g : glyphs) line += g.second;
    out.push_back(brackets_as_one(line));
  }
  return out;
}

// `line` laid out by the bidirectional algorithm (bracket pairs included),
// its direction from its first strong letter, left to right, blanks left out.
std::string visual(const std::string& line) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_open();
  ubidi_setPara(bidi, text.getBuffer(), text.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
  std::vector<UChar> out(static_cast<size_t>(text.length()) * 2 + 1);
  const int32_t n = ubidi_writeReordered(bidi, out.data(), static_cast<int32_t>(out.size()), 0, &status);
  ubidi_close(bidi);
  std::string drawn;
  icu::UnicodeString(out.data(), U_SUCCESS(status) ? n : 0).toUTF8String(drawn);
  std::erase(drawn, ' ');
  return brackets_as_one(drawn);
}

TEST(MaskedPdf, LinesAreDrawnInTheOrderTheBidirectionalAlgorithmGivesThem) {
  // Placeholders of both directions side by side, after keys of the other
  // direction: each bracket pair resolved with its neighbours.
  const std::vector<std::string> lines = {"Witness [PERSON-1] / [رقم هاتف-2] / [بريد-3]",
                                          "Passport جواز السفر [رقم جواز سفر-1] E66001",
                                          "المريض [PERSON-1] يسكن في [LOCATION-1] (الرياض)",
                                          "Contact [رقم هاتف-3] [بريد إلكتروني-2]",
                                          "[9-بريد إلكتروني] Mobile [PHONE-4]",
                                          "رقم الهوية [هوية وطنية-1] والجوال [رقم هاتف-1]"};
  std::string page;
  for (const std::string& line : lines) page += line + "\n";
  Pdf pdf(pages_of({page}));
  const std::vector<std::string> drawn = drawn_lines(pdf.file);

  ASSERT_EQ(drawn.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(drawn[i], visual(lines[i])) << lines[i];
}

}  // namespace

// Lines as a recognised layer gives them, digit groups next to words of the
// other direction in an order no typesetter writes: the page still shows
// each line as the bidirectional algorithm lays it out, and the PDF's text
// holds each run of groups and words in the order it was written (where the
// layout alone reads back "pul 5885 0503 …" and "Mobile +966 56 …").
TEST(MaskedPdf, DigitGroupsOfAnyOrderReadBackAsWritten) {
  struct Case {
    std::string line;
    std::string run;  // the run pdftotext gives whole, in this order
  };
  const std::vector<Case> cases = {
      {"رقم الحساب 0033 9722 2129 6426 0503 5885 pul:", "0033 9722 2129 6426 0503 5885 pul"},
      {"للتواصل 3964 805 56 966+ Mobile", "3964 805 56 966+ Mobile"},
      {"awl 9722 0033 المؤسسة، ويمكن التواصل معه", "awl 9722 0033"},
      {"VTA -08 0097 في أوقات الدوام.", "VTA -08 0097"},
      {"9165 1564 7134", "9165 1564 7134"},
      {"Mobile للتواصل 3964 805 56 +966", "Mobile"},
  };
  std::string page;
  for (const Case& c : cases) page += c.line + "\n";
  Pdf pdf(pages_of({page}));
  const std::vector<std::string> drawn = drawn_lines(pdf.file);
  const std::string text = pdf.text();

  ASSERT_EQ(drawn.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(drawn[i], visual(cases[i].line)) << cases[i].line;
    EXPECT_NE(text.find(cases[i].run), std::string::npos) << cases[i].run << " not in:\n" << text;
  }
}
