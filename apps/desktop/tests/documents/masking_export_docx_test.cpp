// The masked DOCX, rebuilt and in place, read back with unzip.
#include <sstream>

#include <gtest/gtest.h>

#include "masking_export_internal.h"
#include "masking_export_test_util.h"
#include "support/log_capture.h"

namespace {

using namespace orvek::documents::masking_export;
using namespace orvek::documents::masking_export::testing;

// Captures warnings of the process logger for one test.
class LogCapture : public orvek::desktop::testkit::LogCapture {
 public:
  LogCapture() : orvek::desktop::testkit::LogCapture("%l %v", spdlog::level::info) {}
};

struct Exported {
  std::string mode;
  std::map<std::string, std::string> parts;
  std::string names;  // unzip's listing, in archive order
  std::string details;
};

Exported export_docx(const Json& data, const std::optional<fs::path>& source) {
  auto payload = build_binary_export("docx", data, source);
  EXPECT_TRUE(payload.has_value());
  if (!payload) return {};
  EXPECT_EQ((*payload)["mime_type"], kDocxMime);
  TempDir dir;
  fs::path file = dir.write("out.docx", decoded_content(*payload));
  return {(*payload)["mode"], unzip_all(file), run("unzip -Z1 " + shell_quote(file.string())),
          run("unzip -Z " + shell_quote(file.string()))};
}

Json masking_data(std::vector<std::pair<std::string, std::string>> pairs, std::string masked_text = "masked") {
  Json mapping = Json::array();
  for (auto& [o, r] : pairs) mapping.push_back({{"label", "PERSON"}, {"original", o}, {"replacement", r}});
  return {{"masked_text", masked_text}, {"mapping", mapping}, {"report", Json::object()}};
}

std::string paragraph(std::string_view runs) { return "<w:p>" + std::string(runs) + "</w:p>"; }
std::string run_of(std::string_view text) {
  return "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
}

TEST(MaskedDocxRebuild, ThreePartsInOrderWithExactPackageParts) {
  Json data = {{"masked_pages", {{{"text", "a & <b> \"q\" 'x'"}}, {{"text", ""}}, {{"text", "x\r\ny\n"}}}}};
  auto out = export_docx(data, fs::path("/tmp/source.pdf"));
  EXPECT_EQ(out.mode, "rebuild");
  EXPECT_EQ(out.names, "[Content_Types].xml\n_rels/.rels\nword/document.xml\n");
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
  for (size_t at = out.details.find("-rw-r--r--"); at != std::string::npos;
       at = out.details.find("-rw-r--r--", at + 1)) {
    ++rows;
    EXPECT_NE(out.details.substr(at, 60).find("defN"), std::string::npos) << out.details;
  }
  EXPECT_EQ(rows, 3u) << out.details;

  auto empty = export_docx(Json::object(), std::nullopt);
  EXPECT_TRUE(empty.parts["word/document.xml"].ends_with("\n<w:body></w:body></w:document>"));
}

TEST(MaskedDocxInPlace, FindsOriginalsSplitEscapedAndInAttributes) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::pair<std::string, std::string>> pairs;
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
       "<w:ins w:id=\"[A]\" w:author=\"[P]\"><w:hyperlink r:id=\"Ali\" w:tooltip=\"[A]\" w:anchor=\"[A]\" "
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
    fs::path src = dir.write("in.docx", make_docx({{"word/document.xml", document_xml(c.body)}}));
    auto out = export_docx(masking_data(c.pairs), src);
    EXPECT_EQ(out.mode, "inplace") << c.what;
    EXPECT_EQ(out.parts["word/document.xml"], document_xml(c.want)) << c.what;
  }
}

TEST(MaskedDocxInPlace, CoversEveryTextPartAndEmptiesProperties) {
  const std::string core =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<cp:coreProperties xmlns:cp="c" xmlns:dc="d"><dc:creator></dc:creator><dc:title>Salem Ali file</dc:title>)"
      R"(<cp:keywords/><dc:title lang="ar">سالم</dc:title><cp:lastModifiedBy>Omar</cp:lastModifiedBy>)"
      R"(<cp:revision>3</cp:revision></cp:coreProperties>)";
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
  fs::path src = dir.write("in.DOCX", make_docx(parts));
  auto out =
      export_docx(masking_data({{"Salem Ali", "[PERSON-1]"}, {"سالم بن علي", "[PERSON-2]"}, {"SA", "[I-1]"}}), src);
  ASSERT_EQ(out.mode, "inplace");
  for (const char* name : {"word/document.xml", "word/comments.xml", "word/header1.xml", "word/footer2.xml"}) {
    EXPECT_EQ(out.parts[name].find("Salem Ali"), std::string::npos) << name;
    EXPECT_EQ(out.parts[name].find("سالم بن علي"), std::string::npos) << name;
    EXPECT_NE(out.parts[name].find("[PERSON-"), std::string::npos) << name;
  }
  EXPECT_NE(out.parts["word/document.xml"].find("[PERSON-2] visited"), std::string::npos);
  EXPECT_NE(out.parts["word/comments.xml"].find(R"(w:author="[PERSON-1]" w:initials="[I-1]")"), std::string::npos);
  EXPECT_NE(out.parts["word/footnotes.xml"].find(">[I-1]<"), std::string::npos);
  EXPECT_EQ(out.parts["word/styles.xml"], "<w:styles xmlns:w=\"w\"><w:style w:name=\"[PERSON-1]\"/></w:styles>");
  EXPECT_EQ(out.parts["docProps/core.xml"],
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
            R"(<cp:coreProperties xmlns:cp="c" xmlns:dc="d"><dc:creator></dc:creator><dc:title></dc:title>)"
            R"(<cp:keywords/><dc:title lang="ar"></dc:title><cp:lastModifiedBy></cp:lastModifiedBy>)"
            R"(<cp:revision>3</cp:revision></cp:coreProperties>)");
  // Every entry is written again, in archive order, deflated.
  EXPECT_EQ(out.parts.size(), parts.size() + 2);
  EXPECT_EQ(out.details.find(" stor "), std::string::npos) << out.details;
}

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

TEST(MaskedDocxInPlace, FailuresLogAndRebuild) {
  TempDir dir;
  auto good = [](std::string body) { return make_docx({{"word/document.xml", document_xml(body)}}); };
  std::map<std::string, std::string> many;
  for (int i = 0; i <= 10'000; ++i) many["f/" + std::to_string(i)] = "";
  struct Case {
    const char* what;
    std::string bytes;  // empty: no file at all
    const char* error;
  } cases[] = {
      {"missing file", "", "No such file or directory"},
      {"not a ZIP", "plain text", "not a valid DOCX/ZIP"},
      {"too many entries", make_docx(many), "DOCX has too many ZIP entries"},
      {"entry above 50 MiB", make_docx({{"word/media/big.bin", std::string(50 * 1024 * 1024 + 1, '\0')}}),
       "DOCX ZIP entry exceeds size limit"},
      {"text part not UTF-8", good(paragraph(run_of("Salem \xff"))), "text part is not UTF-8: word/document.xml"},
      {"text part in UTF-16", make_docx({{"word/document.xml", std::string("<\0w\0:\0t\0>\0S\0a\0l\0e\0m\0", 20)}}),
       "text part is not UTF-8: word/document.xml"},
      {"document type declaration",
       make_docx({{"word/document.xml", "<!DOCTYPE x [<!ENTITY e \"Salem\">]><w:document>&e;</w:document>"}}),
       "malformed XML: document type declarations are not read in word/document.xml"},
      {"unbalanced XML", good("<w:p><w:r><w:t>Salem</w:r></w:p>"),
       "malformed XML: unbalanced end tag in word/document.xml"},
  };
  for (const auto& c : cases) {
    fs::path src = dir.path() / "case.docx";
    fs::remove(src);
    if (!c.bytes.empty()) dir.write("case.docx", c.bytes);
    LogCapture log;
    auto out = export_docx(masking_data({{"Salem", "[P]"}}, "masked [P]"), src);
    EXPECT_EQ(out.mode, "rebuild") << c.what;
    EXPECT_NE(out.parts["word/document.xml"].find("masked [P]"), std::string::npos) << c.what;
    EXPECT_NE(log.text().find(std::string("warning DOCX inplace failed; rebuilding error=") + c.error),
              std::string::npos)
        << c.what << ": " << log.text();
  }
  // At the limits the copy is made; one past them it is refused.
  const auto at_limit =
      make_docx({{"word/document.xml", document_xml(paragraph(run_of("Salem")))}, {"a.bin", std::string(2000, 'b')}});
  fs::path src = dir.write("edge.docx", at_limit);  // 4 entries
  const std::vector<detail::ReplacementPair> pairs = {{"Salem", "[P]"}};
  EXPECT_TRUE(detail::redact_docx_inplace(src, pairs, {4, 2000}).has_value());
  EXPECT_EQ(detail::redact_docx_inplace(src, pairs, {3, 2000}).error(), "DOCX has too many ZIP entries");
  EXPECT_TRUE(detail::redact_docx_inplace(src, pairs, {4, 2000}).has_value());
  EXPECT_EQ(detail::redact_docx_inplace(src, pairs, {4, 1999}).error(), "DOCX ZIP entry exceeds size limit");
}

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
