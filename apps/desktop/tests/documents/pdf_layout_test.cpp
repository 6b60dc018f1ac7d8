// Page text laid out from glyphs: the producer corpus, bidirectional lines,
// ligatures and presentation forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "documents/pdf.h"
#include "fixtures.h"
#include "orvek/text/text.h"
#include "pdf/glyphs.h"
#include "pdf/layout.h"
#include "pdf_corpus.h"

namespace orvek::documents::pdf {
namespace {

namespace fs = std::filesystem;
using testing::corpus::Producer;

constexpr double kSize = 12;
constexpr double kAdvance = 6;  // every glyph of the fixtures is this wide

// One line of glyphs as a producer draws it, left to right: each character
// one glyph, "{…}" one glyph of several characters (a ligature), ' ' a gap
// of a third of the size without a glyph, '|' a space glyph. Placed from
// `left`, or ending at `right` when `left` is negative.
std::vector<Glyph> drawn(std::u32string_view visual, double y, double left, double right = 0) {
  std::vector<std::u32string> units;
  for (std::size_t i = 0; i < visual.size(); ++i) {
    if (visual[i] == U'{') {
      const std::size_t end = visual.find(U'}', i);
      units.emplace_back(visual.substr(i + 1, end - i - 1));
      i = end;
    } else {
      units.emplace_back(1, visual[i]);
    }
  }
  double width = 0;
  for (const auto& u : units) width += u == U" " ? kSize / 3 : kAdvance;
  double x = left >= 0 ? left : right - width;
  std::vector<Glyph> out;
  for (const auto& u : units) {
    if (u == U" ") {
      x += kSize / 3;
      continue;
    }
    out.push_back(Glyph{u == U"|" ? U" " : u, x, x + kAdvance, y, kSize, 0});
    x += kAdvance;
  }
  return out;
}

std::vector<Glyph> joined(std::vector<std::vector<Glyph>> lines) {
  std::vector<Glyph> out;
  for (auto& l : lines) out.insert(out.end(), l.begin(), l.end());
  return out;
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) orvek::text::append(out, c);
  return out;
}

TEST(GlyphLayout, LinesComeBackInLogicalOrder) {
  struct Case {
    const char* name;
    std::vector<Glyph> glyphs;
    std::u32string expected;
  } cases[] = {
      // Digit groups after Arabic show in reverse group order, and a space
      // the producer did not draw still parts them.
      {"phone", drawn(U"4567 123 50 966+|:لاوجلا", 10, 0), U"الجوال: +966 50 123 4567"},
      {"date", drawn(U"25-03-2024|قفاوملا", 10, 0), U"الموافق 2024-03-25"},
      {"iban", drawn(U"SA0380000000608010167519|:نابيآلا", 10, 0), U"الآيبان: SA0380000000608010167519"},
      {"hijri", drawn(U"١٤٤٥/٠٩/١٥|:خيراتلا", 10, 0), U"التاريخ: ١٤٤٥/٠٩/١٥"},
      // A bracket written as the character it stands for, drawn mirrored…
      {"placeholder", drawn(U"نكسي|]PERSON-1[|ضيرملا", 10, 0), U"المريض [PERSON-1] يسكن"},
      {"parentheses", drawn(U")رجأتسملا(|فرطلا", 10, 0), U"الطرف (المستأجر)"},
      // …or as the shape shown: mirrored back.
      {"shapes", drawn(U"نكسي|[PERSON-1]|ضيرملا", 10, 0), U"المريض [PERSON-1] يسكن"},
      // Ligatures keep their letters in order: one glyph for lam-alef.
      {"lam-alef", drawn(U"م{لا}سلا", 10, 0), U"السلام"},
      {"lam-alef-hamza", drawn(U"ينورتكل{\uFEF9}ا", 10, 0), U"الإلكتروني"},
      {"presentation forms", drawn(U"\uFEAA\uFEE4\uFEA4\uFEE3|\uFEFB", 10, 0), U"لا محمد"},
      {"latin", drawn(U"Contract|with|Aramco,|VAT 300123456700003", 10, 0),
       U"Contract with Aramco, VAT 300123456700003"},
      // A mixed line takes the side it is aligned to.
      {"left-aligned mixed",
       joined({drawn(U"Name:|دمحم", 10, 0), drawn(U"Riyadh|branch|of|the|company|limited", 30, 0)}),
       U"Name: محمد\nRiyadh branch of the company limited"},
      {"right-aligned mixed",
       joined({drawn(U"Mohammed|:مسالا", 10, -1, 300), drawn(U"ضايرلا|يف|ةكرشلا|عرف|وه|اذه", 30, -1, 300)}),
       U"الاسم: Mohammed\nهذا هو فرع الشركة في الرياض"},
      // Numbers at the start of a right-to-left line keep their own order,
      // brackets and separators included…
      {"phone first", drawn(U"لاوج|050-123-4567", 10, -1, 300), U"050-123-4567 جوال"},
      {"international first", drawn(U"فتاه|966-55-987-6543+", 10, -1, 300), U"+966-55-987-6543 هاتف"},
      {"times first", drawn(U"تقولا|10:30-11:45", 10, -1, 300), U"10:30-11:45 الوقت"},
      {"bracketed first", drawn(U"لاوج|123-4567|)050(", 10, -1, 300), U"(050) 123-4567 جوال"},
      {"spaced first", drawn(U"لاوج|4567|123|050", 10, -1, 300), U"050 123 4567 جوال"},
      {"iban first", drawn(U"نابيآلا|SA03-8000-0000-6080-1016-7519", 10, -1, 300),
       U"SA03-8000-0000-6080-1016-7519 الآيبان"},
      // …and after Arabic words in a left-to-right line they follow them.
      {"number after arabic", drawn(U"Reference|12|مقر|end", 10, 0), U"Reference رقم 12 end"},
      {"our placeholder", drawn(U"Phone|[1-فتاه|مقر]|here", 10, 0), U"Phone [رقم هاتف-1] here"},
      {"latin-led digits", drawn(U"IBAN|SA03-7519|مقر", 10, 0), U"IBAN SA03-7519 رقم"},
      // A right-to-left paragraph wrapped before a number, on a page that
      // sets paragraphs apart (the last line, 30 below, starts another): the
      // number follows the Arabic word that ends the line above, whether it
      // starts the next line or is all of it.
      {"wrapped date",
       joined({drawn(U"راجيإلا|ةميق|رجأتسملا|عفد", 10, -1, 300), drawn(U"يف|الماك|15-01-2025", 30, -1, 300),
               drawn(U"رخآ|رطس", 60, -1, 300)}),
       U"دفع المستأجر قيمة الإيجار\n2025-01-15 كاملا في\nسطر آخر"},
      {"wrapped number alone",
       joined({drawn(U"مقرلاب|لاصتالا|ىجري", 10, -1, 300), drawn(U"4567-123-050", 30, -1, 300),
               drawn(U"رخآ|رطس", 60, -1, 300)}),
       U"يرجى الاتصال بالرقم\n050-123-4567\nسطر آخر"},
      // A short line with room for the number before the text's edge ends
      // its paragraph; so does a full line on a page without space between
      // paragraphs.
      {"room to spare",
       joined({drawn(U"Contract|text|across|the|whole|page|width|here", 0, 100), drawn(U"مقرلاب", 20, -1, 300),
               drawn(U"لاوج|050-123-4567", 40, -1, 300), drawn(U"رخآ|رطس", 80, -1, 300)}),
       U"Contract text across the whole page width here\nبالرقم\n050-123-4567 جوال\nسطر آخر"},
      {"no space between paragraphs",
       joined({drawn(U"راجيإلا|ةميق|رجأتسملا|عفد", 10, -1, 300), drawn(U"الماك|2025-01-15", 30, -1, 300)}),
       U"دفع المستأجر قيمة الإيجار\n2025-01-15 كاملا"},
      // Lines top to bottom whatever order they were drawn in.
      {"lines", joined({drawn(U"second", 40, 0), drawn(U"first", 20, 0)}), U"first\nsecond"},
      // Digits after a Latin letter stay in its run on the paragraph's next
      // line (the IBAN wrapped after a group), with or without space
      // between paragraphs; alone they would show their groups reversed.
      {"latin run wrapped",
       joined({drawn(U"SA85 0503|نابيآلا", 10, -1, 300), drawn(U"مساب|6426|2129", 30, -1, 300),
               drawn(U"رخآ|رطس", 60, -1, 300)}),
       U"الآيبان SA85 0503\n6426 2129 باسم\nسطر آخر"},
      {"latin run wrapped, no space between paragraphs",
       joined({drawn(U"Card|5245|:ةيلاتلا|ةقاطبلاب|عفدلا", 10, -1, 300), drawn(U"كلذو|3832|3640", 30, -1, 300)}),
       U"الدفع بالبطاقة التالية: Card 5245\n3832 3640 وذلك"},
      // A right-to-left paragraph whose producer draws each line's runs
      // from its right end: its first line stops more than a size short of
      // the block's right edge, yet is no left-to-right line short on its
      // ragged side, and the IBAN wrapped after it carries on its run.
      {"latin run wrapped, runs drawn from the right",
       joined({drawn(U"نابيآلا|ىلإ|ليوحتلا|ىجري", 10, 58), drawn(U"SA85 0503|", 10, 0),
               drawn(U"6426 2129 9722 0033", 30, 114), drawn(U"كلذو|،ةسسؤملا|مساب|", 30, 0),
               drawn(U"ماودلا|تاقوأ|لالخ", 50, 0)}),
       U"يرجى التحويل إلى الآيبان SA85 0503\n6426 2129 9722 0033 باسم المؤسسة، وذلك\nخلال أوقات الدوام"},
      // A line the producer was told to end inside an address, after its
      // hyphen, however much room it leaves: the next line carries on its
      // right-to-left paragraph, Latin at both its ends.
      {"address cut at a hyphen",
       joined({drawn(U"يلاتلا|ناونعلا|ىلع|قئاثولا|عيمج|لسرت|ةكرشلا|نأ|ملعلا|ىجري", 10, -1, 400),
               drawn(U"-ops@al|ىلإ|تادنتسملا|لسرت", 30, -1, 400),
               drawn(U"-https://track.al|ىلع|فلملا|عباتيو|rayan.com.sa", 50, -1, 400)}),
       U"يرجى العلم أن الشركة ترسل جميع الوثائق على العنوان التالي\nترسل المستندات إلى ops@al-\n"
       U"rayan.com.sa ويتابع الملف على https://track.al-"},
      // A page that sets its right-to-left paragraphs flush left (and no
      // left-to-right one so): a mixed line flush left reads right to left.
      {"right-to-left page set flush left",
       joined({drawn(U"نيرجأتسملا|تانايب", 10, 0), drawn(U"رهش|لك|راجيإلا|ددسيو|ينارهزلا|ناملس|دنه|رجأتسملا", 30, 0),
               drawn(U"hr.support@example.sa|ةلسارم|ىجري|تاراسفتسالل", 50, 0)}),
       U"بيانات المستأجرين\nالمستأجر هند سلمان الزهراني ويسدد الإيجار كل شهر\n"
       U"للاستفسارات يرجى مراسلة hr.support@example.sa"},
      // There a mixed line flush right is a left-to-right paragraph, told by
      // its side (or its two ends) before its neighbours: it neither carries
      // on the paragraph above nor is carried on by the line below.
      {"right-to-left page set flush left, lines led by a Latin key flush right",
       joined({drawn(U"نيرجأتسملا|تانايب", 10, 0), drawn(U"رهش|لك|راجيإلا|ددسيو|ينارهزلا|ناملس|دنه|رجأتسملا", 30, 0),
               drawn(U"Mobile|3964|805|56|966+|لصاوتلل", 50, -1, 282),
               drawn(U"hr.support@example.sa|ةلسارم|ىجري|تاراسفتسالل", 70, 0),
               drawn(U"IBAN|فظوملل|SA44|2000|0001|2345|6789|1234", 90, -1, 282)}),
       U"بيانات المستأجرين\nالمستأجر هند سلمان الزهراني ويسدد الإيجار كل شهر\nMobile للتواصل +966 56 805 3964\n"
       U"للاستفسارات يرجى مراسلة hr.support@example.sa\nIBAN للموظف SA44 2000 0001 2345 6789 1234"},
      // And a line there that stops short of the block's right edge, too
      // short for the next line's first word, wrapped: the date that opens
      // the next line goes on after its Arabic words.
      {"right-to-left page set flush left, a date wrapped after Arabic words",
       joined({drawn(U"نيرجأتسملا|تانايب", 10, 0), drawn(U"رهش|لك|راجيإلا|ددسيو|ينارهزلا|ناملس|دنه|رجأتسملا", 30, 0),
               drawn(U"دقعلا|ءدب|خيراتو|نمحرلادبع|ةراس|رجأتسملا", 50, 0), drawn(U"01-03-2024", 70, 0)}),
       U"بيانات المستأجرين\nالمستأجر هند سلمان الزهراني ويسدد الإيجار كل شهر\n"
       U"المستأجر سارة عبدالرحمن وتاريخ بدء العقد\n2024-03-01"},
      // A table's cells on one line, wide apart: each its own paragraph, so
      // the hyphenated number is a European one, in its own order.
      {"cells",
       joined({drawn(U"055-685-0422", 10, 100), drawn(U"لاوجلا", 10, -1, 300), drawn(U"1994-11-28", 30, 100),
               drawn(U"دالیملا|خیرات", 30, -1, 300)}),
       U"الجوال 055-685-0422\nتاریخ المیلاد 1994-11-28"},
      // Two placeholders of the other direction side by side in a
      // left-aligned line: two pairs of brackets, not one around the other.
      {"placeholders",
       joined({drawn(U"Contact|[3-فتاه|مقر]|[2-ينورتكلإ|ديرب]", 10, 0),
               drawn(U"Signed|by|both|parties|on|the|day|of|the|contract", 30, 0)}),
       U"Contact [رقم هاتف-3] [بريد إلكتروني-2]\nSigned by both parties on the day of the contract"},
      // Presentation forms in visual order: put there by the bidirectional
      // algorithm (the groups of a number after Arabic reversed, the plus
      // sign on its right), or by reversing the words by hand (numbers as
      // written); the plus sign tells which.
      {"forms by the algorithm",
       joined({drawn(U"\uFEC2\uFED8\uFED3|4567-123-050|\uFEDD\uFE8D\uFEEE\uFEA0\uFEDF\uFE8D", 10, -1, 300),
               drawn(U"966553219876+|\uFED2\uFE97\uFE8E\uFEEC\uFEDF\uFE8D", 30, -1, 300)}),
       U"الجوال 050-123-4567 فقط\nالهاتف +966553219876"},
      {"forms reversed by hand",
       joined({drawn(U"\uFEC2\uFED8\uFED3|050-123-4567|\uFEDD\uFE8D\uFEEE\uFEA0\uFEDF\uFE8D", 10, -1, 300),
               drawn(U"+966553219876|\uFED2\uFE97\uFE8E\uFEEC\uFEDF\uFE8D", 30, -1, 300)}),
       U"الجوال 050-123-4567 فقط\nالهاتف +966553219876"},
  };
  for (auto& c : cases) {
    const std::string text = lay_out_glyphs(c.glyphs);
    EXPECT_EQ(text, utf8(c.expected)) << c.name;
  }
}

// Two right-to-left columns whose lines sit at one height are read each
// whole before the next: where their gutter is narrower than a size,
// though wider than the words' gaps, and each column's lines end flush at
// it; and where it is wide and the columns' paragraphs far apart.
TEST(GlyphLayout, ColumnsAtOneHeightAreReadApart) {
  // Each column's lines end flush at its right edge (the left column's at
  // 208), the paragraphs `apart` below each other's first lines.
  auto page = [](double right_edge, double apart) {
    return joined({
        drawn(U"لاوج 2251802824 ةيوه لوألا رجأتسملا", 10, -1, right_edge),
        drawn(U"لاوج 2645245958 ةيوه يناثلا رجأتسملا", 10, -1, 208),
        drawn(U"رهش لك ددسي", 24, -1, right_edge),
        drawn(U"ةنس لك ددسي", 24, -1, 208),
        drawn(U"لاوج 2383490485 ةيوه ثلاثلا رجأتسملا", 10 + apart, -1, right_edge),
        drawn(U"لاوج 2416951529 ةيوه عبارلا رجأتسملا", 10 + apart, -1, 208),
        drawn(U"رهشأ ةتس لك", 24 + apart, -1, right_edge),
        drawn(U"نيرهش لك", 24 + apart, -1, 208),
    });
  };
  const std::string columns = utf8(
      U"المستأجر الأول هوية 2251802824 جوال\nيسدد كل شهر\nالمستأجر الثالث هوية 2383490485 جوال\nكل ستة أشهر\n"
      U"المستأجر الثاني هوية 2645245958 جوال\nيسدد كل سنة\nالمستأجر الرابع هوية 2416951529 جوال\nكل شهرين");
  // A gutter 11 wide where the lines are full, paragraphs 42 apart.
  EXPECT_EQ(lay_out_glyphs(page(427, 42)), columns);
  // Lines placed one by one: a gutter 50 wide, paragraphs 52 apart (the
  // second more than three sizes below the first's last line).
  EXPECT_EQ(lay_out_glyphs(page(466, 52)), columns);
}

// A page set by TeX orders its right-to-left lines itself, and what its
// author boxed left to right shows left to right: digit groups of a phone
// read in the order they are drawn, where the bidirectional algorithm
// would read them from the right. Other pages keep the algorithm's reading.
TEST(GlyphLayout, APageThatBoxesItsRunsReadsDigitGroupsAsDrawn) {
  struct Case {
    const char* name;
    std::u32string visual;
    std::u32string boxed, algorithm;
  } cases[] = {
      {"phone", U"050 093 5738 لاوجلا", U"الجوال 050 093 5738", U"الجوال 5738 093 050"},
      {"plus sign", U"966+ 56 805 3964 لصاوتلل", U"للتواصل +966 56 805 3964", U"للتواصل 3964 805 56 +966"},
      // Groups after a Latin code already read as drawn, and Arabic-Indic
      // digits were never boxed: both as the algorithm reads them.
      {"iban", U"SA85 0503 6426 نابيآلا", U"الآيبان SA85 0503 6426", U"الآيبان SA85 0503 6426"},
      {"arabic-indic", U"٥٥٩٦ ٢٦٩ ٠٥٩ مقرلا", U"الرقم ٠٥٩ ٢٦٩ ٥٥٩٦", U"الرقم ٠٥٩ ٢٦٩ ٥٥٩٦"},
      // Numbers apart, not one run.
      {"two numbers", U"12 ىلإ 10 نم", U"من 10 إلى 12", U"من 10 إلى 12"},
  };
  for (const Case& c : cases) {
    PageBox boxed;
    boxed.boxed_runs = true;
    EXPECT_EQ(lay_out_glyphs(drawn(c.visual, 10, -1, 300), boxed), utf8(c.boxed)) << c.name;
    EXPECT_EQ(lay_out_glyphs(drawn(c.visual, 10, -1, 300)), utf8(c.algorithm)) << c.name;
  }

  // A date TeX broke at its hyphens: each piece placed from the right, a
  // space drawn before each hyphen and taken back (the hyphen starts where
  // the space does). Read whole; a space that takes its room parts words.
  auto date = [](double taken_back) {
    std::vector<Glyph> line;
    double x = 100;
    for (std::u32string_view piece : {U"28", U" -11", U" -1994"}) {
      for (char32_t c : piece) {
        line.push_back(Glyph{std::u32string(1, c), x, x + kAdvance, 10, kSize, 0});
        x += c == U' ' ? kAdvance - taken_back : kAdvance;
      }
    }
    for (char32_t c : std::u32string_view(U"خيرات")) {
      line.push_back(Glyph{std::u32string(1, c), x + 4, x + 4 + kAdvance, 10, kSize, 0});
      x += kAdvance;
    }
    return line;
  };
  PageBox tex;
  tex.boxed_runs = true;
  EXPECT_EQ(lay_out_glyphs(date(kAdvance), tex), utf8(U"تاريخ 1994-11-28"));
  EXPECT_EQ(lay_out_glyphs(date(0), tex), utf8(U"تاريخ 1994- 11- 28"));
}

// WeasyPrint lays each piece of text out on its own: a table cell of
// numbers alone in a right-to-left table shows left to right, and a word
// broken at a break opportunity has its pieces set from the right.
TEST(GlyphLayout, PiecesOfTextLaidOutOnTheirOwn) {
  // A ruled table of two rows, three cells each: name, phone, ID.
  PageBox table;
  for (double x : {0.0, 100.0, 200.0, 300.0}) table.rulings.push_back(Ruling{x, 0, x, 40});
  for (double y : {0.0, 20.0, 40.0}) table.rulings.push_back(Ruling{0, y, 300, y});
  const std::vector<Glyph> rows =
      joined({drawn(U"دمحم", 14, -1, 295), drawn(U"050 093 5738", 14, 110), drawn(U"1917400291", 14, 20),
              drawn(U"ةرون", 34, -1, 295), drawn(U"053 487 5846", 34, 110), drawn(U"1427026966", 34, 20)});
  EXPECT_EQ(lay_out_glyphs(rows, table), utf8(U"محمد 5738 093 050 1917400291\nنورة 5846 487 053 1427026966"));
  table.numbers_alone_left_to_right = true;
  EXPECT_EQ(lay_out_glyphs(rows, table), utf8(U"محمد 050 093 5738 1917400291\nنورة 053 487 5846 1427026966"));

  // Pieces drawn in logical order, each left of the one before, touching.
  auto pieces = [](std::vector<std::u32string_view> drawn_first_to_last) {
    std::vector<Glyph> line;
    double right = 240;
    for (std::u32string_view piece : drawn_first_to_last) {
      double x = right - kAdvance * static_cast<double>(piece.size());
      right = x;
      for (char32_t c : piece) {
        line.push_back(Glyph{std::u32string(1, c), x, x + kAdvance, 10, kSize, 0});
        x += kAdvance;
      }
    }
    const std::vector<Glyph> key = drawn(U"ينورتكلإلا ديربلا ناونع ربع لصاوتلل", 10, 250);
    line.insert(line.begin(), key.begin(), key.end());
    return line;
  };
  struct Case {
    const char* name;
    std::vector<Glyph> glyphs;
    std::u32string expected;
  } cases[] = {
      {"e-mail", pieces({U"faisal.dosari@", U"example.com"}),
       U"للتواصل عبر عنوان البريد الإلكتروني faisal.dosari@example.com"},
      {"link", pieces({U"https://", U"example.sa/", U"track"}),
       U"للتواصل عبر عنوان البريد الإلكتروني https://example.sa/track"},
      // Letters and digits a producer draws as runs of their own are no
      // pieces of a broken word.
      {"code", pieces({U"69", U"SA"}), U"للتواصل عبر عنوان البريد الإلكتروني SA69"},
  };
  for (const Case& c : cases) EXPECT_EQ(lay_out_glyphs(c.glyphs), utf8(c.expected)) << c.name;
}

TEST(GlyphLayout, WordsMarksAndDuplicates) {
  // Joined letters touch or overlap; a gap of a third of the size without
  // a space glyph is a word break, one of a tenth is not.
  std::vector<Glyph> word = drawn(U"ضايرلا", 10, 100);
  word[2].x0 += 1.2;
  word[2].x1 += 1.2;
  EXPECT_EQ(lay_out_glyphs(word), utf8(U"الرياض"));
  // A mark drawn over its letter follows it; a glyph drawn twice at one
  // place (a bold imitation) counts once.
  std::vector<Glyph> marked = drawn(U"بتك", 10, 0);
  marked.push_back(Glyph{U"\u064E", 6.5, 8.5, 6, kSize, 0});  // fatha over the second glyph from the left
  marked.push_back(marked[0]);
  EXPECT_EQ(lay_out_glyphs(marked), utf8(U"كتَب"));
  // A mark whose outline is known sits on the letter its ink covers, wherever
  // its origin is and whichever glyph it was drawn next to; on a lam-alef
  // ligature, on the letter under it.
  std::vector<Glyph> inked = drawn(U"بتك", 10, 0);
  Glyph fatha{U"\u064E", 8, 8, 10, kSize, 0, true, 1.5, 4.5};  // origin on the second glyph, ink on the first
  inked.insert(inked.begin() + 2, fatha);                      // drawn after the second
  EXPECT_EQ(lay_out_glyphs(inked), utf8(U"كتبَ"));
  std::vector<Glyph> ligature = drawn(U"{لا}س", 10, 0);
  ligature.push_back(Glyph{U"\u064E", 0, 0, 10, kSize, 0, true, 3.5, 5.5});  // over the right half: the lam
  EXPECT_EQ(lay_out_glyphs(ligature), utf8(U"سلَا"));
  // The same ligature written as a glyph carrying the lam and an empty one
  // at its left edge carrying the alef, the mark drawn first: a tanween
  // over the left half lands on the alef, one over the right half on the
  // lam; a mark drawn after the empty glyph without an outline follows the
  // ligature.
  for (const auto& [ink0, want] : {std::pair{0.5, U"سلاً"}, std::pair{4.0, U"سلًا"}}) {
    std::vector<Glyph> split = drawn(U"لس", 10, 0);
    split.insert(split.begin(), Glyph{U"\u0627", 0, 0, 10, kSize, 0});
    split.insert(split.begin(), Glyph{U"\u064B", 0, 0, 9, kSize, 0, true, ink0, ink0 + 1.5});
    EXPECT_EQ(lay_out_glyphs(split), utf8(want)) << ink0;
  }
  std::vector<Glyph> after_empty = drawn(U"لس", 10, 0);
  after_empty.insert(after_empty.begin(), Glyph{U"\u0627", 0, 0, 10, kSize, 0});
  after_empty.insert(after_empty.begin() + 1, Glyph{U"\u064E", 0.5, 0.5, 9, kSize, 0});
  EXPECT_EQ(lay_out_glyphs(after_empty), utf8(U"سلاَ"));
  // A glyph without a usable position or size is left out.
  std::vector<Glyph> broken = drawn(U"ok", 10, 0);
  broken.push_back(Glyph{U"x", std::nan(""), 1, 10, kSize, 0});
  broken.push_back(Glyph{U"y", 20, 26, 10, 0, 0});
  EXPECT_EQ(lay_out_glyphs(broken), "ok");
  // Nothing drawn, nothing read; a space alone is no text.
  EXPECT_EQ(lay_out_glyphs({}), "");
  EXPECT_EQ(lay_out_glyphs(drawn(U"|", 10, 0)), "");
}

TEST(GlyphLayout, WordGapsComeFromTheFontsSpace) {
  // Digits whose advances the producer rounded down, so that they overlap
  // a little, with its rounded space between the groups: a gap well under
  // a fifth of the size, yet most of a space above the line's usual one.
  constexpr double kSize = 11, kStep = 6, kWidth = 6.29, kSpace = 2.43;
  std::vector<Glyph> line;
  double x = 100;
  for (std::u32string_view group : {U"5325", U"9183"}) {
    for (char32_t c : group) {
      line.push_back(Glyph{std::u32string(1, c), x, x + kWidth, 10, kSize, 0});
      line.back().space_advance = kSpace;
      x += kStep;
    }
    x += 2;  // the space, rounded
  }
  EXPECT_EQ(lay_out_glyphs(line), "5325 9183");
  // The same gaps in a font with a wide space are letter spacing.
  for (Glyph& g : line) g.space_advance = 4 * kSpace;
  EXPECT_EQ(lay_out_glyphs(line), "53259183");

  // Arabic words parted by space glyphs, one of them with a join drawn wide
  // (Amiri's, after a waw): the join is no word gap, the space glyph is.
  // Glyphs right to left, 5 wide, each word's letters in logical order.
  std::vector<Glyph> words;
  double right = 300;
  auto letter = [&](char32_t c, double gap) {
    words.push_back(Glyph{std::u32string(1, c), right - gap - 5, right - gap, 10, 14, 0});
    right -= gap + 5;
  };
  for (char32_t c : std::u32string_view(U"الهو")) letter(c, 0);
  letter(U'ي', 2.8);  // the wide join: over half the space guessed from the size
  letter(U'ة', 0);
  words.push_back(Glyph{U" ", right - 4, right, 10, 14, 0});
  words.back().space_advance = 4;
  right -= 4;
  for (char32_t c : std::u32string_view(U"رقم")) letter(c, 0);
  EXPECT_EQ(lay_out_glyphs(words), utf8(U"الهوية رقم"));
}

TEST(GlyphLayout, LeftwardDrawnWordsKeepTheirStreamOrder) {
  // A text layer under a mirrored matrix: each word drawn leftward from its
  // right edge in logical order, digits too, so that their positions are
  // the mirror of the scan's; the words sit where the scan shows them.
  auto leftward = [](std::u32string_view word, double right, double y) {
    std::vector<Glyph> out;
    for (char32_t c : word) {
      out.push_back(Glyph{std::u32string(1, c), right - kAdvance, right, y, kSize, 0});
      out.back().leftward = true;
      right -= kAdvance;
    }
    return out;
  };
  const std::vector<Glyph> page =
      joined({leftward(U"رقم", 300, 10), leftward(U"الهوية", 276, 10), leftward(U"1098765439", 234, 10),
              leftward(U"فقط", 168, 10), leftward(U"الجوال", 300, 30), leftward(U"0551234567", 258, 30)});
  EXPECT_EQ(lay_out_glyphs(page), utf8(U"رقم الهوية 1098765439 فقط\nالجوال 0551234567"));
}

TEST(GlyphLayout, ARecognisedLayersTableReadsRowByRow) {
  // Text recognition writes a table column by column, each column a block
  // of its own: a key's cell and its value's lie far apart in the layer. A
  // row's cells are read together, right to left; a cell's further line
  // follows its first; lines of two text columns at one height stay apart.
  struct Word {
    std::u32string_view text;
    double at;  // the left edge of a left-to-right word, the right one of a right-to-left word
    double y;
  };
  auto layer = [](std::vector<Word> words) {
    std::vector<Glyph> out;
    for (const Word& w : words) {
      const bool rtl = w.text[0] >= 0x0600 && w.text[0] <= 0x06FF;
      double x = w.at;
      for (char32_t c : w.text) {
        const double x0 = rtl ? x - kAdvance : x;
        out.push_back(Glyph{std::u32string(1, c), x0, x0 + kAdvance, w.y, kSize, 0});
        out.back().leftward = rtl;
        out.back().invisible = true;
        x += rtl ? -kAdvance : kAdvance;
      }
    }
    return out;
  };
  // Five right-to-left words of three letters, flush to a column's edges.
  auto prose = [](std::u32string_view first, double right, double y) {
    std::vector<Word> out;
    for (std::u32string_view w : {first, std::u32string_view(U"سطر"), std::u32string_view(U"هنا"),
                                  std::u32string_view(U"على"), std::u32string_view(U"عرض")}) {
      out.push_back({w, right, y});
      right -= 3 * kAdvance + kAdvance;
    }
    return out;
  };
  auto joined_words = [](std::vector<std::vector<Word>> lines) {
    std::vector<Word> out;
    for (auto& l : lines) out.insert(out.end(), l.begin(), l.end());
    return out;
  };
  const struct {
    const char* name;
    std::vector<Word> words;  // in the layer's order
    std::u32string expected;
  } cases[] = {
      {"keys, then their values and a value's further line",
       {{U"Passport", 286, 100},
        {U"جواز", 400, 100},
        {U"السفر", 370, 100},
        {U"Employee", 250, 120},
        {U"ID", 304, 120},
        {U"الرقم", 400, 120},
        {U"الوظيفي", 364, 120},
        {U"IBAN", 346, 140},
        {U"الآيبان", 400, 140},
        {U"178972631", 60, 100},
        {U"E66001", 60, 120},
        {U"SA69", 60, 140},
        {U"1581", 90, 140},
        {U"3984", 120, 140},
        {U"9165", 60, 154},
        {U"1564", 90, 154},
        {U"7134", 120, 154}},
       U"Passport جواز السفر 178972631\nEmployee ID الرقم الوظيفي E66001\nIBAN الآيبان SA69 1581 3984\n9165 1564 7134"},
      {"a row written as one run, its value first",
       {{U"178972631", 60, 100}, {U"جواز", 400, 100}, {U"السفر", 370, 100}, {U"Passport", 286, 100}},
       U"جواز السفر Passport 178972631"},
      // A layer that lost its Arabic words (its columns' lines hold numbers
      // alone) keeps the layer's order.
      {"two columns of a layer without right-to-left words",
       {{U"2215802824", 300, 100}, {U"2383490485", 300, 130}, {U"2645245958", 60, 100}, {U"2416951529", 60, 130}},
       U"2215802824\n2383490485\n2645245958\n2416951529"},
      {"two columns of text",
       joined_words({prose(U"أول", 420, 100), prose(U"ثان", 420, 118), prose(U"ثال", 420, 136), prose(U"راب", 180, 100),
                     prose(U"خام", 180, 118), prose(U"ساد", 180, 136)}),
       U"أول سطر هنا على عرض\nثان سطر هنا على عرض\nثال سطر هنا على عرض\n"
       U"راب سطر هنا على عرض\nخام سطر هنا على عرض\nساد سطر هنا على عرض"},
  };
  for (const auto& c : cases) EXPECT_EQ(lay_out_glyphs(layer(c.words)), utf8(c.expected)) << c.name;
}

TEST(GlyphLayout, PresentationFormsFoldToLettersInLogicalOrder) {
  EXPECT_EQ(fold_arabic_presentation_forms(U"\uFEF5\uFEFB"), U"\u0644\u0622\u0644\u0627");  // lam-alef forms
  EXPECT_EQ(fold_arabic_presentation_forms(U"\uFDF2"), U"\u0627\u0644\u0644\u0647");        // the Allah ligature
  EXPECT_EQ(fold_arabic_presentation_forms(U"\uFB50x\uFB01"), U"\u0671x\uFB01");            // Latin ligatures stay
}

// A line's reading orders its items and may mirror each bracket (a
// right-to-left run shows it mirrored). The reader stops trying readings
// once one pairs the brackets as well as least_unbalanced says any can:
// that holds for every order and mirroring, and one of them does as well.
TEST(GlyphLayout, NoReadingPairsALinesBracketsBetterThanItsLeast) {
  const struct {
    const char* name;
    std::vector<std::u32string> items;
    int least;
  } cases[] = {
      {"a placeholder cut at the line end", {U"[", U"رقم", U" ", U"هاتف"}, 1},
      {"its other half", {U"هاتف", U"-", U"15", U"]"}, 1},
      {"a whole placeholder", {U"[", U"PERSON", U"-", U"1", U"]"}, 0},
      {"the ends of two placeholders", {U"15", U"]", U" ", U"[", U"رقم"}, 0},
      {"a pair, a bracket and a guillemet, which pairs nothing", {U"(", U"011", U")", U"«", U"]"}, 1},
      {"no bracket", {U"050", U" ", U"جوال"}, 0},
  };
  for (const auto& c : cases) {
    layout::Pool pool;
    layout::Items items;
    for (const auto& text : c.items) {
      items.emplace_back(static_cast<std::uint32_t>(pool.size()));
      pool.push_back(layout::Unit{text});
    }
    EXPECT_EQ(layout::least_unbalanced(items, pool), c.least) << c.name;
    std::vector<std::size_t> order(c.items.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    int best = 1 << 20;
    do {
      for (unsigned mirrored = 0; mirrored < (1u << order.size()); ++mirrored) {
        std::vector<char32_t> chars;
        for (std::size_t k : order) {
          for (char32_t ch : c.items[k]) {
            chars.push_back((mirrored >> k) & 1 ? static_cast<char32_t>(u_charMirror(static_cast<UChar32>(ch))) : ch);
          }
        }
        best = std::min(best, layout::unbalanced(chars));
      }
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(best, c.least) << c.name;
  }
}

TEST(PdfCorpus, EveryProducerGivesEverySourceWord) {
  // Every source word whole, every structured value whole and in order, no
  // bidi control (the sources hold none), for every producer of every set.
  testing::ScratchDir dir;
  for (const testing::corpus::Set& set : testing::corpus::sets(dir)) {
    const std::vector<std::string> words = testing::corpus::words_of(set.source);
    ASSERT_GT(words.size(), 10u) << set.name;
    for (const Producer& producer : set.producers) {
      SCOPED_TRACE(set.name + " / " + producer.name);
      auto pages = extract_pdf(producer.pdf);
      ASSERT_TRUE(pages) << pages.error().log_text();
      std::string text;
      for (const Page& p : *pages) text += p.text + "\n";
      // The words the producer lost are the only ones missing, and no
      // other reader finds them either.
      const testing::corpus::Score score = testing::corpus::score(text, words);
      std::vector<std::string> misread;
      for (const std::string& w : score.missing) {
        if (std::find(producer.lost.begin(), producer.lost.end(), w) == producer.lost.end()) misread.push_back(w);
      }
      EXPECT_TRUE(misread.empty()) << "misses " << ::testing::PrintToString(misread) << "\n" << text;
      if (!producer.lost.empty()) {
        const fs::path peer = dir.path() / "peer.txt";
        const std::string command = "pdftotext -enc UTF-8 '" + producer.pdf.string() + "' '" + peer.string() + "'";
        ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
        const testing::corpus::Score theirs = testing::corpus::score(orvek::testkit::read_file(peer), producer.lost);
        EXPECT_EQ(theirs.missing, producer.lost) << "pdftotext reads some of them";
      }
      EXPECT_EQ(testing::corpus::first_value_missing(text, testing::corpus::kept_values(set, producer), set.ordered),
                "")
          << text;
      for (const char* control : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067", "\u2068",
                                  "\u2069", "\u200E", "\u200F", "\u061C"}) {
        EXPECT_EQ(text.find(control), std::string::npos);
      }
    }
  }
}

TEST(PdfCorpus, NumbersKeepTheirPlaceInLinesOfBothDirections) {
  // One paragraph per line, each in the direction of its first letter:
  // every line comes back as written, in both faces, from Chromium and
  // from LibreOffice (which writes a lam-alef as two glyphs).
  const std::string source = orvek::testkit::read_file(testing::corpus::corpus_dir() / "numbers.txt");
  for (const char* name : {"numbers-chromium-naskh.pdf", "numbers-chromium-sans.pdf", "numbers-libreoffice-docx.pdf",
                           "numbers-libreoffice-odt.pdf"}) {
    SCOPED_TRACE(name);
    auto pages = extract_pdf(testing::corpus::corpus_dir() / name);
    ASSERT_TRUE(pages) << pages.error().log_text();
    std::string text;
    for (const Page& p : *pages) text += (text.empty() ? "" : "\n") + p.text;
    EXPECT_EQ(text, normalize_text(source));
  }
}

TEST(PdfCorpus, VocalisedArabicKeepsEachMarkOnItsLetter) {
  auto pages = extract_pdf(testing::corpus::corpus_dir() / "harakat-amiri.pdf");
  ASSERT_TRUE(pages) << pages.error().log_text();
  ASSERT_EQ(pages->size(), 1u);
  EXPECT_EQ((*pages)[0].text, normalize_text(orvek::testkit::read_file(testing::corpus::corpus_dir() / "harakat.txt")));
}

TEST(PdfCorpus, VowelMarksStayOnTheLetterTheySitOn) {
  // A mark has no advance and sits on its letter by an offset of its own;
  // producers write it right after its letter or right before it
  // (LibreOffice: before it, and a shadda with its vowel as one glyph). Each
  // reads back on the letter its outline covers.
  testing::ScratchDir dir;
  const std::string source = orvek::testkit::read_file(testing::corpus::corpus_dir() / "vowelled.txt");
  std::vector<std::string> lines;
  for (std::istringstream in(source); !in.eof();) {
    std::string line;
    if (std::getline(in, line) && !line.empty()) lines.push_back(line);
  }
  const fs::path after = dir.path() / "marks-after.pdf", before = dir.path() / "marks-before.pdf";
  testing::write_glyph_by_glyph_pdf(after, lines, "Noto Sans Arabic 16", testing::MarkOrder::AsShaped);
  testing::write_glyph_by_glyph_pdf(before, lines, "Noto Sans Arabic 16", testing::MarkOrder::BeforeItsLetter);
  const fs::path c = testing::corpus::corpus_dir();
  for (const fs::path& pdf : {c / "vowelled-chromium.pdf", c / "vowelled-libreoffice-docx.pdf",
                              c / "vowelled-libreoffice-odt.pdf", after, before}) {
    SCOPED_TRACE(pdf.filename().string());
    auto pages = extract_pdf(pdf);
    ASSERT_TRUE(pages) << pages.error().log_text();
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ((*pages)[0].text, normalize_text(source));
  }
}

TEST(PdfCorpus, ColumnsSideBySideReadEachInItsOwnDirection) {
  // English left, Arabic right, on the same baselines: each column's part
  // of a line keeps its own order, its punctuation on its own words.
  auto pages = extract_pdf(testing::corpus::corpus_dir() / "bilingual-chromium.pdf");
  ASSERT_TRUE(pages) << pages.error().log_text();
  const std::string source = orvek::testkit::read_file(testing::corpus::corpus_dir() / "bilingual.txt");
  std::vector<std::string> words;
  std::string token;
  for (std::istringstream in(source); in >> token;) words.push_back(testing::corpus::comparable(token));
  const testing::corpus::Score score = testing::corpus::score((*pages)[0].text, words);
  EXPECT_TRUE(score.missing.empty()) << ::testing::PrintToString(score.missing) << "\n" << (*pages)[0].text;
}

TEST(PdfCorpus, OurMaskedPdfReimportsAsWritten) {
  testing::ScratchDir dir;
  const std::string digest = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
  const std::string digit_first = "2b17f6ab0c5a1b7b1e2b6d10e4f0a0dd9c37a6a5c5f1c2f6ef8bdb3c9e0a7f41";
  const std::string cases[] = {
      // Placeholders, Latin and Arabic labels, in lines of both directions.
      "المريض [PERSON-1] يسكن في الرياض، حي [LOCATION-1]\n"
      "رقم الهوية [NATIONAL_ID-1] والجوال [PHONE-1]\n"
      "Call [PERSON-2] (office) at [PHONE-2].\n"
      "Phone [رقم هاتف-1] here, mail [بريد-3] there\n"
      "[رقم هاتف-2] جوال المكتب\n"
      "البريد [EMAIL-1] والآيبان [IBAN-1] بتاريخ ١٤٤٥/٠٩/١٥ هـ",
      // Digests: more Latin letters than Arabic ones in a right-to-left
      // line, at its start and end, and one beginning with a digit.
      "الموظف: " + digest +
          " يعمل لدى الشركة\n"
          "الموظف: " +
          digit_first +
          " يعمل لدى الشركة\n"
          "الجوال " +
          digit_first + "\n" + digit_first +
          " رقم الهوية\n"
          "Phone " +
          digit_first + " here",
      // Rows of an Arabic document led by a Latin key, laid out left to
      // right: a bracket pair takes the direction of the text before it
      // unless its content holds Latin, so on one line pairs of both
      // directions meet. One to four placeholders, synthetic ones (Latin
      // inside an Arabic label) and digests (one that begins with a digit
      // after Arabic text shows that digit beside the digest before it).
      "كشف بيانات الموظفة لدى الشركة.\n"
      "Card No. رقم البطاقة [بطاقة دفع-1]\n"
      "Employee ID [رقم وظيفي-1] هو الرقم الوظيفي للموظفة، وهويتها [هوية وطنية-1].\n"
      "ID الهوية [هوية وطنية-2] والجوال [رقم هاتف-4] والبريد [بريد إلكتروني-1]\n"
      "Contact بيانات التواصل [رقم هاتف-5] [بريد إلكتروني-2] [آيبان-2] [هوية وطنية-3]\n"
      "Card No. رقم البطاقة [بطاقة دفع-SYN-1]\n"
      "Employee ID [رقم وظيفي-SYN-1] هو الرقم الوظيفي للموظفة، وهويتها [هوية وطنية-SYN-1].\n"
      "Tel الهاتف [رقم هاتف-SYN-2] أو [رقم هاتف-SYN-3]\n"
      "Employee ID ab5d0e هو الرقم الوظيفي للموظفة، وهويتها f1d09cb270.\n"
      "Employee ID 6dcee9 هو الرقم الوظيفي للموظفة، وهويتها 3d4f1a2562.\n"
      "رقم الهوية [هوية وطنية-4]",
      // Lines as a recognised layer gives them: digit groups before a Latin
      // word in a right-to-left line, after a Latin one before Arabic text,
      // and alone, in orders no typesetter writes.
      "يرجى التحويل إلى الآيبان 0033 9722 2129 6426 0503 5885 pul:\n"
      "awl 9722 0033 المؤسسة:, وللاستفسار الاتصال على\n"
      "VTA -08 0097 خلال أوقات الدوام.\n"
      "للتواصل 3964 805 56 966+ Mobile\n"
      "9165 1564 7134",
  };
  for (const std::string& masked : cases) {
    auto pages = extract_pdf(testing::corpus::write_masked_pdf(dir, "masked.pdf", masked));
    ASSERT_TRUE(pages) << pages.error().log_text();
    ASSERT_EQ(pages->size(), 1u);
    EXPECT_EQ((*pages)[0].text, masked);
  }
}

// Right-to-left paragraphs that wrap, with digests of every start (a digit,
// a letter) at the start, middle and end of their lines: the lines read
// back as the paragraph, joined by one blank.
TEST(PdfCorpus, OurWrappedMaskedParagraphsReimportAsWritten) {
  testing::ScratchDir dir;
  const std::string digests[] = {"6b26b86efd0254d67a67cb6baf19e29b24bc67df56fcdd6020dac13002557a53",
                                 "3905f403305cac092c8b9c88936c0759b4dd003fe98c01cf911608f666401304",
                                 "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb",
                                 "93cea23664133c453b27e76d53561314273b8d5ec4a1aaf73c0a429756fdadd7"};
  const std::string words = " منذ عام 2019 مع أسرته في حي الملز قرب شارع الأمير سلطان ";
  std::vector<std::string> paragraphs;
  for (const std::string& a : digests) {
    for (const std::string& b : digests) {
      paragraphs.push_back("رقم الهوية " + a + " ويسكن في " + b + words + a + " لدى " + b);
      paragraphs.push_back("الموظف " + a + " " + b + words + b);
    }
  }
  for (const std::string& masked : paragraphs) {
    auto pages = extract_pdf(testing::corpus::write_masked_pdf(dir, "wrapped.pdf", masked));
    ASSERT_TRUE(pages) << pages.error().log_text();
    ASSERT_EQ(pages->size(), 1u);
    std::string text = (*pages)[0].text;
    EXPECT_NE(text.find('\n'), std::string::npos) << "the paragraph should wrap: " << text;
    std::replace(text.begin(), text.end(), '\n', ' ');
    EXPECT_EQ(text, masked) << (*pages)[0].text;
  }
}

// A PDF whose one line draws `prefix`, then `drawn` inside a span whose
// ActualText is `actual` (a PDF text string), in Helvetica.
std::string actual_text_pdf(const std::string& prefix, const std::string& drawn, const std::string& actual) {
  const std::string content = "BT /F1 12 Tf 50 700 Td (" + prefix + ") Tj 40 0 Td /Span <</ActualText " + actual +
                              ">> BDC (" + drawn + ") Tj EMC ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  return testing::pdf_of_objects(objects);
}

TEST(PdfCases, PagesOfOtherProducersReadInTheirLayout) {
  // Pages users' producers made (corpus/case-*.pdf, make_corpus_layout.sh): every paragraph, table
  // cell and column whole and in reading order, line ends folded.
  const std::string ar = "يرجى التحويل إلى الآيبان SA85 0503 6426 2129 9722 0033 باسم المؤسسة.";
  const std::string en = "Please transfer to IBAN SA85 0503 6426 2129 9722 0033 in the name of the company.";
  struct Case {
    const char* pdf;
    std::vector<std::string> paragraphs;
  };
  std::vector<Case> cases = {
      {"case-wrapped-iban-in-arabic-paragraphs.pdf", {}},
      // A right-to-left table whose IBAN and e-mail cells wrap: each cell
      // whole within its row, the row read right to left.
      {"case-rtl-table-cells-that-wrap.pdf",
       {"كشف حسابات العملاء", "الاسم رقم الهوية الجوال رقم الحساب البريد", "فيصل بن سعود الدوسري 1917400291",
        "050 093 5738", "SA69 1581 3984 9165 1564 7134", "faisal.dosari@example.com", "نورة بنت خالد العتيبي",
        "1427026966", "053 487 5846", "SA13 8086 7461 3477 2008 1495", "noura.otaibi@example.sa"}},
      // Two columns under a title: the right column, then the left one.
      {"case-two-columns.pdf",
       {"بيانات المستأجرين", "المستأجر سارة عبدالرحمن الشهري هوية 2215802824 جوال 053 568 7068",
        "المستأجر تركي ناصر المطيري هوية 2383490485 جوال 050 517 0741",
        "المستأجر هند سلمان الزهراني هوية 2645245958 جوال 059 755 9641",
        "المستأجر ماجد فهد الغامدي هوية 2416951529 جوال 058 382 7548"}},
  };
  // Our own: a ruled table whose cells wrap, over two CSS columns whose
  // lines do not share baselines (make_corpus_reader.sh).
  cases.push_back({"reader-columns-table-chromium.pdf",
                   {"خالد بن عمر الشمري", "1029384756", "SA12 3456 7890 1234 5678 9012", "khalid.shammari@example.com",
                    "ريم سعد الحربي", "2038475610", "SA98 7654 3210 9876 5432 1098", "reem.harbi@example.org",
                    "المستأجر خالد بن عمر الشمري يحمل الهوية 1029384756 ورقم جواله 055 123 4567",
                    "المستأجرة ريم سعد الحربي تحمل الهوية 2038475610 ورقم جوالها 056 765 4321",
                    "المستأجر فهد علي القحطاني يحمل الهوية 1122334455 ورقم جواله 057 111 2233",
                    "المستأجرة نوف ماجد الدوسري تحمل الهوية 2233445566 ورقم جوالها 058 999 8877"}});
  // The same sentence at eight widths, in Arabic and in English.
  for (int k = 0; k < 8; ++k) cases[0].paragraphs.insert(cases[0].paragraphs.end(), {ar, en});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pdf);
    auto pages = extract_pdf(testing::corpus::corpus_dir() / c.pdf);
    ASSERT_TRUE(pages) << pages.error().log_text();
    std::string text;
    for (const Page& p : *pages) text += p.text + "\n";
    EXPECT_EQ(testing::corpus::first_value_missing(text, c.paragraphs, true), "") << text;
  }
}

TEST(PdfCases, ASkewedRecognisedLayerReadsLineByLineAsTheLayerHoldsIt) {
  // Text recognition's invisible layer of a page scanned 1.3 degrees askew,
  // each word under its own matrix: every line of the recognition's own
  // text is one line of ours, in its order, its misreadings kept. Where it
  // wrote an IBAN's groups from the right (three table rows), the IBAN
  // reads from its code; where it wrote an international number as a
  // right-to-left line shows it, plus sign last, the number reads from its
  // code too.
  const fs::path c = testing::corpus::corpus_dir();
  auto pages = extract_pdf(c / "case-recognised-layer-skewed.pdf");
  ASSERT_TRUE(pages) << pages.error().log_text();
  std::vector<std::string> ours;
  std::istringstream lines((*pages)[0].text);
  for (std::string line; std::getline(lines, line);) ours.push_back(line);
  const std::vector<std::pair<std::string, std::string>> from_the_code = {
      {"5846 1495 2008 3477 7461 8086 SA13", "5846 SA13 8086 7461 3477 2008 1495"},
      {"10829129 1077 5201 1039 SA16", "10829129 SA16 1039 5201 1077"},
      {"7068 9096 2538 3926 8963 1042 SA65", "7068 SA65 1042 8963 3926 2538 9096"},
      {"3964 805 56 966+", "+966 56 805 3964"},
      {"9777 974 55 966+", "+966 55 974 9777"},
      {"4791 778 55 966+", "+966 55 778 4791"},
      {"5422 238 56 966+", "+966 56 238 5422"},
      {"3226 994 58 966+", "+966 58 994 3226"},
      {"9992 201 54 966+", "+966 54 201 9992"},
  };
  std::istringstream layer(orvek::testkit::read_file(c / "case-recognised-layer-skewed.layer.txt"));
  std::size_t at = 0, count = 0;
  for (std::string line; std::getline(layer, line);) {
    for (const char* control : {"\u200E", "\u200F", "\u202A", "\u202B", "\u202C"}) {
      for (std::size_t k; (k = line.find(control)) != std::string::npos;)
        line.erase(k, std::string_view(control).size());
    }
    line = std::string(orvek::text::trim(line));
    if (line.empty()) continue;
    for (const auto& [written, read] : from_the_code) {
      if (const std::size_t k = line.find(written); k != std::string::npos) line.replace(k, written.size(), read);
    }
    ++count;
    const auto it = std::find(ours.begin() + static_cast<std::ptrdiff_t>(at), ours.end(), line);
    EXPECT_NE(it, ours.end()) << "not a line, or out of order: " << line << "\n" << (*pages)[0].text;
    if (it != ours.end()) at = static_cast<std::size_t>(it - ours.begin()) + 1;
  }
  EXPECT_EQ(count, 79u);
}

TEST(PdfActualText, TheSpanTextReplacesItsGlyphs) {
  testing::ScratchDir dir;
  struct Case {
    const char* name;
    std::string prefix, drawn, actual, expected;
  } cases[] = {
      {"latin", "Text:", "0ce", "(office)", "Text: office"},
      // UTF-16BE with its mark: Arabic in logical order over glyphs the
      // producer drew in an order of its own.
      {"arabic", "", "abc", "<FEFF062706440631064A0627063600200031>", "الرياض 1"},
  };
  for (const auto& c : cases) {
    auto pages = extract_pdf(dir.write(std::string(c.name) + ".pdf", actual_text_pdf(c.prefix, c.drawn, c.actual)));
    ASSERT_TRUE(pages) << c.name << ": " << pages.error().log_text();
    EXPECT_EQ((*pages)[0].text, c.expected) << c.name;
  }
}

TEST(PdfGlyphs, APageGivesAtMostItsGlyphCap) {
  // One line of more glyphs than a page may give, then a word: the page
  // stops at the cap, and what follows is not read.
  testing::ScratchDir dir;
  // 1,000 lines of 600 glyphs, each line a word apart, in a font of size 1.
  std::string content = "BT /F1 1 Tf 0.8 TL 10 810 Td";
  const std::string line = " (" + std::string(300, 'a') + " " + std::string(299, 'a') + ") '";
  for (int k = 0; k < 1000; ++k) content += line;
  ASSERT_GT(1000 * 600u, kMaxPageGlyphs);
  content += " (ZZ) ' ET";
  const std::string pdf = testing::pdf_of_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  });
  auto pages = extract_pdf(dir.write("dense.pdf", pdf));
  ASSERT_TRUE(pages) << pages.error().log_text();
  const std::string& text = (*pages)[0].text;
  // The cap counts every glyph drawn, the word space of each line too.
  EXPECT_EQ(std::count(text.begin(), text.end(), 'a'), kMaxPageGlyphs - kMaxPageGlyphs / 600);
  EXPECT_EQ(text.find('Z'), std::string::npos);
}

}  // namespace
}  // namespace orvek::documents::pdf
