// A real masking run: a DOCX of Arabic and English pages with a table is read
// by our DOCX reader, masked by the zorvin binary ("masking_apply"), and
// exported in place, rebuilt and as PDF; every output is read back with
// independent tools.
#include <gtest/gtest.h>

#include "documents/docx.h"
#include "documents/pdf.h"
#include "masking_export_test_util.h"

#ifdef ORVEK_ZORVIN_BIN

namespace {

using namespace orvek::documents;
using namespace orvek::documents::masking_export;
using namespace orvek::documents::masking_export::testing;

// Takes run markup that is already built, not plain text. The optional bidi property is put before
// the runs because a paragraph's properties have to be its first child.
std::string p(std::string_view runs, bool rtl = false) {
  return std::string("<w:p>") + (rtl ? "<w:pPr><w:bidi/></w:pPr>" : "") + std::string(runs) + "</w:p>";
}
// Inserts the text as it stands, so a caller has to pass escaped XML, as page 2 does with its
// ampersand. The preserve attribute keeps blanks at the ends of a run; without it, a value split
// after a blank could lose the blank that joins its halves.
std::string r(std::string_view text) {
  return "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}
std::string cell(std::string_view text) { return "<w:tc>" + p(r(text)) + "</w:tc>"; }
// A paragraph that holds nothing but a page break. The body uses it twice, which gives the three
// pages the first test asserts.
const std::string kPageBreak = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";

// Values are written as extracted text holds them, so the organization has a bare ampersand
// although the XML escapes it. Two entries share the label PERSON, which is why the PDF check can
// look for PERSON-2.
const std::vector<std::pair<std::string, std::string>> kEntities = {
    {"سالم بن علي العتيبي", "PERSON"}, {"1012345678", "NATIONAL_ID"}, {"الرياض", "LOCATION"},
    {"Salem Al-Otaibi", "PERSON"},     {"0501234567", "PHONE"},       {"salem@example.com", "EMAIL"},
    {"Noura & Sons", "ORGANIZATION"}};

std::string source_docx() {
  std::string body =
      // Page 1: Arabic, the name split across runs of different formatting.
      p(r("تقرير المريض: ") + r("سالم بن") +
            "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\"> علي العتيبي</w:t></w:r>",
        true) +
      p(r("رقم الهوية 1012345678 ويسكن في الرياض."), true) + "<w:tbl><w:tr>" + cell("الاسم") + cell("الهاتف") +
      "</w:tr><w:tr>" + cell("سالم بن علي العتيبي") + cell("0501234567") + "</w:tr></w:tbl>" + kPageBreak +
      // Page 2: English, an escaped ampersand, e-mail.
      p(r("Patient Salem Al-Otaibi works for Noura &amp; Sons.")) + p(r("Contact: salem@example.com, 0501234567")) +
      kPageBreak +
      // Page 3: mixed.
      p(r("Signed in الرياض by Salem ") + r("Al-Otaibi") + r("."));
  // The English name also stands in the header, in a comment and its author attribute, and in the
  // document properties. A copy in which only the body was masked would therefore fail the search
  // of the unzipped parts.
  return make_docx(
      {{"word/document.xml", document_xml(body)},
       {"word/header1.xml", "<w:hdr xmlns:w=\"w\">" + p(r("Salem Al-Otaibi 1012345678")) + "</w:hdr>"},
       {"word/comments.xml", "<w:comments xmlns:w=\"w\"><w:comment w:id=\"1\" w:author=\"Salem Al-Otaibi\">" +
                                 p(r("checked by Salem Al-Otaibi")) + "</w:comment></w:comments>"},
       {"docProps/core.xml",
        "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\"><dc:creator>Salem Al-Otaibi"
        "</dc:creator></cp:coreProperties>"}});
}

// The first response line of zorvin for one request. Hash replacements use
// a fixed key, so that a run's digests are those of the run before.
Json zorvin_call(const TempDir& dir, const std::string& action, const Json& payload) {
  // dump() without an indent writes the object on a single line, and the newline added below ends
  // it, so the binary reads exactly one request.
  Json request = {{"id", "e2e"}, {"version", "1.0"}, {"action", action}, {"timestamp", "t"}, {"payload", payload}};
  fs::path in = dir.write("request.jsonl", request.dump() + "\n");
  // Written again on each call with the same 32 bytes, so a masking call and the demasking call
  // after it work with one key.
  fs::path key = dir.write("hash.key", std::string(32, '\x5a'));
  // env -i drops the caller's environment, so settings on the machine that runs the test cannot
  // change the result; just PATH and the key file get through. Standard error is discarded, which
  // leaves the responses alone in the captured output.
  std::string out = run("env -i PATH=/usr/bin:/bin ORVEK_MASKING__HASH_KEY_FILE=" + shell_quote(key.string()) + " " +
                        shell_quote(ORVEK_ZORVIN_BIN) + " < " + shell_quote(in.string()) + " 2>/dev/null");
  // Without a newline find gives npos and substr takes the whole output. Empty output makes the
  // parse throw, which ends the test.
  Json response = Json::parse(out.substr(0, out.find('\n')));
  // An ASSERT cannot be used in a function that returns a value, so a failed call goes on and may
  // return null data. The callers stop at their check of the mapping size, where a missing mapping
  // counts 0 entries.
  EXPECT_TRUE(response["success"].get<bool>()) << out;
  return response["data"];
}

// One masking result feeds all three exports, so the in-place copy, the rebuilt file and the PDF
// are measured against the same masked pages and the same placeholders.
TEST(MaskingExportEndToEnd, RealMaskingOutputLeavesNoOriginalInAnyExport) {
  TempDir dir;
  fs::path source = dir.write("patient.docx", source_docx());
  auto pages = docx::extract_docx(source);
  ASSERT_TRUE(pages.has_value());
  ASSERT_EQ(pages->size(), 3u);

  // The binary gets the text just as our reader extracted it, so its masked pages can later be
  // compared character by character with what the same reader finds in the exports.
  Json request_pages = Json::array();
  for (const auto& page : *pages) request_pages.push_back({{"page_number", page.page_number}, {"text", page.text}});
  Json entities = Json::array();
  for (const auto& [text, label] : kEntities) entities.push_back({{"text", text}, {"label", label}});
  Json masked = zorvin_call(dir, "masking_apply", {{"pages", request_pages}, {"entities", entities}});
  // Each of the seven entities occurs in the pages, so each has to yield a mapping entry. The test
  // stops here otherwise, because the placeholder checks below would cover less than they seem to.
  ASSERT_EQ(masked["mapping"].size(), kEntities.size());
  std::vector<std::string> placeholders;
  for (const Json& m : masked["mapping"]) placeholders.push_back(m["replacement"]);

  // Compares raw bytes and uses EXPECT, so one run reports each original left in each part instead
  // of stopping at the first.
  auto expect_clean = [&](const std::string& what, const std::string& bytes) {
    for (const auto& [original, label] : kEntities) {
      EXPECT_EQ(bytes.find(original), std::string::npos) << what << " holds " << original;
    }
  };

  // In place: every ZIP part is free of originals, the text reads back as
  // zorvin's masked pages, page by page.
  auto inplace = build_binary_export("docx", masked, source);
  ASSERT_TRUE(inplace.has_value());
  EXPECT_EQ((*inplace)["mode"], "inplace");
  // The export has to hand on the mapping and the report unchanged, next to the file content.
  EXPECT_EQ((*inplace)["mapping"], masked["mapping"]);
  EXPECT_EQ((*inplace)["report"], masked["report"]);
  fs::path inplace_file = dir.write("inplace.docx", decoded_content(*inplace));
  for (const auto& [name, bytes] : unzip_all(inplace_file)) expect_clean(name, bytes);
  auto back = docx::extract_docx(inplace_file);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*back)[i].text, masked["masked_pages"][i]["text"]) << i;
  // The pages are joined because a placeholder need not occur on each page: the e-mail address,
  // for one, stands on page 2 alone.
  std::string all = (*back)[0].text + (*back)[1].text + (*back)[2].text;
  for (const auto& ph : placeholders) EXPECT_NE(all.find(ph), std::string::npos) << ph;

  // Rebuilt from a non-DOCX source: the same pages.
  auto rebuilt = build_binary_export("docx", masked, dir.path() / "patient.pdf");
  // No patient.pdf is ever written to this directory, so a value here also shows that the rebuild
  // works from the masked pages without opening the source.
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_EQ((*rebuilt)["mode"], "rebuild");
  fs::path rebuilt_file = dir.write("rebuilt.docx", decoded_content(*rebuilt));
  for (const auto& [name, bytes] : unzip_all(rebuilt_file)) expect_clean(name, bytes);
  auto rebuilt_pages = docx::extract_docx(rebuilt_file);
  ASSERT_TRUE(rebuilt_pages.has_value());
  ASSERT_EQ(rebuilt_pages->size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*rebuilt_pages)[i].text, masked["masked_pages"][i]["text"]) << i;

  // PDF: three sheets, placeholders present, no original.
  auto pdf = build_binary_export("pdf", masked, source);
  ASSERT_TRUE(pdf.has_value());
  fs::path pdf_file = dir.write("masked.pdf", decoded_content(*pdf));
  // The final dash sends the text to standard output, and UTF-8 is asked for so that the Arabic
  // can be compared byte by byte with the literals of this file.
  std::string text = run("pdftotext -enc UTF-8 " + shell_quote(pdf_file.string()) + " -");
  expect_clean("pdf text", text);
  // The last word is ordinary text from page 1 and no entity. Finding it shows that Arabic comes
  // out of the PDF as readable letters in logical order.
  for (const std::string word : {"NATIONAL_ID-1", "PERSON-2", "EMAIL-1", "تقرير"})
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
  // The run of blanks belongs to the way pdfinfo aligns its columns and has to match exactly.
  EXPECT_NE(run("pdfinfo " + shell_quote(pdf_file.string())).find("Pages:           3"), std::string::npos);
}

// Runs of white space as one blank, none at the ends of the text.
std::string folded(std::string_view text) {
  // For example "a \n b\n" becomes "a b": the first blank is added, the next two are skipped
  // because out already ends in one, and the blank made from the last newline is removed after the
  // loop.
  std::string out;
  for (char c : text) {
    // Testing single bytes does not harm UTF-8, since the bytes of a multi-byte character are all
    // 0x80 or above and cannot equal one of these.
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Goes full circle: mask, export as PDF, extract with our own PDF reader, demask. Both comparisons
// use folded text because the PDF wraps long lines, so line ends in the extracted text may differ
// from those of the source.
TEST(MaskingExportEndToEnd, OurMaskedPdfReimportsSoThatDemaskingGivesBackTheSource) {
  // Values at the start, middle and end of lines in both directions; Latin
  // lines holding Arabic words; long lines that wrap; a line where a digest
  // outweighs the Arabic words around it; lines holding two to four values
  // side by side, whose placeholders carry the rules' Arabic labels; rows of
  // an Arabic document led by a Latin key.
  const std::string source =
      "050-123-4567 جوال الموظف سالم بن علي العتيبي\n"
      "الموظف: سالم بن علي العتيبي يعمل لدى الشركة\n"
      "رقم الهوية 1012345678 ويسكن في الرياض منذ عام 2019 مع أسرته في حي الملز قرب شارع الأمير سلطان\n"
      "الآيبان SA0380000000608010167519 لدى البنك\n"
      "2024-03-25 تاريخ العقد\n"
      "Reference رقم 12 for Salem Al-Otaibi, phone 0501234567\n"
      "Employee Salem Al-Otaibi lives in الرياض\n"
      "Contact 0551234567 salem@example.com\n"
      "Salem Al-Otaibi 0551234567 salem@example.com 1098765439\n"
      "Send SA4420000001234567891234 and 0551234567 to Salem Al-Otaibi today\n"
      "للتواصل 0551234567 salem@example.com 1098765439 فقط\n"
      "Card No. رقم البطاقة 4532-0151-1283-0366\n"
      "Mobile الجوال 0569124783\n"
      "Employee ID E55021 هو الرقم الوظيفي للموظفة، وهويتها 1073452862.\n"
      "يرجى من الموظف المذكور أعلاه مراجعة إدارة الموارد البشرية لتحديث بياناته والتواصل على الجوال 0569124783 قبل "
      "نهاية الأسبوع\n"
      "Please ask the employee named above to update the records kept by the office and to write to salem@example.com "
      "before the end of the week";
  // Fifteen distinct values, some of which stand on several lines; 0551234567 is on four. The
  // mapping is expected to have one entry for each value, not one for each place.
  const std::vector<std::pair<std::string, std::string>> entities = {{"سالم بن علي العتيبي", "PERSON"},
                                                                     {"050-123-4567", "PHONE"},
                                                                     {"1012345678", "NATIONAL_ID"},
                                                                     {"الرياض", "LOCATION"},
                                                                     {"SA0380000000608010167519", "IBAN"},
                                                                     {"Salem Al-Otaibi", "PERSON"},
                                                                     {"0501234567", "PHONE"},
                                                                     {"0551234567", "رقم هاتف"},
                                                                     {"salem@example.com", "بريد إلكتروني"},
                                                                     {"1098765439", "هوية وطنية"},
                                                                     {"SA4420000001234567891234", "آيبان"},
                                                                     {"4532-0151-1283-0366", "بطاقة دفع"},
                                                                     {"0569124783", "رقم هاتف"},
                                                                     {"E55021", "رقم وظيفي"},
                                                                     {"1073452862", "هوية وطنية"}};
  Json entity_list = Json::array();
  for (const auto& [text, label] : entities) entity_list.push_back({{"text", text}, {"label", label}});
  // The replacements differ in shape and length between strategies, and so do the line breaks and
  // the mix of directions in the PDF. Each strategy gets a fresh directory, and the trace names it
  // in a failure.
  for (const char* strategy : {"placeholder", "synthetic", "hash"}) {
    SCOPED_TRACE(strategy);
    TempDir dir;
    Json masked = zorvin_call(dir, "masking_apply",
                              {{"pages", Json::array({{{"page_number", 1}, {"text", source}}})},
                               {"entities", entity_list},
                               {"strategy", strategy}});
    ASSERT_EQ(masked["mapping"].size(), entities.size());
    // No source path is given, so the PDF can come from nothing but the masked data.
    auto pdf = build_binary_export("pdf", masked, std::nullopt);
    ASSERT_TRUE(pdf.has_value());
    const fs::path file = dir.write("masked.pdf", decoded_content(*pdf));
    auto pages = pdf::extract_pdf(file);
    ASSERT_TRUE(pages.has_value()) << pages.error().log_text();
    std::string text;
    // The newline keeps the last word of one page apart from the first word of the next; folding
    // then turns it into a single blank.
    for (const auto& page : *pages) text += page.text + "\n";
    // Checked before demasking, so that a failure here points to the PDF layout or its extraction
    // and not to the mapping.
    EXPECT_EQ(folded(text), folded(masked["masked_pages"][0]["text"].get<std::string>()));
    // Demasking gets the text read from the PDF, not the masked text itself, so a replacement that
    // came back torn or reordered would stay unresolved and show up in the last comparison.
    Json demasked = zorvin_call(dir, "masking_demask", {{"masked_text", text}, {"mapping", masked["mapping"]}});
    EXPECT_EQ(folded(demasked["demasked_text"].get<std::string>()), folded(source));
  }
}

}  // namespace

#endif
