// DOCX import: the XML walk, the package limits and every failure text.

#include <gtest/gtest.h>

#include "documents/docx.h"
#include "docx_package.h"
#include "docx_parts.h"
#include "fixtures.h"
#include "metafile_text.h"

namespace orvek::documents::docx {
namespace {

using testing::document_xml;
using testing::ScratchDir;
using testing::write_docx;
using testing::write_zip;

// The text goes in unescaped, so a caller may pass entities or whole tags: run("a<w:br/>b") makes
// one run with a line break in it, and a literal ampersand has to be written as an entity.
std::string run(const char* text) { return std::string("<w:r><w:t>") + text + "</w:t></w:r>"; }
std::string para(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }
// A run of its own, so it has to sit inside a paragraph, either alone or between other runs.
const std::string kPageBreak = R"(<w:r><w:br w:type="page"/></w:r>)";

// Each body is walked on its own and compared page by page. Expected texts have no line feed at
// the end, because the end of a paragraph separates two lines and adds nothing after the last one.
TEST(ParseDocumentXml, WalkRules) {
  struct Case {
    std::string body;
    // The number is stated apart from the position because a page without text is left out but
    // still counted: a break followed by "late" gives a single page, and its number is 2.
    std::vector<std::pair<std::uint32_t, std::string>> pages;
  } cases[] = {
      {para(run("one")) + para(run("two")), {{1, "one\ntwo"}}},
      {para(run("one")) + para(kPageBreak) + para(run("two")), {{1, "one"}, {2, "two"}}},
      {para(kPageBreak) + para(run("late")), {{2, "late"}}},
      {para(run("only")) + para(kPageBreak), {{1, "only"}}},
      // Split runs join; tabs and plain breaks; <w:p/> adds no line feed.
      {para(run("Moha") + run("mmed") + "<w:r><w:tab/></w:r>" + run("X")) + "<w:p/>" + para(run("a<w:br/>b")),
       {{1, "Mohammed X\na\nb"}}},
      {para(run("a") + "<w:r><w:br w:type=\"textWrapping\"/></w:r>" + run("b")), {{1, "a\nb"}}},
      // A carriage return is a line break, an absolute tab a tab: the values beside them stay apart.
      {para(run("Ali") + "<w:r><w:cr/></w:r>" + run("0501234567") +
            "<w:r><w:ptab w:relativeTo=\"margin\" w:alignment=\"right\" w:leader=\"none\"/></w:r>" + run("x@y.sa")),
       {{1, "Ali\n0501234567 x@y.sa"}}},
      // Tables: each cell paragraph ends a line.
      {"<w:tbl><w:tr><w:tc>" + para(run("cell1")) + "</w:tc><w:tc>" + para(run("cell2")) + "</w:tc></w:tr></w:tbl>",
       {{1, "cell1\ncell2"}}},
      // Only run text: deleted text and field codes are skipped.
      {para("<w:r><w:delText>gone</w:delText><w:instrText>PAGE</w:instrText></w:r>" + run("kept")), {{1, "kept"}}},
      {para(run("R&amp;D &#x627;")), {{1, "R&D \xD8\xA7"}}},
      {para(run("A&nbsp;B")), {{1, "A&nbsp;B"}}},  // undeclared entity: raw text kept
      {para("<w:r><a:t>drawing</a:t></w:r>"), {{1, "drawing"}}},
      {para("<w:lastRenderedPageBreak/>" + run("x")) + "<w:sectPr/>" + para(run("y")), {{1, "x\ny"}}},
  };
  for (const auto& c : cases) {
    auto pages = parse_document_xml(document_xml(c.body));
    ASSERT_TRUE(pages) << c.body;
    // Must stop the test on a mismatch, since the loop below indexes the result by the expected
    // count.
    ASSERT_EQ(pages->size(), c.pages.size()) << c.body;
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      EXPECT_EQ((*pages)[i].page_number, c.pages[i].first) << c.body;
      EXPECT_EQ((*pages)[i].text, c.pages[i].second) << c.body;
      EXPECT_EQ((*pages)[i].source, "text");
    }
  }
}

// Malformed markup fails as a whole with one fixed message that quotes nothing from the input. A
// document type declaration is no error in itself; only its entities stay without effect.
TEST(ParseDocumentXml, HostileXmlIsAParseErrorOrInert) {
  // In order: a body still open when the document closes, a document never closed, a text element
  // closed by its paragraph's tag, and a tag cut off after its opening bracket.
  for (const char* bad : {"<w:document><w:body></w:document>", "<w:document>", "<w:p><w:t>x</w:p>", "<a><"}) {
    auto r = parse_document_xml(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().safe_message(), "DOCX XML parse error");
  }
  // A declared entity is never expanded.
  auto bomb =
      parse_document_xml(R"(<!DOCTYPE d [<!ENTITY a "xxxxxxxxxx"><!ENTITY b "&a;&a;&a;&a;">]><d><w:t>&b;</w:t></d>)");
  ASSERT_TRUE(bomb);
  // Expanded, b would be four times a, or 40 characters. The three characters of the reference
  // itself show that the declaration was not used.
  EXPECT_EQ((*bomb)[0].text, "&b;");
}

// Runs whole ZIP files through the extractor: first one that reads well, then packages that each
// fail for one reason, with the code and the message both pinned.
TEST(ExtractDocx, PackagesEndToEnd) {
  ScratchDir dir;
  const auto good = dir.path() / "good.docx";
  write_docx(good, para(run("Name: ")) + para(run("Ali")) + para(kPageBreak) + para(run("page two")));
  auto pages = extract_docx(good);
  ASSERT_TRUE(pages) << pages.error().log_text();
  ASSERT_EQ(pages->size(), 2u);
  EXPECT_EQ((*pages)[0].text, "Name: \nAli");  // the space before the break stays
  EXPECT_EQ((*pages)[1].page_number, 2u);

  // The main part's name is matched with its case, so "Word/Document.xml" counts as missing. A
  // lone tab is not text, which gives NO_TEXT_FOUND instead of a blank page. The byte 0xFF can't
  // occur in UTF-8, and it is reported as a read failure, not as a parse error.
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    const char* code;
    const char* message;
  } cases[] = {
      {{{"word/other.xml", "<a/>"}}, "INVALID_DOCUMENT", "DOCX missing word/document.xml"},
      {{{"Word/Document.xml", document_xml(para(run("x")))}}, "INVALID_DOCUMENT", "DOCX missing word/document.xml"},
      {{{"word/document.xml", "<w:document><w:body>"}}, "INVALID_DOCUMENT", "DOCX XML parse error"},
      {{{"word/document.xml", document_xml(para("<w:r><w:tab/></w:r>"))}},
       "NO_TEXT_FOUND",
       "DOCX contained no extractable text"},
      {{{"word/document.xml", "<d><w:t>\xFF</w:t></d>"}}, "INVALID_DOCUMENT", "failed to read document.xml"},
  };
  for (const auto& c : cases) {
    const auto p = dir.path() / "case.docx";
    write_zip(p, c.entries);
    auto r = extract_docx(p);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(r.error().safe_message(), c.message);
  }
}

// Wraps ready-made relationship elements in the root of a .rels part; the items are pasted in as
// they are.
std::string relationships(std::string_view items) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                     R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)") +
         std::string(items) + "</Relationships>";
}

// Only the last segment of the type URI is passed: "footer" gives a Type ending in
// "/relationships/footer". Nothing is escaped, so a target must already be written as it should
// stand in the attribute, such as "foot%20notes.xml".
std::string relationship(std::string_view id, std::string_view type, std::string_view target, bool external = false) {
  return "<Relationship Id=\"" + std::string(id) +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + std::string(type) +
         "\" Target=\"" + std::string(target) + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

// The root is given without its prefix: "hdr" gives a w:hdr element that declares the w namespace
// itself, so the part is a complete document.
std::string part(std::string_view root, std::string_view inner) {
  return "<w:" + std::string(root) + " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
         std::string(inner) + "</w:" + std::string(root) + ">";
}

// The ids and their order in the file don't decide the order of the result. Parts are grouped by
// kind, and within a kind they keep file order, so header2.xml comes before header1.xml here
// although comments.xml was listed first.
TEST(DocxParts, TheRelationshipsNameEachPartOnceByKind) {
  // Targets are resolved against the folder "word": a leading slash starts at the package root,
  // "./" and "../" are worked out and %20 becomes a space. "header2.xml" and "/word/header2.xml"
  // are therefore one part, listed once. Styles and the external hyperlink are not listed, even
  // though the link's address ends in "header".
  const std::string rels = relationships(
      relationship("rId9", "comments", "comments.xml") + relationship("rId1", "styles", "styles.xml") +
      relationship("rId2", "footer", "footer1.xml") + relationship("rId3", "header", "header2.xml") +
      relationship("rId4", "header", "./header1.xml") + relationship("rId5", "header", "/word/header2.xml") +
      relationship("rId6", "hyperlink", "https://example.com/header", true) +
      relationship("rId7", "footnotes", "notes/foot%20notes.xml") +
      // The strict namespace names the same types.
      R"(<Relationship Id="rId8" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/endnotes" Target="../word/endnotes.xml"/>)");
  std::vector<std::pair<ExtraPartKind, std::string>> got;
  for (const ExtraPart& p : extra_parts(rels)) got.emplace_back(p.kind, p.name);
  const std::vector<std::pair<ExtraPartKind, std::string>> want = {
      {ExtraPartKind::Header, "word/header2.xml"},    {ExtraPartKind::Header, "word/header1.xml"},
      {ExtraPartKind::Footer, "word/footer1.xml"},    {ExtraPartKind::Footnotes, "word/notes/foot notes.xml"},
      {ExtraPartKind::Endnotes, "word/endnotes.xml"}, {ExtraPartKind::Comments, "word/comments.xml"}};
  EXPECT_EQ(got, want);
  // Broken relationships give an empty list, not an error.
  EXPECT_TRUE(extra_parts("<Relationships><Relationship").empty());
}

// Text outside the body is added after it, one page per kind, with numbers that continue from the
// body's last page.
TEST(ExtractDocx, HeadersFootersNotesAndCommentsFollowTheBodyOnPagesOfTheirOwn) {
  ScratchDir dir;
  // Ends in a page break on purpose: the blank page after it must not take number 3, which belongs
  // to the headers.
  const std::string body = para(run("Body one")) + para(kPageBreak) + para(run("Body two")) + para(kPageBreak);
  const std::string letterhead = para(run("VAT 300000000000003")) + para(run("Tel ") + run("0551234567"));
  const auto file = dir.path() / "parts.docx";
  // Two relationships lead nowhere useful: endnotes point to gone.xml, which is not in the
  // package, and footer2.xml is malformed. Neither fails the extraction; they only add no text.
  // header3.xml is in the package, but no relationship names it, so it is not read.
  write_zip(file,
            {{"word/document.xml", document_xml(body)},
             {"word/_rels/document.xml.rels",
              relationships(
                  relationship("rId1", "header", "header1.xml") + relationship("rId2", "header", "header2.xml") +
                  relationship("rId3", "footer", "footer1.xml") + relationship("rId4", "footnotes", "footnotes.xml") +
                  relationship("rId5", "comments", "comments.xml") + relationship("rId6", "endnotes", "gone.xml") +
                  relationship("rId7", "footer", "footer2.xml"))},
             // The same letterhead in two sections' headers is read once.
             {"word/header1.xml", part("hdr", letterhead)},
             {"word/header2.xml", part("hdr", letterhead + para(run("first page") + kPageBreak + run("only")))},
             {"word/header3.xml", part("hdr", para(run("not related: not read")))},
             {"word/footer1.xml", part("ftr", para(run("Page")))},
             {"word/footer2.xml", part("ftr", "<w:p><w:r><w:t>broken</w:r></w:p>")},
             {"word/footnotes.xml",
              part("footnotes", R"(<w:footnote w:type="separator" w:id="-1">)" + para("<w:r><w:separator/></w:r>") +
                                    R"(</w:footnote><w:footnote w:id="1">)" + para(run("Note one")) +
                                    R"(</w:footnote><w:footnote w:id="2">)" + para(run("Note two")) + "</w:footnote>")},
             {"word/comments.xml",
              part("comments", R"(<w:comment w:id="0" w:author="A">)" + para(run("checked")) + "</w:comment>")}});
  auto pages = extract_docx(file);
  ASSERT_TRUE(pages) << pages.error().log_text();
  // The letterhead's two lines stand twice on page 3, once from header1.xml and once from
  // header2.xml. The page break inside header2.xml becomes a mere line feed, so all headers share
  // one page.
  const std::vector<std::pair<std::uint32_t, std::string>> want = {
      {1, "Body one"},
      {2, "Body two"},
      // Two pages in the body (a blank last page is not one); each kind that
      // holds text then has a page.
      {3, "VAT 300000000000003\nTel 0551234567\nVAT 300000000000003\nTel 0551234567\nfirst page\nonly"},
      {4, "Page"},
      {5, "Note one\nNote two"},
      {6, "checked"}};
  std::vector<std::pair<std::uint32_t, std::string>> got;
  for (const Page& p : *pages) got.emplace_back(p.page_number, p.text);
  EXPECT_EQ(got, want);
  // The body's pages are those of the body alone.
  auto alone = parse_document_xml(document_xml(body));
  ASSERT_TRUE(alone);
  ASSERT_EQ(alone->size(), 2u);
  EXPECT_EQ((*alone)[1].text, (*pages)[1].text);

  // A body without text, and a header that has some.
  write_zip(file, {{"word/document.xml", document_xml(para(""))},
                   {"word/_rels/document.xml.rels", relationships(relationship("rId1", "header", "header1.xml"))},
                   {"word/header1.xml", part("hdr", para(run("Letterhead only")))}});
  auto header_only = extract_docx(file);
  ASSERT_TRUE(header_only) << header_only.error().log_text();
  ASSERT_EQ(header_only->size(), 1u);
  // The empty body still counts as page 1, so the header's page is number 2 although it is the
  // only one returned. Its text also keeps the document from failing with NO_TEXT_FOUND.
  EXPECT_EQ((*header_only)[0].page_number, 2u);
  EXPECT_EQ((*header_only)[0].text, "Letterhead only");
}

TEST(ExtractDocx, CorruptAndTruncatedFiles) {
  ScratchDir dir;
  const auto good = dir.path() / "good.docx";
  write_docx(good, para(run(std::string(5000, 'a').c_str())));
  const std::string bytes = orvek::testkit::read_file(good);
  // Truncated: the central directory is gone.
  auto cut = extract_docx(dir.write("cut.docx", bytes.substr(0, bytes.size() / 2)));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().safe_message(), "not a valid DOCX/ZIP");
  auto text = extract_docx(dir.write("plain.docx", "just text, not a zip"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().safe_message(), "not a valid DOCX/ZIP");
  // Damaged compressed data inside the main part.
  std::string damaged = bytes;
  // The name is 17 bytes long, so the damage below starts 23 bytes past its end and covers at most
  // 40 bytes. Inverting all bits makes sure that each byte touched really changes.
  const auto at = damaged.find("word/document.xml");
  ASSERT_NE(at, std::string::npos);
  for (std::size_t i = at + 40; i < at + 80 && i < damaged.size(); ++i) damaged[i] = static_cast<char>(~damaged[i]);
  auto broken = extract_docx(dir.write("broken.docx", damaged));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code(), "INVALID_DOCUMENT");
  auto missing = extract_docx(dir.path() / "missing.docx");
  ASSERT_FALSE(missing);
  // A file that can't be opened is told apart from one that opens but holds no valid package.
  EXPECT_EQ(missing.error().code(), "IO_ERROR");
}

TEST(ExtractDocx, EntryCountLimit) {
  ScratchDir dir;
  std::vector<std::pair<std::string, std::string>> entries{{"word/document.xml", document_xml(para(run("x")))}};
  // Starts at 1 because the main part is already in the list: 1 + 9999 makes exactly 10000
  // entries, which is still accepted. One more gives the 10001 of the message.
  for (int i = 1; i < 10000; ++i) entries.emplace_back("f/" + std::to_string(i), "");
  write_zip(dir.path() / "max.docx", entries);
  EXPECT_TRUE(extract_docx(dir.path() / "max.docx"));
  entries.emplace_back("f/extra", "");
  write_zip(dir.path() / "over.docx", entries);
  auto r = extract_docx(dir.path() / "over.docx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().safe_message(), "DOCX has too many ZIP entries (10001); limit is 10000");
}

// Rewrites the declared uncompressed size of every entry named `name` in
// both its local and central headers.
std::string with_declared_size(std::string zip, const std::string& name, std::uint32_t size) {
  // ZIP numbers are little-endian: 52428801 is 0x03200001 and is written as 01 00 20 03.
  auto patch = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  for (std::size_t pos = 0; (pos = zip.find(name, pos)) != std::string::npos; pos += name.size()) {
    // In a local header the name follows 30 fixed bytes, with the uncompressed size at offset 22;
    // in a central one it follows 46, with the size at offset 24. The signature check skips
    // matches of the name elsewhere, and the test on pos comes first so that the subtraction can't
    // wrap.
    if (pos >= 30 && zip.compare(pos - 30, 4, "PK\x03\x04") == 0) patch(pos - 30 + 22);
    if (pos >= 46 && zip.compare(pos - 46, 4, "PK\x01\x02") == 0) patch(pos - 46 + 24);
  }
  return zip;
}

// The oversized entry is a media file that really holds four bytes, so the refusal rests on the
// declared size alone and applies to an entry that gives no text.
TEST(ExtractDocx, DeclaredSizeLimitCountsEveryEntry) {
  ScratchDir dir;
  write_zip(dir.path() / "base.docx",
            {{"word/document.xml", document_xml(para(run("x")))}, {"word/media/big.bin", "tiny"}});
  const std::string base = orvek::testkit::read_file(dir.path() / "base.docx");
  // 52428800 is 50 × 1024 × 1024, the largest size accepted; one byte more is refused below. Only
  // opening is checked here, not extraction.
  auto exact = Package::open(dir.write("exact.docx", with_declared_size(base, "word/media/big.bin", 52428800)));
  EXPECT_TRUE(exact);
  auto over = extract_docx(dir.write("over.docx", with_declared_size(base, "word/media/big.bin", 52428801)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().safe_message(), "DOCX ZIP entry exceeds size limit (52428801 bytes)");
}

TEST(DocxPackage, ReadStopsAtTheLimitWhateverWasDeclared) {
  ScratchDir dir;
  write_zip(dir.path() / "p.zip", {{"a.xml", std::string(4096, 'a')}});
  // The entry's 4096 bytes exceed the 1000 allowed, so opening already fails, and the error
  // carries the size found.
  auto pkg = Package::open(dir.path() / "p.zip", PackageLimits{10, 1000});
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().kind, PackageError::Kind::EntryTooLarge);
  EXPECT_EQ(pkg.error().value, 4096u);
  // An entry that lies about its size small is cut off at the limit when read.
  const std::string bytes = orvek::testkit::read_file(dir.path() / "p.zip");
  auto lying = Package::open(dir.write("lie.zip", with_declared_size(bytes, "a.xml", 10)), PackageLimits{10, 1000});
  // The package may be refused on opening, or the read may fail or come back short; each of these
  // passes. Only a read that returns more than 1000 bytes is an error.
  if (lying) {
    auto read = lying->read("a.xml");
    EXPECT_FALSE(read && read->size() > 1000);
  }
}

// An EMF picture: its header and one ExtTextOutW record per line, with a
// record size that may lie.
std::string emf_of(const std::vector<std::u16string>& lines, std::uint32_t lie = 0) {
  // EMF fields are little-endian 32-bit words, written byte by byte so that the result doesn't
  // depend on the machine.
  auto put32 = [](std::string& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
  };
  std::string records;
  std::int32_t y = 10;
  for (const std::u16string& line : lines) {
    std::string text;
    for (char16_t c : line) text += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    // Pads the text to a multiple of four bytes, as records must be: "Ali" takes 6 bytes in UTF-16
    // and is padded to 8.
    text.resize((text.size() + 3) / 4 * 4, '\0');
    std::string r;
    put32(r, 84);
    // Zero means the true size: 76 bytes of fields plus the padded text, so 84 for "Ali". Any
    // other value is written as it is, while the bytes that follow stay the same.
    put32(r, lie != 0 ? lie : static_cast<std::uint32_t>(76 + text.size()));
    for (int i = 0; i < 7; ++i) put32(r, 0);  // bounds, graphics mode, scales
    put32(r, 10);
    // Each line gets a position of its own, at 30, 50 and so on, so two records don't share a
    // baseline.
    put32(r, static_cast<std::uint32_t>(y += 20));
    // Counted in UTF-16 units without the padding: 3 for "Ali", not 6 or 8.
    put32(r, static_cast<std::uint32_t>(line.size()));
    // Where the text starts, counted from the start of the record: the fields are 19 words of 4
    // bytes, or 76. Adding or dropping a word here means changing this offset and the size above.
    put32(r, 76);
    for (int i = 0; i < 6; ++i) put32(r, 0);  // options, rectangle, dx offset
    records += r + text;
  }
  std::string eof;
  for (std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) put32(eof, v);
  std::string head;
  // The second word declares a header of 88 bytes, and the words written to head must add up to
  // it: 12 here, 6 for the sizes, counts and zeros, and 4 at the end make 22 words of 4 bytes.
  for (std::uint32_t v : {1u, 88u, 0u, 0u, 100u, 100u, 0u, 0u, 2646u, 2646u, 0x464D4520u, 0x10000u}) put32(head, v);
  put32(head, static_cast<std::uint32_t>(88 + records.size() + eof.size()));
  // The header and the closing record count too, so two lines of text make four records.
  put32(head, static_cast<std::uint32_t>(lines.size() + 2));
  put32(head, 1);  // handles, reserved
  for (int i = 0; i < 3; ++i) put32(head, 0);
  for (std::uint32_t v : {1024u, 768u, 320u, 240u}) put32(head, v);
  return head + records + eof;
}

TEST(MetafileText, TextRecordsAreReadWithinTheirBytes) {
  const std::string picture = emf_of({u"Ali Saleh", u"\u062c\u0648\u0627\u0644 0501234567"});
  // The UTF-16 text comes back as UTF-8, two bytes for each Arabic letter, with a line feed
  // between records and none at the end.
  EXPECT_EQ(metafile_text(picture), "Ali Saleh\n\xD8\xAC\xD9\x88\xD8\xA7\xD9\x84 0501234567");
  // Blank: the same kind of picture, drawing nothing.
  const std::string blank = blank_metafile(picture);
  // Empty text, not nullopt: the blank picture must still be recognised as a metafile.
  EXPECT_EQ(metafile_text(blank), "");
  EXPECT_EQ(blank.substr(8, 32), picture.substr(8, 32));  // bounds and frame kept
  // A record that claims more bytes than there are ends the walk; a cut
  // picture and other bytes give no text or no picture.
  EXPECT_EQ(metafile_text(emf_of({u"Ali"}, 0xFFFFFFF0u)), "");
  // 100 bytes hold the whole 88-byte header but only the first 12 bytes of the first text record,
  // so the picture is recognised and yields nothing.
  EXPECT_EQ(metafile_text(picture.substr(0, 100)), "");
  // nullopt means that the bytes are no metafile at all, which a caller can tell from a metafile
  // without text.
  EXPECT_EQ(metafile_text("\x89PNG\r\n"), std::nullopt);
  EXPECT_EQ(metafile_text(""), std::nullopt);
}

}  // namespace
}  // namespace orvek::documents::docx
