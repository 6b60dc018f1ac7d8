// The corpus of page layouts from other producers (pdf_corpus.h,
// corpus/layout-truth.json) through the page's road with the real zorvin:
// each PDF imported, detected, every finding accepted and exported as a
// masked PDF; then
// - the values the page holds come back whole in the imported text;
// - no value is left in the masked PDF as pdftotext or mutool reads it (digits folded,
//   white space passed over): whole, its groups in the reverse order, or
//   seven of its digits in a row;
// - the masked PDF imported again and demasked gives the imported text back.
// A document the reader still gets wrong is listed in kKnownMisses with what
// it gives today and why; the test fails when any figure changes, so that
// the list is trimmed as the reader mends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixtures.h"
#include "masking_export_test_util.h"
#include "pdf_corpus.h"
#include "pipeline_driver.h"

namespace orvek::documents::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// What a document gives today where it is not all of its values whole, none
// left and an exact demask.
struct KnownMiss {
  const char* name;
  std::size_t whole;  // values found whole in the imported text
  std::size_t left;   // values left in the masked PDF, as pdftotext or mutool reads it
  bool demasked;      // the masked PDF re-imported and demasked gives the imported text back
  const char* reason;
};

const KnownMiss kKnownMisses[] = {
    {"layout-cells-jspdf", 8, 0, true,
     "the page holds no text for its Latin letters, hyphens and plus signs (pdftotext and mutool read none): the "
     "IBANs' first lines, the e-mails, the employee ID, the date's and the phone's tails are not in it"},
    {"layout-prose-jspdf", 9, 0, true,
     "the page holds no text for its Latin letters, hyphens and plus signs (pdftotext and mutool read none): the "
     "IBANs, the e-mail, and the lines that hold the dates are not in it"},
    {"layout-prose-weasyprint", 8, 3, true,
     "the producer's character maps repeat a tenant's line in place of many glyphs (pdftotext reads the same): most "
     "values are not in the text layer"},
    {"layout-prose-tesseract-upright-300", 11, 0, true, "the layer misreads the wrapped phone's last group"},
    {"layout-prose-tesseract-skewed-300", 12, 0, true, "the layer misreads the wrapped phone's last group"},
    {"layout-prose-ocrmypdf-upright-200", 12, 0, true, "the layer misreads the wrapped phone's last group"},
    {"layout-prose-ocrmypdf-skewed-300", 12, 0, true, "the layer misreads the wrapped phone's last group"},
    {"layout-prose-ocrmypdf-deskewed-300", 13, 0, true, "the layer misreads the wrapped phone's last group"},
    {"layout-prose-ocrmypdf-hocr-300", 11, 0, true, "the layer misreads the wrapped phone's last group"},
    {"case-recognised-layer-skewed", 88, 9, true,
     "values the layer holds whole that the rules do not detect after the layer's misread key words"},
};

struct Measured {
  std::size_t whole = 0;
  std::size_t left = 0;
  bool demasked = false;
  std::vector<std::string> missing;  // values not whole
  std::vector<std::string> kept;     // values left in the masked PDF
  std::string demask_difference;     // where the demasked text first differs
};

// Western digits, no white space and no bidirectional controls.
std::string digits_folded(std::string_view text) {
  std::string out;
  for (char c : corpus::folded_text(text)) {
    if (c != ' ') out += c;
  }
  static const std::pair<std::string_view, char> kDigits[] = {
      {"٠", '0'}, {"١", '1'}, {"٢", '2'}, {"٣", '3'}, {"٤", '4'}, {"٥", '5'}, {"٦", '6'},
      {"٧", '7'}, {"٨", '8'}, {"٩", '9'}, {"۰", '0'}, {"۱", '1'}, {"۲", '2'}, {"۳", '3'},
      {"۴", '4'}, {"۵", '5'}, {"۶", '6'}, {"۷", '7'}, {"۸", '8'}, {"۹", '9'}};
  for (const auto& [digit, western] : kDigits) {
    for (std::size_t at = out.find(digit); at != std::string::npos; at = out.find(digit, at + 1))
      out.replace(at, digit.size(), 1, western);
  }
  return out;
}

// `value`'s white-space-separated groups in the reverse order.
std::string groups_reversed(const std::string& value) {
  std::vector<std::string> groups;
  for (std::size_t from = 0, end; from <= value.size(); from = end + 1) {
    end = value.find(' ', from);
    if (end == std::string::npos) end = value.size();
    groups.push_back(value.substr(from, end - from));
  }
  std::string out;
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) out += *g;
  return out;
}

// Whether the masked text (digits folded) still shows `value`: whole, its
// groups in the reverse order, or seven of its digits in a row.
bool left_in(const std::string& shown, const std::string& value) {
  const std::string v = digits_folded(value);
  if (shown.find(v) != std::string::npos || shown.find(digits_folded(groups_reversed(value))) != std::string::npos)
    return true;
  constexpr std::size_t kRun = 7;
  for (std::size_t at = 0; at + kRun <= v.size(); ++at) {
    const std::string run = v.substr(at, kRun);
    if (std::ranges::all_of(run, [](char c) { return c >= '0' && c <= '9'; }) && shown.find(run) != std::string::npos)
      return true;
  }
  return false;
}

class LayoutCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir("orvek-layout-corpus");
    driver_ = new regex::testing::PipelineDriver(scratch_->path(), ZORVIN_BINARY, ORVEK_BUILTIN_RULES_DIR);
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete scratch_;
  }

  static Measured measure(const corpus::LayoutDocument& d) {
    Measured m;
    auto doc = driver_->review(d.pdf);
    EXPECT_TRUE(doc) << d.name << ": " << doc.error();
    if (!doc) return m;
    std::string imported;
    for (const Json& p : doc->pages) imported += p.value("text", "") + "\n";
    m.whole = corpus::values_whole(imported, d.values);
    std::map<std::string, std::size_t> times;
    for (const std::string& v : d.values) ++times[v];
    for (const auto& [v, n] : times) {
      for (std::size_t held = corpus::values_whole(imported, std::vector<std::string>(n, v)); held < n; ++held)
        m.missing.push_back(v);
    }

    regex::testing::accept_all(*doc);
    auto pdf = driver_->export_as(*doc, "pdf");
    EXPECT_TRUE(pdf) << d.name << ": " << pdf.error();
    if (!pdf) return m;
    const fs::path masked = scratch_->write(d.name + "-masked.pdf", masking_export::testing::decoded_content(*pdf));
    // As two readers see it: pdftotext takes a span's own text where the
    // page gives one, mutool only the glyphs drawn.
    const std::string quoted = masking_export::testing::shell_quote(masked.string());
    const std::string shown[] = {
        digits_folded(masking_export::testing::run("pdftotext -enc UTF-8 " + quoted + " -")),
        digits_folded(masking_export::testing::run("mutool draw -q -F txt -o - " + quoted + " 2>/dev/null"))};
    for (const std::string& v : d.values) {
      const bool left = left_in(shown[0], v) || left_in(shown[1], v);
      if (left && std::ranges::find(m.kept, v) == m.kept.end()) m.kept.push_back(v);
    }
    m.left = m.kept.size();

    auto again = driver_->text_of(masked);
    EXPECT_TRUE(again) << d.name << ": " << again.error();
    if (!again) return m;
    auto back = driver_->demask(*again, pdf->at("mapping"));
    EXPECT_TRUE(back) << d.name << ": " << back.error();
    const std::string want = corpus::folded_text(imported), got = back ? corpus::folded_text(*back) : "";
    m.demasked = back && got == want;
    if (!m.demasked) {
      std::size_t at = 0;
      while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
      at = at > 40 ? at - 40 : 0;
      while (at > 0 && (static_cast<unsigned char>(want[at]) & 0xC0) == 0x80) --at;
      m.demask_difference = "imported «" + want.substr(at, 160) + "» demasked «" + got.substr(at, 160) + "»";
    }
    return m;
  }

  static ScratchDir* scratch_;
  static regex::testing::PipelineDriver* driver_;
};

ScratchDir* LayoutCorpus::scratch_ = nullptr;
regex::testing::PipelineDriver* LayoutCorpus::driver_ = nullptr;

TEST_F(LayoutCorpus, ValuesComeBackWholeAreMaskedAndDemaskBack) {
  const std::vector<corpus::LayoutDocument> documents = corpus::layout_documents();
  ASSERT_GE(documents.size(), 30u);
  std::map<std::string, const KnownMiss*> known;
  for (const KnownMiss& k : kKnownMisses) known[k.name] = &k;
  for (const corpus::LayoutDocument& d : documents) {
    SCOPED_TRACE(d.name);
    ASSERT_FALSE(d.values.empty());
    const Measured m = measure(d);
    const auto k = known.find(d.name);
    const KnownMiss expected = k != known.end() ? *k->second : KnownMiss{d.name.c_str(), d.values.size(), 0, true, ""};
    std::string missing, kept;
    for (const std::string& v : m.missing) missing += " «" + v + "»";
    for (const std::string& v : m.kept) kept += " «" + v + "»";
    EXPECT_EQ(m.whole, expected.whole) << "values whole " << m.whole << "/" << d.values.size()
                                       << "; missing:" << missing;
    EXPECT_EQ(m.left, expected.left) << "left in the masked PDF:" << kept;
    EXPECT_EQ(m.demasked, expected.demasked) << "demasked back: " << m.demask_difference;
    const bool all_well = m.whole == d.values.size() && m.left == 0 && m.demasked;
    if (m.whole != expected.whole || m.left != expected.left || m.demasked != expected.demasked) {
      // The table's row for today's figures (none when all is well).
      ADD_FAILURE() << (all_well ? std::string("no row in kKnownMisses now")
                                 : fmt::format("kKnownMisses row now: {{\"{}\", {}, {}, {}, \"{}\"}},", d.name, m.whole,
                                               m.left, m.demasked ? "true" : "false", expected.reason));
    }
    std::printf("layout %-44s whole %2zu/%-2zu left %zu demask %s%s%s\n", d.name.c_str(), m.whole, d.values.size(),
                m.left, m.demasked ? "ok" : "differs", missing.empty() ? "" : ("; missing" + missing).c_str(),
                kept.empty() ? "" : ("; left" + kept).c_str());
  }
}

// Our own masked PDF read back by the import: placeholders of both
// directions side by side and after keys of the other direction, and at the
// end of lines that wrap. Each line comes back whole (white space folded),
// each placeholder as written.
// (A label led by its number, "[9-بريد إلكتروني]", is drawn as "[بريد
// إلكتروني-9]" is in a left-to-right line: the page cannot tell them apart,
// and the placeholders are written label first.)
struct MaskedLine {
  std::string text;
  const char* known_miss = nullptr;  // why the import does not read it as written today
};

TEST_F(LayoutCorpus, OurMaskedPdfReadsBackAsWritten) {
  std::vector<MaskedLine> lines = {
      {"Witness [PERSON-1] / [رقم هاتف-2] / [بريد-3]"},
      {"Passport جواز السفر [رقم جواز سفر-1] E66001"},
      {"المريض [PERSON-1] يسكن في [LOCATION-1] (الرياض)"},
      {"Contact [رقم هاتف-3] [بريد إلكتروني-2]"},
      {"رقم الهوية [هوية وطنية-1] والجوال [رقم هاتف-1]"},
      {"Please write to the office of the employee named above before the end of [بريد إلكتروني-9] today"},
  };
  // A placeholder at every place of a wrapped line's end, and an e-mail
  // broken before its last sign (a line of its own, that sign at its end).
  std::string filler;
  for (int words = 0; words < 40; ++words) {
    filler += "نص ";
    if (words >= 16) lines.push_back({filler + "يراجع [رقم هاتف-" + std::to_string(words) + "] للتواصل مع الإدارة"});
    if (words >= 16) lines.push_back({filler + "البريد example.comfaisal.dosari@"});
  }
  std::string page;
  for (const MaskedLine& line : lines) page += line.text + "\n";
  const fs::path pdf = corpus::write_masked_pdf(*scratch_, "placeholders-masked.pdf", page);
  auto text = driver_->text_of(pdf);
  ASSERT_TRUE(text) << text.error();
  const std::string read = corpus::folded_text(*text);
  std::size_t after = 0;  // lines of both directions one under the other come back in their order
  for (const MaskedLine& line : lines) {
    // The line whole, white space folded, after the line before it, and
    // each placeholder as written: demasking looks for it so, a line break
    // inside it hides it.
    const std::size_t at = read.find(corpus::folded_text(line.text), after);
    bool whole = at != std::string::npos;
    if (whole) after = at;
    for (std::size_t open = line.text.find('['); open != std::string::npos; open = line.text.find('[', open + 1)) {
      const std::string placeholder = line.text.substr(open, line.text.find(']', open) + 1 - open);
      whole = whole && text->find(placeholder) != std::string::npos;
    }
    EXPECT_EQ(whole, line.known_miss == nullptr)
        << line.text << (line.known_miss ? " (known miss: " : "") << (line.known_miss ? line.known_miss : "") << ")\n"
        << *text;
  }
}

}  // namespace
}  // namespace orvek::documents::testing
