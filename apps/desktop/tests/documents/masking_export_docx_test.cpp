// The masked DOCX, rebuilt and in place, read back with unzip.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "masking_export_internal.h"
#include "masking_export_rules.h"
#include "masking_export_test_util.h"
#include "regex/engine.h"
#include "support/log_capture.h"

namespace {

using namespace orvek::documents::masking_export;
using namespace orvek::documents::masking_export::testing;

// Captures warnings of the process logger for one test.
class LogCapture : public orvek::desktop::testkit::LogCapture {
 public:
  // The pattern puts the level before the message, so a captured line starts with a word such as
  // "warning", and the failure test searches for that prefix. The threshold is info, not warning:
  // a test that expects an empty log also rules out info lines.
  LogCapture() : orvek::desktop::testkit::LogCapture("%l %v", spdlog::level::info) {}
};

// One exported DOCX taken apart. A failed export gives a value-initialised object with an empty
// mode, so a caller's comparison with "inplace" or "rebuild" then fails as well.
struct Exported {
  std::string mode;
  std::map<std::string, std::string> parts;
  std::string names;  // unzip's listing, in archive order
  // The long listing of unzip -Z, one row per entry with its permissions and compression method.
  // Tests look here for "-rw-r--r--", "defN" and "stor", which the unpacked bytes cannot show.
  std::string details;
};

// Exports without a rule scan, so what is replaced here comes from the mapping and from the
// exporter's own handling of properties and authors. The payload is decoded into a temporary file
// because unzip needs a path. The result holds only strings, so nothing in it depends on that
// directory once the function returns.
Exported export_docx(const Json& data, const std::optional<fs::path>& source) {
  auto payload = build_binary_export("docx", data, source);
  EXPECT_TRUE(payload.has_value());
  // The check above is an EXPECT because gtest's ASSERT macros return without a value and so
  // cannot stand in a function that returns one. This early return keeps the code below from
  // reading a payload that is not there.
  if (!payload) return {};
  EXPECT_EQ((*payload)["mime_type"], kDocxMime);
  TempDir dir;
  fs::path file = dir.write("out.docx", decoded_content(*payload));
  return {(*payload)["mode"], unzip_all(file), run("unzip -Z1 " + shell_quote(file.string())),
          run("unzip -Z " + shell_quote(file.string()))};
}

// Builds the masking answer that the exporter takes. The mapping keeps the order of the pairs,
// which lets a test put a short original before a longer one that contains it. The masked text
// matters when the export falls back to a rebuild: it then becomes the body of the new document.
Json masking_data(std::vector<std::pair<std::string, std::string>> pairs, std::string masked_text = "masked") {
  // Starting from an explicit array matters when there are no pairs: a default Json would stay
  // null, and the exporter would get null where a mapping list belongs.
  Json mapping = Json::array();
  for (auto& [o, r] : pairs) mapping.push_back({{"label", "PERSON"}, {"original", o}, {"replacement", r}});
  return {{"masked_text", masked_text}, {"mapping", mapping}, {"report", Json::object()}};
}

// The content goes in as raw XML, without escaping. Callers depend on that to pass entities,
// CDATA, tables or deliberately broken markup, so plain text with & or < has to be escaped by the
// caller.
std::string paragraph(std::string_view runs) { return "<w:p>" + std::string(runs) + "</w:p>"; }
// Raw as well, so a test can place "&#x633;" or a byte that is not UTF-8 inside the run. The
// xml:space attribute keeps spaces at the edges, as in " came", part of the text when a word is
// split between runs.
std::string run_of(std::string_view text) {
  return "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}

// Pins the rebuilt package byte for byte. The source is a PDF path, so there is no DOCX to edit
// and the export builds a new one from the masked pages.
TEST(MaskedDocxRebuild, ThreePartsInOrderWithExactPackageParts) {
  // Three pages cover escaping, an empty page and line ends. Lines split at \n only: "x\r\ny\n"
  // gives the three paragraphs "x\r", "y" and an empty one. A page with no text still gives one
  // empty paragraph, and a page-break paragraph stands between pages, so three pages have two
  // breaks.
  Json data = {{"masked_pages", {{{"text", "a & <b> \"q\" 'x'"}}, {{"text", ""}}, {{"text", "x\r\ny\n"}}}}};
  auto out = export_docx(data, fs::path("/tmp/source.pdf"));
  EXPECT_EQ(out.mode, "rebuild");
  EXPECT_EQ(out.names, "[Content_Types].xml\n_rels/.rels\nword/document.xml\n");
  // The byte counts pin the two fixed parts without repeating their text. An intended change to
  // either part has to change its number here.
  EXPECT_EQ(out.parts["[Content_Types].xml"].size(), 440u);
  EXPECT_EQ(out.parts["_rels/.rels"].size(), 302u);
  EXPECT_TRUE(out.parts["_rels/.rels"].ends_with("</Relationships>"));
  EXPECT_EQ(out.parts["word/document.xml"],
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n<w:body>"
            "<w:p><w:r><w:t xml:space=\"preserve\">a &amp; &lt;b&gt; &quot;q&quot; &apos;x&apos;</w:t></w:r></w:p>"
            "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"
            "<w:p><w:r><w:t xml:space=\"preserve\"></w:t></w:r></w:p>"
            "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"
            "<w:p><w:r><w:t xml:space=\"preserve\">x\r</w:t></w:r></w:p>"
            "<w:p><w:r><w:t xml:space=\"preserve\">y</w:t></w:r></w:p>"
            "<w:p><w:r><w:t xml:space=\"preserve\"></w:t></w:r></w:p>"
            "</w:body></w:document>");
  // Deflated regular files with permissions 644.
  size_t rows = 0;
  // Walks the listing by its permission column, one hit per entry. The 60 characters taken from
  // each hit reach past the method column of that row but end before the method of the next, so
  // one entry's "defN" cannot stand in for another's.
  for (size_t at = out.details.find("-rw-r--r--"); at != std::string::npos;
       at = out.details.find("-rw-r--r--", at + 1)) {
    ++rows;
    EXPECT_NE(out.details.substr(at, 60).find("defN"), std::string::npos) << out.details;
  }
  // Without this count the loop would pass when no row has the expected permissions, since its
  // body would not run at all.
  EXPECT_EQ(rows, 3u) << out.details;

  // With neither pages nor masked text the body has no paragraph, unlike the empty page above,
  // which gives one.
  auto empty = export_docx(Json::object(), std::nullopt);
  EXPECT_TRUE(empty.parts["word/document.xml"].ends_with("\n<w:body></w:body></w:document>"));
}

// The words of the first line of a PDF's first page holding `word`, as
// pdftotext places them: text and left edge, left to right.
std::vector<std::pair<std::string, double>> line_words(const std::string& bbox_html, const std::string& word) {
  // Every word is collected before any is chosen, because the line's height is known only once the
  // wanted word is found, and words left or right of it may come earlier in the output.
  std::vector<std::tuple<double, double, std::string>> words;  // y, x, text
  for (size_t at = bbox_html.find("<word "); at != std::string::npos; at = bbox_html.find("<word ", at + 1)) {
    const size_t gt = bbox_html.find('>', at);
    const size_t end = bbox_html.find("</word>", gt);
    // Reads one coordinate of the current word. The key includes the equals sign and the opening
    // quote, so the substring starts at the first digit, and std::stod stops by itself at the
    // closing quote.
    auto number = [&](const char* key) {
      const size_t k = bbox_html.find(key, at);
      return std::stod(bbox_html.substr(k + std::strlen(key)));
    };
    words.emplace_back(number("yMin=\""), number("xMin=\""), bbox_html.substr(gt + 1, end - gt - 1));
  }
  std::vector<std::pair<std::string, double>> line;
  // The first occurrence of the word fixes the height. Words whose top edge lies less than 3 units
  // from it count as the same line, which allows for small differences between fonts or scripts.
  // The break then ignores later occurrences. A word that is not found gives an empty result, so
  // callers check the size before they use front().
  for (const auto& [y, x, text] : words) {
    if (text != word) continue;
    for (const auto& [y2, x2, text2] : words)
      if (std::abs(y2 - y) < 3) line.emplace_back(text2, x2);
    break;
  }
  // Sorting by left edge gives the order on the page, not the reading order. In a right-to-left
  // line the word read last therefore comes first.
  std::sort(line.begin(), line.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return line;
}

// Checks the direction twice: in the generated XML, which needs no outside program, and then as
// LibreOffice and pdftotext place the words. The second half is skipped where LibreOffice is
// missing, so the XML checks have to stay ahead of it.
TEST(MaskedDocxRebuild, RightToLeftParagraphsAreLaidOutAsSuch) {
  // Both marks are needed: w:bidi sets the paragraph's direction and so its starting margin, while
  // w:rtl marks the run itself as right-to-left text. The Latin form below carries neither.
  const std::string rtl = "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:rPr><w:rtl/></w:rPr><w:t xml:space=\"preserve\">";
  const std::string ltr = "<w:p><w:r><w:t xml:space=\"preserve\">";
  const std::string xml = detail::rebuilt_document_xml({{1,
                                                         "الجوال: 0551234567 للتواصل.\n"
                                                         "Phone: 0551234567 here.\n"
                                                         "2024 تقرير\n"
                                                         "« 42 » Report\n"
                                                         "0551234567\n"}});
  // The first character with a strong direction decides; a line without
  // one (a number alone, an empty line) stays as a Latin one.
  EXPECT_NE(xml.find(rtl + "الجوال: 0551234567"), std::string::npos) << xml;
  EXPECT_NE(xml.find(ltr + "Phone: 0551234567 here."), std::string::npos) << xml;
  // Digits and spaces have no strong direction, so "2024" does not settle the line, and the Arabic
  // letter after it does. In the next check the quotation marks and "42" are passed over in the
  // same way until the R of "Report" makes the line left to right.
  EXPECT_NE(xml.find(rtl + "2024 تقرير"), std::string::npos) << xml;
  EXPECT_NE(xml.find(ltr + "« 42 » Report"), std::string::npos) << xml;
  EXPECT_NE(xml.find(ltr + "0551234567</w:t>"), std::string::npos) << xml;
  // This matches the empty paragraph that the newline at the end of the input leaves behind.
  EXPECT_NE(xml.find(ltr + "</w:t>"), std::string::npos) << xml;

  // As a word processor lays it out: the Arabic line from the right
  // margin, its full stop at its left end, its number in order; the Latin
  // line from the left margin.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "LibreOffice is not installed";
  // The two lines carry different numbers here, unlike the text above, so that line_words can find
  // each line by its number without hitting the other.
  Json data = {{"masked_pages",
                {{{"text",
                   "الجوال: 0551234567 للتواصل.\n"
                   "Phone: 0559876543 here."}}}}};
  auto payload = build_binary_export("docx", data, std::nullopt);
  ASSERT_TRUE(payload.has_value());
  TempDir dir;
  const fs::path docx = dir.write("rebuilt.docx", decoded_content(*payload));
  // A profile inside the temporary directory keeps this run apart from the user's own settings and
  // from a LibreOffice that is already open, which could otherwise take over the request.
  run("soffice --headless " + shell_quote("-env:UserInstallation=file://" + (dir.path() / "profile").string()) +
      " --convert-to pdf --outdir " + shell_quote(dir.path().string()) + " " + shell_quote(docx.string()) +
      " >/dev/null 2>&1");
  const std::string bbox = run("pdftotext -bbox " + shell_quote((dir.path() / "rebuilt.pdf").string()) + " -");
  const auto arabic = line_words(bbox, "0551234567");
  // Four words, because the full stop is placed apart from the word it follows. From left to right
  // they are the full stop, the last word, the number and the first word, which is why the number
  // is at index 2.
  ASSERT_EQ(arabic.size(), 4u) << bbox;
  EXPECT_EQ(arabic.front().first, ".") << bbox;
  EXPECT_EQ(arabic[2].first, "0551234567") << bbox;
  const auto latin = line_words(bbox, "0559876543");
  ASSERT_EQ(latin.size(), 3u) << bbox;
  EXPECT_EQ(latin.front().first, "Phone:") << bbox;
  // Both margins: the Arabic line ends further right than the Latin line
  // starts from the left.
  EXPECT_GT(arabic.front().second, latin.front().second + 100) << bbox;
}

// Each row exports a one-part document and compares the whole part, so a changed byte outside a
// match fails too. A match across runs puts the replacement where it starts: "Dr Sal" and "em Ali"
// become "Dr [P-1]" and an empty bold run. Of two overlapping originals the longer wins even if it
// starts later: in "Ali Hassan", "Hassan" with six characters beats "Ali H" with five.
TEST(MaskedDocxInPlace, FindsOriginalsSplitEscapedAndInAttributes) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<std::string, std::string>> pairs;
    // The body as it should read afterwards. In the attribute row r:id and q:embed stay, because
    // both prefixes stand for the relationships namespace and their values tie parts together. The
    // plain w:id="Ali" is replaced, the namespace declaration is left alone, and w:author becomes
    // the fixed word "Author" instead of its mapped placeholder.
    std::string want;
  } cases[] = {
      {"split across runs",
       paragraph(run_of("Dr Sal") + "<w:r><w:rPr><w:b/></w:rPr><w:t>em Ali</w:t></w:r>" + run_of(" came")),
       {{"Salem Ali", "[P-1]"}},
       paragraph(run_of("Dr [P-1]") + "<w:r><w:rPr><w:b/></w:rPr><w:t></w:t></w:r>" + run_of(" came"))},
      {"escaped in the XML",
       paragraph(run_of("Smith &amp; Sons &#x633;&#1604;&#1605;")),
       {{"Smith & Sons", "[ORG-1]"}, {"سلم", "[P-1]"}},
       paragraph(run_of("[ORG-1] [P-1]"))},
      {"replacement escaped",
       paragraph(run_of("call Ali")),
       {{"Ali", "<A&B>"}},
       paragraph(run_of("call &lt;A&amp;B&gt;"))},
      {"one pass: no match inside a placeholder",
       paragraph(run_of("Salem Ali and Ali")),
       {{"Ali", "[A]"}, {"Salem Ali", "[NAME Ali]"}},
       paragraph(run_of("[NAME Ali] and [A]"))},
      {"longest first wins an overlap",
       paragraph(run_of("Ali Hassan")),
       {{"Ali H", "[X]"}, {"Hassan", "[Y]"}},
       paragraph(run_of("Ali [Y]"))},
      {"untouched bytes keep their form",
       paragraph(run_of("&#65;li &amp; Omar")),
       {{"Omar", "[O]"}},
       paragraph(run_of("&#65;li &amp; [O]"))},
      {"every attribute value but the package's references",
       "<w:ins w:id=\"Ali\" w:author=\"Ali Omar\"><w:hyperlink r:id=\"Ali\" w:tooltip=\"Ali\" w:anchor=\"Ali\" "
       "xmlns:q=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" q:embed=\"Ali\" "
       "xmlns:a=\"Ali\">" +
           paragraph(run_of("x")) + "</w:hyperlink></w:ins>",
       {{"Ali Omar", "[P]"}, {"Ali", "[A]"}},
       "<w:ins w:id=\"[A]\" w:author=\"Author\"><w:hyperlink r:id=\"Ali\" w:tooltip=\"[A]\" w:anchor=\"[A]\" "
       "xmlns:q=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" q:embed=\"Ali\" "
       "xmlns:a=\"Ali\">" +
           paragraph(run_of("x")) + "</w:hyperlink></w:ins>"},
      {"CDATA becomes escaped text",
       paragraph("<w:r><w:t><![CDATA[Ali <x>]]></w:t></w:r>"),
       {{"Ali", "[A]"}},
       paragraph("<w:r><w:t>[A] &lt;x&gt;</w:t></w:r>")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A fresh package per row, so a row depends only on its own body and pairs.
    fs::path src = dir.write("in.docx", make_docx({{"word/document.xml", document_xml(c.body)}}));
    auto out = export_docx(masking_data(c.pairs), src);
    EXPECT_EQ(out.mode, "inplace") << c.what;
    EXPECT_EQ(out.parts["word/document.xml"], document_xml(c.want)) << c.what;
  }
}

TEST(MaskedDocxInPlace, CoversEveryTextPartAndEmptiesProperties) {
  // Elements are told apart by namespace, not by prefix. The subject under the prefix d is emptied
  // because d is bound to the Dublin Core address, while x:title keeps its text because x is bound
  // to something else. Repeated titles are both emptied, an element that is already empty keeps
  // its short form, and the revision number stays.
  const std::string core =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
      R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator></dc:creator><dc:title>Salem Ali file</dc:title>)"
      R"(<cp:keywords/><dc:title lang="ar">سالم</dc:title><cp:lastModifiedBy>Omar</cp:lastModifiedBy>)"
      R"(<d:subject xmlns:d="http://purl.org/dc/elements/1.1/">Omar's file</d:subject><x:title xmlns:x="urn:x">kept</x:title>)"
      R"(<cp:revision>3</cp:revision></cp:coreProperties>)";
  // The initials "SA" are also in the mapping, yet the attribute is expected to end up empty
  // instead of holding [I-1]. Author and initials attributes get fixed neutral values, and the
  // mapping applies to the comment's text.
  const std::string comments = R"(<w:comments xmlns:w="w"><w:comment w:id="0" w:author="Salem Ali" w:initials="SA">)" +
                               paragraph(run_of("ask Salem Ali")) + "</w:comment></w:comments>";
  std::map<std::string, std::string> parts = {
      {"word/document.xml", document_xml(paragraph(run_of("سالم بن علي visited")) + "<w:tbl><w:tr><w:tc>" +
                                         paragraph(run_of("Salem Ali")) + "</w:tc></w:tr></w:tbl>")},
      {"word/comments.xml", comments},
      {"word/header1.xml", "<w:hdr xmlns:w=\"w\">" + paragraph(run_of("Salem Ali")) + "</w:hdr>"},
      {"word/footer2.xml", "<w:ftr xmlns:w=\"w\">" + paragraph(run_of("سالم بن علي")) + "</w:ftr>"},
      {"word/footnotes.xml", "<w:footnotes xmlns:w=\"w\">" + paragraph(run_of("SA")) + "</w:footnotes>"},
      {"word/styles.xml", "<w:styles xmlns:w=\"w\"><w:style w:name=\"Salem Ali\"/></w:styles>"},
      {"docProps/core.xml", core}};
  TempDir dir;
  // The upper-case extension is deliberate: the in-place path has to accept it as well.
  fs::path src = dir.write("in.DOCX", make_docx(parts));
  auto out =
      export_docx(masking_data({{"Salem Ali", "[PERSON-1]"}, {"سالم بن علي", "[PERSON-2]"}, {"SA", "[I-1]"}}), src);
  ASSERT_EQ(out.mode, "inplace");
  // The footnotes are left out of this loop because they hold only "SA", whose placeholder is not
  // a [PERSON-...] one. They have their own check below.
  for (const char* name : {"word/document.xml", "word/comments.xml", "word/header1.xml", "word/footer2.xml"}) {
    EXPECT_EQ(out.parts[name].find("Salem Ali"), std::string::npos) << name;
    EXPECT_EQ(out.parts[name].find("سالم بن علي"), std::string::npos) << name;
    EXPECT_NE(out.parts[name].find("[PERSON-"), std::string::npos) << name;
  }
  EXPECT_NE(out.parts["word/document.xml"].find("[PERSON-2] visited"), std::string::npos);
  EXPECT_NE(out.parts["word/comments.xml"].find(R"(w:author="Author" w:initials="")"), std::string::npos);
  EXPECT_NE(out.parts["word/footnotes.xml"].find(">[I-1]<"), std::string::npos);
  // Styles hold no body text, so this shows that the mapping also reaches attribute values in such
  // a part, and that the rest of the part keeps its bytes.
  EXPECT_EQ(out.parts["word/styles.xml"], "<w:styles xmlns:w=\"w\"><w:style w:name=\"[PERSON-1]\"/></w:styles>");
  EXPECT_EQ(
      out.parts["docProps/core.xml"],
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
      R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:creator></dc:creator><dc:title></dc:title>)"
      R"(<cp:keywords/><dc:title lang="ar"></dc:title><cp:lastModifiedBy></cp:lastModifiedBy>)"
      R"(<d:subject xmlns:d="http://purl.org/dc/elements/1.1/"></d:subject><x:title xmlns:x="urn:x">kept</x:title>)"
      R"(<cp:revision>3</cp:revision></cp:coreProperties>)");
  // Every entry is written again, in archive order, deflated.
  EXPECT_EQ(out.parts.size(), parts.size() + 2);
  // "stor" is what unzip prints for an entry kept without compression. The size check above adds 2
  // for the entries that make_docx puts in by itself.
  EXPECT_EQ(out.details.find(" stor "), std::string::npos) << out.details;
}

// With nothing to replace the document part has to come back byte for byte, but the author in the
// properties still goes. The prefix dc is not bound to a namespace in this core part, and the
// creator is emptied all the same.
TEST(MaskedDocxInPlace, AnEmptyMappingStillCopiesAndEmptiesProperties) {
  const std::string body = document_xml(paragraph(run_of("Salem")));
  TempDir dir;
  fs::path src = dir.write("in.docx", make_docx({{"word/document.xml", body},
                                                 {"docProps/core.xml", "<cp:c><dc:creator>Me</dc:creator></cp:c>"}}));
  auto out = export_docx(masking_data({}), src);
  EXPECT_EQ(out.mode, "inplace");
  EXPECT_EQ(out.parts["word/document.xml"], body);
  EXPECT_EQ(out.parts["docProps/core.xml"], "<cp:c><dc:creator></dc:creator></cp:c>");
}

// A source that cannot be edited in place must not fail the export: it logs the reason, reports
// cause and part in the answer, and builds a new document from the masked text. The end of the
// test then calls the in-place step directly, with small limits, to pin the exact boundaries.
TEST(MaskedDocxInPlace, FailuresLogAndRebuild) {
  TempDir dir;
  // Only the package around the body is good. The body goes in unescaped and may be broken, as in
  // the rows with a stray byte or an unbalanced tag.
  auto good = [](std::string body) { return make_docx({{"word/document.xml", document_xml(body)}}); };
  std::map<std::string, std::string> many;
  // The bound is inclusive, so this makes 10,001 names, f/0 to f/10000, before make_docx adds its
  // own two. The entries are empty, so the refusal can come only from their number and not from
  // their size.
  for (int i = 0; i <= 10'000; ++i) many["f/" + std::to_string(i)] = "";
  constexpr const char* kBody = "word/document.xml";
  // The error is the start of the logged reason, while cause and part are what the caller gets in
  // the answer. A null part means the failure concerns the file or package as a whole, and it is
  // compared as a JSON null.
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file at all
    const char* error;
    const char* cause;
    const char* part;  // null: none named
  } cases[] = {
      {"missing file", "", "No such file or directory", "other", nullptr},
      {"not a ZIP", "plain text", "not a valid DOCX/ZIP", "other", nullptr},
      {"too many entries", make_docx(many), "DOCX has too many ZIP entries", "too_large", nullptr},
      {"entry above 50 MiB", make_docx({{"word/media/big.bin", std::string(50 * 1024 * 1024 + 1, '\0')}}),
       "DOCX ZIP entry exceeds size limit", "too_large", nullptr},
      {"text part not UTF-8", good(paragraph(run_of("Salem \xff"))), "text part is not UTF-8: word/document.xml",
       "unreadable_part", kBody},
      {"text part in UTF-16", make_docx({{"word/document.xml", std::string("<\0w\0:\0t\0>\0S\0a\0l\0e\0m\0", 20)}}),
       "text part is not UTF-8: word/document.xml", "unreadable_part", kBody},
      {"document type declaration",
       make_docx({{"word/document.xml", "<!DOCTYPE x [<!ENTITY e \"Salem\">]><w:document>&e;</w:document>"}}),
       "malformed XML: document type declarations are not read in word/document.xml", "unreadable_part", kBody},
      {"unbalanced XML", good("<w:p><w:r><w:t>Salem</w:r></w:p>"),
       "malformed XML: unbalanced end tag in word/document.xml", "unreadable_part", kBody},
      // Text import reads that the search reads otherwise: a value it cannot
      // map back to the XML.
      {"text under an element inside a text element", good(paragraph("<w:r><w:t>Sa<w:b>l</w:b>em</w:t></w:r>")),
       "an original remains in word/document.xml as import reads it", "visible_text_unmapped", kBody},
  };
  for (const auto& c : cases) {
    // The rows share one path, so the file of the row before is removed first. A row with empty
    // bytes then really has no file to open.
    fs::path src = dir.path() / "case.docx";
    fs::remove(src);
    if (!c.bytes.empty()) dir.write("case.docx", c.bytes);
    // A new capture for each row, so that a warning from an earlier row cannot satisfy this row's
    // check.
    LogCapture log;
    // The export runs twice per row: here for the "rebuild" field, which Exported does not carry,
    // and below through export_docx for the unpacked parts.
    auto payload = build_binary_export("docx", masking_data({{"Salem", "[P]"}}, "masked [P]"), src);
    ASSERT_TRUE(payload.has_value()) << c.what;
    EXPECT_EQ((*payload)["rebuild"],
              Json({{"cause", c.cause}, {"part", c.part == nullptr ? Json(nullptr) : Json(c.part)}}))
        << c.what;
    auto out = export_docx(masking_data({{"Salem", "[P]"}}, "masked [P]"), src);
    EXPECT_EQ(out.mode, "rebuild") << c.what;
    EXPECT_NE(out.parts["word/document.xml"].find("masked [P]"), std::string::npos) << c.what;
    // The text is matched up to the end of the expected reason only, so the logged message may go
    // on after it.
    EXPECT_NE(log.text().find(std::string("warning DOCX inplace failed; rebuilding error=") + c.error),
              std::string::npos)
        << c.what << ": " << log.text();
  }
  // At the limits the copy is made; one past them it is refused.
  const auto at_limit =
      make_docx({{"word/document.xml", document_xml(paragraph(run_of("Salem")))}, {"a.bin", std::string(2000, 'b')}});
  // Two parts given here plus the two that make_docx adds. The largest entry is a.bin with exactly
  // 2000 bytes, so {4, 2000} is the tightest pair of limits that still lets the file through.
  fs::path src = dir.write("edge.docx", at_limit);  // 4 entries
  const std::vector<detail::ReplacementPair> pairs = {{"Salem", "[P]"}};
  EXPECT_TRUE(detail::redact_docx_inplace(src, pairs, {4, 2000}).has_value());
  // Only one limit is lowered at a time, by one, so the message shows which check refused the
  // file. Four entries against a limit of three fail on the count, and 2000 bytes against 1999
  // fail on the size.
  EXPECT_EQ(detail::redact_docx_inplace(src, pairs, {3, 2000}).error().message, "DOCX has too many ZIP entries");
  EXPECT_TRUE(detail::redact_docx_inplace(src, pairs, {4, 2000}).has_value());
  EXPECT_EQ(detail::redact_docx_inplace(src, pairs, {4, 1999}).error().message, "DOCX ZIP entry exceeds size limit");
  // All entries together, as recorded, within the bound or over it.
  uint64_t total = 0;
  // The sum of the unpacked sizes is taken from the file itself, so the bound stays exact if
  // make_docx changes what it adds.
  for (const auto& [name, bytes] : unzip_all(src)) total += bytes.size();
  EXPECT_TRUE(detail::redact_docx_inplace(src, pairs, {4, 2000, total}).has_value());
  const auto over = detail::redact_docx_inplace(src, pairs, {4, 2000, total - 1});
  // The message is fixed text: it names 512 MiB although the bound passed here is the far smaller
  // total less one.
  EXPECT_EQ(over.error().message, "DOCX entries exceed 512 MiB uncompressed");
  EXPECT_EQ(over.error().cause, detail::RebuildCause::TooLarge);
}

// The same valid package is written under each name, so the name alone decides. The last extension
// counts, in any case: "d.docx.txt" is rebuilt, and so is "docx", which has no extension at all. A
// source of another type is no failure, hence the empty log.
TEST(MaskedDocxInPlace, OnlyDocxSourcesAreEditedAndOthersRebuildQuietly) {
  TempDir dir;
  const std::string docx = make_docx({{"word/document.xml", document_xml(paragraph(run_of("Salem")))}});
  for (auto [name, mode] : {std::pair{"a.docx", "inplace"},
                            {"b.Docx", "inplace"},
                            {"c.pdf", "rebuild"},
                            {"d.docx.txt", "rebuild"},
                            {"docx", "rebuild"}}) {
    fs::path src = dir.write(name, docx);
    LogCapture log;
    EXPECT_EQ(export_docx(masking_data({{"Salem", "[P]"}}), src).mode, mode) << name;
    EXPECT_EQ(log.text(), "") << name;
  }
}

}  // namespace

// ---- every place a DOCX can carry a value, read back with Python's zipfile

namespace carriers {

// Namespace declarations handed to part() as root attributes. They have to be there for the
// prefixes used in the bodies, since the exporter tells some attributes and elements apart by the
// address behind the prefix.
constexpr const char* kW = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
constexpr const char* kW14 = R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml")";
constexpr const char* kR = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// Joins its pieces without escaping, so attributes and body have to be valid XML already. Tests
// also build expected parts with it, which keeps the declaration and the root tag the same on both
// sides of a byte comparison.
std::string part(std::string_view root, std::string_view attrs, std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<" + std::string(root) + " " +
         std::string(attrs) + ">" + std::string(body) + "</" + std::string(root) + ">";
}

// The three fixed relationships take rId1 to rId3, so an extra one needs another id. The hyperlink
// rows use rId9, the id that the link in the attributes row refers to.
std::string rels(std::string_view extra) {
  return part(
      "Relationships", R"(xmlns="http://schemas.openxmlformats.org/package/2006/relationships")",
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>)"
      R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>)" +
          std::string(extra));
}

// The text stands inside a tracked insertion, next to a PAGE field and revision ids made of
// digits. The insertion's author is among the attributes the export neutralises, so this part is
// not one of those the test expects back byte for byte.
std::string header(std::string_view text) {
  return part(
      "w:hdr", std::string(kW) + " " + kW14,
      R"(<w:p w14:paraId="1A2B3C4D" w14:textId="77777777" w:rsidR="00A1B2C3" w:rsidRDefault="00A1B2C3">)"
      R"(<w:pPr><w:pStyle w:val="Header"/></w:pPr><w:ins w:id="1" w:author="x" w:date="2024-01-15T10:00:00Z">)"
      R"(<w:r><w:t xml:space="preserve">)" +
          std::string(text) +
          R"(</w:t></w:r></w:ins><w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
          R"(<w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)");
}

// Extra settings go between the fixed ones and the document ids, so a row can add document
// variables and leave the ids and the GUID in place around them.
std::string settings(std::string_view extra) {
  return part(
      "w:settings",
      std::string(kW) + " " + kW14 + R"( xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml")",
      R"(<w:zoom w:percent="100"/><w:defaultTabStop w:val="720"/>)"
      R"(<w:compat><w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat>)"
      R"(<w:rsids><w:rsidRoot w:val="00D41F5B"/><w:rsid w:val="ABCD1234"/><w:rsid w:val="00A1B2C3"/></w:rsids>)"
      R"(<w:themeFontLang w:val="en-US" w:bidi="ar-SA"/><w:decimalSymbol w:val="."/><w:listSeparator w:val=","/>)" +
          std::string(extra) +
          R"(<w14:docId w14:val="6A1B2C3D"/><w15:docId w15:val="{8F3A2B1C-4D5E-4F60-9A7B-1C2D3E4F5A6B}"/>)");
}

// The base package passes three empty strings. The row that fills them uses a company and a
// manager that are not in the mapping, so their removal cannot come from replacing known
// originals.
std::string app(std::string_view company, std::string_view manager, std::string_view title) {
  return part("Properties",
              R"(xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" )"
              R"(xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes")",
              R"(<Template>Normal.dotm</Template><TotalTime>5</TotalTime><Pages>1</Pages>)"
              R"(<Application>LibreOffice/7.3.7.2$Linux_X86_64 LibreOffice_project/30$Build-2</Application>)"
              R"(<TitlesOfParts><vt:vector size="1" baseType="lpstr"><vt:lpstr>)" +
                  std::string(title) + "</vt:lpstr></vt:vector></TitlesOfParts><Company>" + std::string(company) +
                  "</Company><Manager>" + std::string(manager) + "</Manager><AppVersion>16.0000</AppVersion>");
}

// A package laid out as word processors write it: ids, GUIDs, dates, schema
// addresses and font data that no rule may take for personal data.
std::map<std::string, std::string> base_package(std::string body) {
  // Keyed by entry name, so a test row replaces a part by using its name and adds one by using a
  // new name. The image is built with an explicit length of 16 because its bytes contain zeros:
  // taken as a C string it would end after eight.
  return {
      {"word/document.xml", part("w:document", std::string(kW) + " " + kR, "<w:body>" + body + "</w:body>")},
      {"word/_rels/document.xml.rels", rels("")},
      {"word/styles.xml",
       part("w:styles", kW,
            R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>)"
            R"(<w:rsid w:val="00D41F5B"/></w:style>)")},
      {"word/settings.xml", settings("")},
      {"word/header1.xml", header("Page ")},
      {"word/fontTable.xml",
       part(
           "w:fonts", kW,
           R"(<w:font w:name="Calibri"><w:panose1 w:val="020F0502020204030204"/><w:charset w:val="00"/>)"
           R"(<w:sig w:usb0="E4002EFF" w:usb1="C000247B" w:usb2="00000009" w:usb3="00000000" w:csb0="000001FF" w:csb1="00000000"/>)"
           R"(</w:font><w:font w:name="Times New Roman"><w:panose1 w:val="02020603050405020304"/></w:font>)")},
      {"docProps/core.xml",
       part(
           "cp:coreProperties",
           R"(xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
           R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" )"
           R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")",
           R"(<dc:creator>Salem Ali</dc:creator><cp:lastModifiedBy>Salem Ali</cp:lastModifiedBy><cp:revision>2</cp:revision>)"
           R"(<dcterms:created xsi:type="dcterms:W3CDTF">2024-01-15T10:00:00Z</dcterms:created>)"
           R"(<dcterms:modified xsi:type="dcterms:W3CDTF">2024-01-15T10:05:31.5+03:00</dcterms:modified>)")},
      {"docProps/app.xml", app("", "", "")},
      {"customXml/item1.xml", part("b:Sources",
                                   R"(SelectedStyle="\APASixthEditionOfficeOnline.xsl" StyleName="APA" Version="6" )"
                                   R"(xmlns:b="http://schemas.openxmlformats.org/officeDocument/2006/bibliography")",
                                   "")},
      {"customXml/itemProps1.xml",
       part(
           "ds:datastoreItem",
           R"(ds:itemID="{5A1B7C2D-3E4F-4A5B-8C6D-7E8F9A0B1C2D}" )"
           R"(xmlns:ds="http://schemas.openxmlformats.org/officeDocument/2006/customXml")",
           R"(<ds:schemaRefs><ds:schemaRef ds:uri="http://schemas.openxmlformats.org/officeDocument/2006/bibliography"/></ds:schemaRefs>)")},
      {"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
  };
}

// The name is split on purpose: "Salem " ends the bold run and "Ali" begins the next one, so no
// single text element holds the whole original. The address stands in a table cell to cover text
// outside plain paragraphs.
const std::string kBody =
    R"(<w:p w:rsidR="00A1B2C3"><w:pPr><w:bidi/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Patient Salem </w:t></w:r>)"
    R"(<w:r><w:t>Ali, phone 0501234567</w:t></w:r></w:p>)"
    R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>salem.ali@example.com</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)";
// The placeholder goes into the run where the name starts and takes the space inside the name with
// it. "Patient Salem " becomes "Patient [PERSON-1]", and the next run begins at the comma. Run
// properties and the empty-looking layout markup stay as they were.
const std::string kMaskedBody =
    R"(<w:p w:rsidR="00A1B2C3"><w:pPr><w:bidi/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Patient [PERSON-1]</w:t></w:r>)"
    R"(<w:r><w:t>, phone [PHONE-1]</w:t></w:r></w:p>)"
    R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>[EMAIL-1]</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)";

// Only these three originals count as known to the reviewer. Other values in the rows have to go
// through the rule scan or through the neutral values for authors and properties.
Json mapping_data() {
  return {{"masked_text", "Patient [PERSON-1], phone [PHONE-1] [EMAIL-1]"},
          {"report", Json::object()},
          {"mapping",
           {{{"label", "PERSON"}, {"original", "Salem Ali"}, {"replacement", "[PERSON-1]"}},
            {{"label", "PHONE"}, {"original", "0501234567"}, {"replacement", "[PHONE-1]"}},
            {{"label", "EMAIL"}, {"original", "salem.ali@example.com"}, {"replacement", "[EMAIL-1]"}}}}};
}

}  // namespace carriers

// Long only by its table: one row per carrier, each exported and read back entry by entry.
TEST(MaskedDocxInPlace, NoOriginalStaysInAnyEntryWhateverCarriesIt) {
  using namespace carriers;
  // This sets the level for all registered loggers, not just for the capture made in each row.
  spdlog::set_level(spdlog::level::warn);
  const BuiltinRules builtin;
  // Passed to each export below as the fourth argument, which export_docx leaves out. It is what
  // finds values that the mapping does not contain, such as a phone number inside a field code.
  const RuleScan rules = builtin.scan();

  // A row changes only the parts it names, on top of a package that already carries the three
  // mapped originals in its body. Rows without extra originals test the mapping in a new place.
  // Rows with them test rule findings, dropped tracked deletions, neutral property values or
  // entries that are left out because of their names.
  struct Case {
    const char* what;
    std::map<std::string, std::string> parts;                     // added to, or in place of, the base package's
    std::vector<std::string> extra;                               // originals outside the mapping that must go too
    // These pin the exact result where absence alone says too little. The number after "tel:" is
    // replaced together with its plus sign, "Mobile_" stays in front of its placeholder, and
    // "Arial" beside a replaced tag is untouched. In the tracked-changes row the deletion and the
    // move source vanish whole, while the insertion keeps its text and date.
    std::vector<std::pair<std::string, std::string>> holds = {};  // an entry, and text it holds afterwards
  } cases[] = {
      {"body values only", {}, {}},
      {
          "attributes",
          {{"word/document.xml",
            part(
                "w:document", std::string(kW) + " " + kR,
                "<w:body>" + kBody +
                    R"(<w:p><w:hyperlink r:id="rId9" w:tooltip="mail Salem Ali" w:anchor="0501234567"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>)"
                    R"(<w:sdt><w:sdtPr><w:alias w:val="Salem Ali"/><w:tag w:val="salem.ali@example.com"/></w:sdtPr></w:sdt>)"
                    R"(<w:p><w:r><w:fldChar w:fldCharType="begin"><w:ffData><w:name w:val="Salem Ali"/>)"
                    R"(<w:textInput><w:default w:val="0501234567"/></w:textInput></w:ffData></w:fldChar></w:r></w:p></w:body>)")}},
          {},
      },
      {
          "rels target",
          {{"word/_rels/document.xml.rels",
            rels(
                R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" )"
                R"(Target="mailto:salem.ali@example.com?subject=Salem%20Ali" TargetMode="External"/>)")}},
          {},
      },
      {
          "app.xml",
          {{"docProps/app.xml", app("Khalid Trading", "Omar Khalid", "Report on Salem Ali")}},
          {"Khalid Trading", "Omar Khalid"},
      },
      {
          "custom.xml",
          {{"docProps/custom.xml",
            part(
                "Properties",
                R"(xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" )"
                R"(xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes")",
                R"(<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="2" name="Client Salem Ali"><vt:lpwstr>Omar Khalid</vt:lpwstr></property>)"
                R"(<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="3" name="File"><vt:i4>1098765432</vt:i4></property>)"
                R"(<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="4" name="Born"><vt:filetime>1985-03-02T00:00:00Z</vt:filetime></property>)"
                R"(<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="5" name="Vip"><vt:bool>true</vt:bool></property>)")}},
          {"Omar Khalid", "1098765432", "1985-03-02"},
      },
      {
          "people.xml",
          {{"word/people.xml",
            part(
                "w15:people", R"(xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml")",
                R"(<w15:person w15:author="Salem Ali"><w15:presenceInfo w15:providerId="AD" w15:userId="salem.ali@example.com"/></w15:person>)")}},
          {},
      },
      {
          "docVar",
          {{"word/settings.xml",
            settings(R"(<w:docVars><w:docVar w:name="client" w:val="Salem Ali, 0501234567"/></w:docVars>)")}},
          {},
      },
      {
          "customXml",
          {{"customXml/item2.xml", "<client><name>Salem Ali</name><mail>salem.ali@example.com</mail></client>"}},
          {},
      },
      {
          "glossary",
          {{"word/glossary/document.xml",
            part("w:glossaryDocument", kW,
                 "<w:docParts><w:docPart><w:docPartBody><w:p><w:r><w:t>Salem Ali</w:t></w:r></w:p>"
                 "</w:docPartBody></w:docPart></w:docParts>")}},
          {},
      },
      // Values the review never saw, where import does not read: each
      // replaced where it stands, by its category's placeholder.
      {"rule findings in field codes and alt text",
       {{"word/document.xml",
         part(
             "w:document", std::string(kW) + " " + kR,
             "<w:body>" + kBody +
                 R"(<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> HYPERLINK "tel:+966551234567" </w:instrText></w:r>)"
                 R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>call</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)"
                 R"(<w:p><w:fldSimple w:instr=" HYPERLINK &quot;mailto:omar.k@example.org&quot; "><w:r><w:t>mail</w:t></w:r></w:fldSimple></w:p>)"
                 R"(<w:p><w:r><w:instrText> MERGEFIELD Mobile_0559876543 </w:instrText></w:r></w:p>)"
                 R"(<w:p><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing">)"
                 R"(<wp:docPr id="1" name="Picture 1" descr="owner's mobile 0557654321" title="ID 1221663055"/></wp:inline></w:drawing></w:r></w:p></w:body>)")}},
       {"966551234567", "omar.k@example.org", "0559876543", "0557654321", "1221663055"},
       {{"word/document.xml", R"( HYPERLINK "tel:[رقم هاتف]" )"},
        {"word/document.xml", R"(w:instr=" HYPERLINK &quot;mailto:[بريد إلكتروني]&quot; ")"},
        {"word/document.xml", "MERGEFIELD Mobile_[رقم هاتف]"},
        {"word/document.xml", R"(descr="owner's mobile [رقم هاتف]" title="ID [هوية وطنية]")"}}},
      {"one rule finding in many attributes, and values beside it",
       {{"word/document.xml",
         part("w:document", std::string(kW) + " " + kR,
              "<w:body>" + kBody +
                  R"(<w:sdt><w:sdtPr><w:tag w:val="0559876543"/><w:alias w:val="Arial"/></w:sdtPr></w:sdt>)"
                  R"(<w:p><w:r><w:rPr><w:rFonts w:cs="Arial"/><w:lang w:bidi="ar-SA"/></w:rPr><w:t>x</w:t></w:r></w:p>)"
                  R"(<w:sdt><w:sdtPr><w:tag w:val="0559876543"/></w:sdtPr></w:sdt>)"
                  R"(<w:sdt><w:sdtPr><w:tag w:val="0559876543"/></w:sdtPr></w:sdt></w:body>)")}},
       {"0559876543"},
       {{"word/document.xml", R"(<w:tag w:val="[رقم هاتف]"/><w:alias w:val="Arial"/>)"},
        {"word/document.xml", R"(<w:rFonts w:cs="Arial"/><w:lang w:bidi="ar-SA"/>)"},
        {"word/document.xml", R"(<w:sdt><w:sdtPr><w:tag w:val="[رقم هاتف]"/></w:sdtPr></w:sdt></w:body>)"}}},
      {
          "rule findings in a part import does not read",
          {{"customXml/item2.xml", "<client><mail>omar.k@example.org</mail><tel>0551234567</tel></client>"}},
          {"omar.k@example.org", "0551234567"},
      },
      {"tracked changes and their authors",
       {{"word/document.xml",
         part(
             "w:document", std::string(kW) + " " + kR,
             "<w:body>" + kBody +
                 R"(<w:p><w:del w:id="5" w:author="Omar Khalid" w:date="2024-01-15T10:00:00Z"><w:r><w:delText>0553332221</w:delText></w:r></w:del>)"
                 R"(<w:ins w:id="6" w:author="Omar Khalid" w:date="2024-01-15T10:00:00Z"><w:r><w:t>new</w:t></w:r></w:ins>)"
                 R"(<w:moveFrom w:id="7" w:author="Omar Khalid"><w:r><w:t>Nayef Al-Subaie</w:t></w:r></w:moveFrom></w:p></w:body>)")}},
       {"0553332221", "Omar Khalid", "Nayef Al-Subaie"},
       {{"word/document.xml", R"(<w:p><w:ins w:id="6" w:author="Author" w:date="2024-01-15T10:00:00Z">)"
                              R"(<w:r><w:t>new</w:t></w:r></w:ins></w:p>)"}}},
      {
          "hostile entry names",
          {{"../evil.xml", "<x>Salem Ali Omar Khalid</x>"},
           {"/abs/evil.xml", "<x>Omar Khalid</x>"},
           {"word\\..\\..\\evil.bin", "Omar Khalid"}},
          {"Omar Khalid"},
      },
  };
  // Exported one by one, read back in one run.
  TempDir dir;
  // Index i belongs to row i of the table. A failed export ends the test through the ASSERT, so
  // the list cannot slip out of step with the rows.
  std::vector<fs::path> outs;
  for (const auto& c : cases) {
    // Built anew for each row, so the parts that one row replaces do not carry over to the next.
    auto parts = base_package(kBody);
    for (const auto& [name, bytes] : c.parts) parts[name] = bytes;
    // The same source path is overwritten by each row, which works because the export of a row is
    // finished before the next begins. The outputs are all read later and therefore get numbered
    // names.
    const fs::path src = dir.write("in.docx", make_docx(parts));
    LogCapture log;
    auto payload = build_binary_export("docx", mapping_data(), src, rules);
    ASSERT_TRUE(payload.has_value()) << c.what;
    // Without this check a rebuilt file could pass the searches below easily: it holds just three
    // parts, made from the masked text, and so shows nothing about the other carriers.
    EXPECT_EQ((*payload)["mode"], "inplace") << c.what << ": " << log.text();
    EXPECT_EQ((*payload)["rebuild"], nullptr) << c.what;
    outs.push_back(dir.write("out" + std::to_string(outs.size()) + ".docx", decoded_content(*payload)));
  }
  // One call reads all the copies, with Python's zipfile instead of unzip, and returns the entries
  // of each file as a map from name to bytes in the order of outs.
  const auto read = python_zip_entries(outs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The source parts again, now as the measure for the copy. The base package has 11 parts and
    // make_docx adds 2, so the first row expects 13 entries. The row with hostile names has 14
    // parts: 14 + 2 - 3 is 13 again, since its three added entries are left out.
    auto parts = base_package(kBody);
    for (const auto& [name, bytes] : c.parts) parts[name] = bytes;
    const auto& entries = read[i];
    // An empty map would make the search loop pass without looking at anything, so the row stops
    // here instead.
    ASSERT_FALSE(entries.empty()) << c.what;
    // The mapped originals are looked for in each row, whatever it adds. The last one is the name
    // as it stands percent-encoded in the link target, a form that a search for the plain name
    // would miss.
    std::vector<std::string> originals = {"Salem Ali", "0501234567", "salem.ali@example.com", "Salem%20Ali"};
    originals.insert(originals.end(), c.extra.begin(), c.extra.end());
    for (const auto& [name, bytes] : entries) {
      // An absolute name or one with ".." could make an unpacking program write outside its target
      // directory, so neither may appear in the copy.
      EXPECT_FALSE(name.starts_with('/') || name.find("..") != std::string::npos) << c.what << ": " << name;
      for (const std::string& original : originals)
        EXPECT_EQ(bytes.find(original), std::string::npos) << c.what << ": " << original << " in " << name;
    }
    for (const auto& [name, text] : c.holds)
      EXPECT_NE(entries.at(name).find(text), std::string::npos) << c.what << ": " << text << " in " << entries.at(name);
    // In place: every other entry kept, the body's formatting with it.
    EXPECT_EQ(entries.size(), parts.size() + 2 - (std::string(c.what) == "hostile entry names" ? 3 : 0)) << c.what;
    EXPECT_EQ(entries.at("word/media/image1.png"), parts.at("word/media/image1.png")) << c.what;
    // The font table is full of long runs of digits in panose and signature values. Equality shows
    // that the rule scan did not take them for phone or identity numbers.
    EXPECT_EQ(entries.at("word/fontTable.xml"), parts.at("word/fontTable.xml")) << c.what;
    EXPECT_EQ(entries.at("[Content_Types].xml").find("Override PartName=\"/word/document.xml\"") != std::string::npos,
              true);
    // Each property value is replaced by a neutral one that still fits its type: an empty string,
    // 0, the first moment of 1970 and false. Emptying them all would leave a number, date or
    // boolean element without a valid value. The property's name is masked through the mapping, so
    // "Client Salem Ali" keeps its first word.
    if (std::string(c.what) == "custom.xml") {
      const std::string& custom = entries.at("docProps/custom.xml");
      for (const char* neutral : {R"(name="Client [PERSON-1]"><vt:lpwstr></vt:lpwstr>)", "<vt:i4>0</vt:i4>",
                                  "<vt:filetime>1970-01-01T00:00:00Z</vt:filetime>", "<vt:bool>false</vt:bool>"})
        EXPECT_NE(custom.find(neutral), std::string::npos) << neutral << " in " << custom;
    }
    // The plain row compares the whole document part, so besides the missing originals it shows
    // that runs, properties, revision ids and the table survive unchanged around the placeholders.
    if (std::string(c.what) == "body values only") {
      EXPECT_EQ(entries.at("word/document.xml"),
                part("w:document", std::string(kW) + " " + kR, "<w:body>" + kMaskedBody + "</w:body>"));
    }
  }
}
