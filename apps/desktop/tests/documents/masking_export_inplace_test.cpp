// The masked DOCX in place finds values as import reads them: other white
// space, tabs, breaks, line ends and another Unicode form in the XML; in
// every entry whose content is text; and in entry names.
#include <gtest/gtest.h>

#include "masking_export_test_util.h"
#include "support/log_capture.h"

namespace {

using namespace orvek::documents::masking_export;
using namespace orvek::documents::masking_export::testing;

// What one export produced. If the export fails, all fields stay empty, and the callers' checks of
// mode then fail too.
struct Exported {
  std::string mode;
  std::map<std::string, std::string> parts;  // read with Python's zipfile
  // The messages logged during the export. Tests print them when the mode is not the expected one,
  // since they name the reason for a fallback to rebuilding.
  std::string log;
};

// The masked text is a lone "m", so parts that match the expected markup can come from nothing but
// editing the source with these pairs. Each pair is the original followed by its replacement.
Json masking_data(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Json mapping = Json::array();
  for (const auto& [o, r] : pairs) mapping.push_back({{"label", "PERSON"}, {"original", o}, {"replacement", r}});
  return {{"masked_text", "m"}, {"mapping", mapping}};
}

// Writes the parts as a DOCX, exports it and reads the result back by entry name. The directory
// and the log capture live just as long as this call, so everything a test needs is copied into
// the result.
Exported export_of(const std::map<std::string, std::string>& parts,
                   const std::vector<std::pair<std::string, std::string>>& pairs) {
  TempDir dir;
  const fs::path src = dir.write("in.docx", make_docx(parts));
  // Set up before the export so that its messages are caught. The pattern gives level and message
  // without a time, which lets tests search for a fixed string.
  orvek::desktop::testkit::LogCapture log("%l %v", spdlog::level::info);
  auto payload = build_binary_export("docx", masking_data(pairs), src);
  EXPECT_TRUE(payload.has_value());
  // Dereferencing an empty payload below would be undefined, and ASSERT is not available in a
  // function that returns a value, hence the plain return after EXPECT.
  if (!payload) return {};
  return {(*payload)["mode"], python_zip_entries(dir.write("out.docx", decoded_content(*payload))), log.text()};
}

std::string paragraph(std::string_view inner) { return "<w:p>" + std::string(inner) + "</w:p>"; }
// The text goes into the XML unescaped, which the cases rely on: a reference such as &#xA0; has to
// reach the export as a reference and not as an escaped ampersand.
std::string run_of(std::string_view text) { return "<w:r><w:t>" + std::string(text) + "</w:t></w:r>"; }
// Binds the prefix w to the real WordprocessingML namespace, so that the elements inside are
// recognized by namespace as well as by prefix.
std::string part_of(std::string_view root, std::string_view inner) {
  return "<" + std::string(root) + " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
         std::string(inner) + "</" + std::string(root) + ">";
}

// Originals as import gives them: plain blanks between the words and composed letters, such as
// U+00E9 for e with acute. The test documents spell the same values differently, so a plain byte
// search for these strings would miss them.
const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"Faisal Al-Dosari", "[P-1]"},
    {"055 987 6543", "[PHONE-1]"},
    {"Jos\u00E9 N\u00FA\u00F1ez", "[P-2]"},
    {"\u0623\u062D\u0645\u062F", "[P-3]"},  // أحمد
};

// Each case pins the exact markup after the export. The replacement goes where the value starts,
// and the rest of the value is cut from the later text elements, which stay in place though empty.
// In the case over two paragraphs, the first ends in [P-1] and the second keeps " now", with both
// paragraphs intact.
TEST(MaskedDocxAsImportReads, ValuesAreReplacedWhereTheyStandInTheXml) {
  // Here w:tab defines a tab stop inside the paragraph properties; in a run it stands for a tab
  // character. A tab character within a value is removed with it, while this definition has to
  // survive, or the layout of the paragraph would change.
  const std::string tab_stop = "<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>";
  // Invisible characters are removed when they lie inside a value and kept when they lie outside.
  // The number between two right-to-left marks shows both: the left-to-right mark in its middle
  // goes, the two outer marks stay around [PHONE-1].
  struct Case {
    // Names the case in a failure message, since all cases share one loop.
    const char* what;
    // Markup for the body. In the link case a plus sign stands for the blank and the Arabic name
    // is percent-encoded UTF-8, two bytes for each of its four letters, with hex digits in both
    // cases: %d8%a3 is U+0623 and %D8%AD is U+062D.
    std::string body;
    // For tracked changes this is the accepted state. A w:del or w:moveFrom goes with all it
    // holds, so "055 9" and "87 6543" on either side of a deleted 1 join into one value. A w:ins
    // or w:moveTo stays with its author set to "Author" and its date kept. A del element of
    // another namespace is ordinary content and is left alone.
    std::string want;
  } cases[] = {
      {"no-break spaces as references", paragraph(run_of("tel 055&#xA0;987&#xA0;6543.")),
       paragraph(run_of("tel [PHONE-1]."))},
      {"no-break spaces as characters", paragraph(run_of("tel 055\u00A0987\u202F6543")),
       paragraph(run_of("tel [PHONE-1]"))},
      {"two blanks and a tab character", paragraph(run_of("Faisal \t Al-Dosari signed")),
       paragraph(run_of("[P-1] signed"))},
      {"a tab run between the words", paragraph(run_of("Faisal") + "<w:r><w:tab/></w:r>" + run_of("Al-Dosari")),
       paragraph(run_of("[P-1]") + "<w:r></w:r>" + run_of(""))},
      {"a break inside the run", paragraph("<w:r><w:t>Faisal</w:t><w:br/><w:t>Al-Dosari</w:t></w:r>"),
       paragraph("<w:r><w:t>[P-1]</w:t><w:t></w:t></w:r>")},
      {"broken over two paragraphs", paragraph(run_of("to Faisal")) + paragraph(run_of("Al-Dosari now")),
       paragraph(run_of("to [P-1]")) + paragraph(run_of(" now"))},
      {"a tab stop is read but stays", paragraph(run_of("Faisal")) + paragraph(tab_stop + run_of("Al-Dosari")),
       paragraph(run_of("[P-1]")) + paragraph(tab_stop + run_of(""))},
      {"decomposed Latin letters", paragraph(run_of("Dr Jose\u0301 Nu\u0301n\u0303ez")), paragraph(run_of("Dr [P-2]"))},
      {"decomposed letters as references", paragraph(run_of("Jose&#x301; Nu&#769;n&#x303;ez")),
       paragraph(run_of("[P-2]"))},
      {"Arabic hamza decomposed", paragraph(run_of("\u0627\u0654\u062D\u0645\u062F \u0645")),
       paragraph(run_of("[P-3] \u0645"))},
      {"a comment", "<!-- by Faisal  Al-Dosari -->" + paragraph(run_of("x")),
       "<!-- by [P-1] -->" + paragraph(run_of("x"))},
      {"an attribute with two blanks", paragraph("<w:r><w:t w:hint=\"Faisal  Al-Dosari\">x</w:t></w:r>"),
       paragraph("<w:r><w:t w:hint=\"[P-1]\">x</w:t></w:r>")},
      {"the same value whole and broken keeps one entry",
       paragraph(run_of("Faisal Al-Dosari and Faisal")) + paragraph(run_of("Al-Dosari")),
       paragraph(run_of("[P-1] and [P-1]")) + paragraph(run_of(""))},

      // Characters a reader does not see do not hide a value.
      {"tatweel inside a name",
       paragraph(run_of("\u0627\u0644\u0633\u064A\u062F \u0623\u062D\u0640\u0640\u0645\u062F")),
       paragraph(run_of("\u0627\u0644\u0633\u064A\u062F [P-3]"))},
      {"soft hyphen and zero-width non-joiner", paragraph(run_of("Fai\u00ADsal Al-\u200CDosari.")),
       paragraph(run_of("[P-1]."))},
      {"combining grapheme joiner and Mongolian vowel separator", paragraph(run_of("Fai\u034Fsal Al-\u180EDosari.")),
       paragraph(run_of("[P-1]."))},
      {"soft hyphen as a reference", paragraph(run_of("Fai&#xAD;sal Al-Dosari")), paragraph(run_of("[P-1]"))},
      {"bidi marks around and inside a number", paragraph(run_of("\u200F055 987\u200E 6543\u200F")),
       paragraph(run_of("\u200F[PHONE-1]\u200F"))},
      {"spelt as a link address spells it",
       paragraph(
           "<w:r><w:instrText> HYPERLINK \"https://example.com/?q=Faisal+Al-Dosari&amp;n=%d8%a3%D8%AD%d9%85%d8%af\" "
           "</w:instrText></w:r>"),
       paragraph("<w:r><w:instrText> HYPERLINK \"https://example.com/?q=[P-1]&amp;n=[P-3]\" </w:instrText></w:r>")},
      // Tracked changes: the copy holds the text as accepted.
      {"a deletion inside a value",
       paragraph(run_of("tel 055 9") +
                 "<w:del w:id=\"1\" w:author=\"Omar Khalid\"><w:r><w:delText>1</w:delText></w:r></w:del>" +
                 run_of("87 6543")),
       paragraph(run_of("tel [PHONE-1]") + run_of(""))},
      {"an insertion inside a value",
       paragraph(run_of("Faisal ") + "<w:ins w:id=\"2\" w:author=\"Omar Khalid\" w:date=\"2024-01-15T10:00:00Z\">" +
                 run_of("Al-") + "</w:ins>" + run_of("Dosari")),
       paragraph(run_of("[P-1]") + "<w:ins w:id=\"2\" w:author=\"Author\" w:date=\"2024-01-15T10:00:00Z\">" +
                 run_of("") + "</w:ins>" + run_of(""))},
      {"moved text: gone from where it was, masked where it went",
       paragraph("<w:moveFrom w:id=\"3\" w:author=\"O\">" + run_of("Faisal Al-Dosari") + "</w:moveFrom>" + run_of("x") +
                 "<w:moveTo w:id=\"4\" w:author=\"O\">" + run_of("Faisal Al-Dosari") + "</w:moveTo>"),
       paragraph(run_of("x") + "<w:moveTo w:id=\"4\" w:author=\"Author\">" + run_of("[P-1]") + "</w:moveTo>")},
      {"a deleted paragraph mark, and a deletion of another vocabulary",
       paragraph("<w:pPr><w:rPr><w:del w:id=\"5\" w:author=\"O\"/></w:rPr></w:pPr>" + run_of("a")) +
           "<x:del xmlns:x=\"urn:example\">b</x:del>",
       paragraph("<w:pPr><w:rPr></w:rPr></w:pPr>" + run_of("a")) + "<x:del xmlns:x=\"urn:example\">b</x:del>"},
      {"comment authors and their initials",
       "<w:comment w:id=\"0\" w:author=\"Omar Khalid\" w:initials=\"OK\">" + paragraph(run_of("c")) + "</w:comment>",
       "<w:comment w:id=\"0\" w:author=\"Author\" w:initials=\"\">" + paragraph(run_of("c")) + "</w:comment>"},
  };
  // Exported one by one, read back in one run.
  TempDir dir;
  // Position i belongs to case i, which the comparison after the loop depends on. That is why a
  // failed export stops the test instead of being skipped.
  std::vector<fs::path> outs;
  for (const auto& c : cases) {
    // The same input file is overwritten for each case. That does no harm, because the previous
    // result has already been decoded and written under its own name.
    const fs::path src = dir.write("in.docx", make_docx({{"word/document.xml", document_xml(c.body)}}));
    auto payload = build_binary_export("docx", masking_data(kPairs), src);
    ASSERT_TRUE(payload.has_value()) << c.what;
    EXPECT_EQ((*payload)["mode"], "inplace") << c.what;
    // The size is read before the new path is added, so the files are numbered from out0.docx
    // upwards and none overwrites another.
    outs.push_back(dir.write("out" + std::to_string(outs.size()) + ".docx", decoded_content(*payload)));
  }
  // Passing all paths in one call starts Python once instead of once per case.
  const auto read = python_zip_entries(outs);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(read[i].at("word/document.xml"), document_xml(cases[i].want)) << cases[i].what;
}

// A value the mapping holds in many spellings that read alike (each with
// another invisible character), in a few hundred short paragraphs: every
// place is one match, not one per spelling, so the copy stays in place.
TEST(MaskedDocxAsImportReads, ManySpellingsOfOneValueAreOneSearch) {
  // Fourteen characters that show nothing on the page. Each is placed after 055 in the same
  // number, which gives fourteen mapping entries that read alike and share one replacement.
  const char* const invisible[] = {"\u00AD", "\u200B", "\u200C", "\u200D", "\u200E", "\u200F", "\u061C",
                                   "\u2060", "\u2061", "\u2062", "\u2063", "\u2066", "\u2069", "\uFEFF"};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* c : invisible) pairs.emplace_back(std::string("055") + c + "1234567", "[PHONE-1]");
  // An ordinary value next to the many spellings, to show that handling them as one search does
  // not lose other entries of the mapping.
  pairs.emplace_back("Faisal Al-Dosari", "[P-1]");
  std::string body, want;
  // 420 is 30 times 14, so each spelling stands in 30 paragraphs. With the name in every seventh
  // paragraph there are 420 + 60 = 480 places to replace; counting each number once per spelling
  // would make 420 * 14 = 5880 matches for the numbers alone.
  for (size_t i = 0; i < 420; ++i) {
    // The index wraps at the 14 spellings and not at the 15 pairs, so the name at the end of the
    // list is never taken for a number.
    const std::string& spelling = pairs[i % std::size(invisible)].first;
    // Six paragraphs in seven get an empty second run. The expected markup has it too, so runs
    // without text must come through unchanged.
    body += paragraph(run_of("tel " + spelling) + run_of(i % 7 == 0 ? " Faisal Al-Dosari" : ""));
    want += paragraph(run_of("tel [PHONE-1]") + run_of(i % 7 == 0 ? " [P-1]" : ""));
  }
  const Exported out = export_of({{"word/document.xml", document_xml(body)}}, pairs);
  ASSERT_EQ(out.mode, "inplace") << out.log;
  EXPECT_EQ(out.parts.at("word/document.xml"), document_xml(want));
}

// Covers how entries are chosen for editing and how each kind is read: XML, lenient HTML, plain
// text, and a MIME archive that can be searched in place just when its text is not encoded.
TEST(MaskedDocxAsImportReads, EveryTextEntryIsEditedAndEncodedArchivesRebuild) {
  // Declares dat as text/plain, which is what makes word/notes.dat a text entry. The extensions
  // htm, txt, svg and vml are not declared here, yet entries with them are expected to be edited
  // as well.
  const std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>)"
      R"(<Default Extension="dat" ContentType="text/plain"/>)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
      R"(</Types>)";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "Faisal Al-Dosari";  // binary: copied as it is
  // Each entry hides the values in its own way. The HTML mixes a decomposed letter, named entities
  // and a composed letter in one name, then splits another name at a bold element. In the text
  // file the ampersand and angle brackets are plain characters, and the line end inside the name
  // counts as white space.
  const std::map<std::string, std::string> parts = {
      {"[Content_Types].xml", types},
      {"word/document.xml", document_xml(paragraph(run_of("x")))},
      {"word/header1.xml", part_of("w:hdr", paragraph(run_of("055&#xA0;987&#xA0;6543")))},
      {"word/comments.xml",
       part_of("w:comments", "<w:comment w:author=\"Faisal&#xA0;Al-Dosari\">" +
                                 paragraph(run_of("Faisal") + "<w:r><w:tab/></w:r>" + run_of("Al-Dosari")) +
                                 "</w:comment>")},
      {"word/afchunk.htm",
       "<html><body><p title=\"Faisal Al-Dosari\">Jose\u0301&nbsp;N&uacute;\u00F1ez<br>"
       "Faisal<b> Al-Dosari</b></p></body></html>"},
      {"word/chunk1.txt", "call 055 987  6543 & <Faisal\r\nAl-Dosari>"},
      {"word/notes.dat", "Faisal Al-Dosari"},
      {"word/media/drawing.svg",
       "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>Faisal Al-Dosari</title><text>055 987 6543</text></svg>"},
      {"word/drawings/vmlDrawing1.vml",
       "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:shape alt=\"Faisal "
       "Al-Dosari\"><v:textbox><div>055 987 6543<br></div></v:textbox></v:shape></xml>"},
      {"word/media/image1.png", png},
  };
  auto out = export_of(parts, kPairs);
  ASSERT_EQ(out.mode, "inplace") << out.log;
  // The content types and the main document are left out of this list, so they are not compared.
  // The image is in it with its input bytes, because an edit inside binary data would change its
  // length and corrupt it.
  const std::map<std::string, std::string> want = {
      {"word/header1.xml", part_of("w:hdr", paragraph(run_of("[PHONE-1]")))},
      {"word/comments.xml",
       part_of("w:comments", "<w:comment w:author=\"Author\">" +
                                 paragraph(run_of("[P-1]") + "<w:r></w:r>" + run_of("")) + "</w:comment>")},
      // HTML is read leniently, its named entities decoded.
      {"word/afchunk.htm", "<html><body><p title=\"[P-1]\">[P-2]<br>[P-1]<b></b></p></body></html>"},
      {"word/chunk1.txt", "call [PHONE-1] & <[P-1]>"},
      {"word/notes.dat", "[P-1]"},  // text by its declared content type
      {"word/media/drawing.svg",
       "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>[P-1]</title><text>[PHONE-1]</text></svg>"},
      // Not well-formed XML (an open <br>): read as markup.
      {"word/drawings/vmlDrawing1.vml",
       "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:shape alt=\"[P-1]\"><v:textbox><div>[PHONE-1]<br></div>"
       "</v:textbox></v:shape></xml>"},
      {"word/media/image1.png", png},
  };
  // Indexing the map yields an empty string for a missing entry, so a lost part shows up as a
  // mismatch under its name and the loop goes on.
  for (const auto& [name, bytes] : want) EXPECT_EQ(out.parts[name], bytes) << name;

  // A MIME archive whose text is quoted-printable cannot be searched as it stands.
  const std::string mht =
      "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<p>Faisal Al-=\r\nDosari</p>\r\n--b--\r\n";
  // In quoted-printable an equals sign at the end of a line joins it to the next, so the name is
  // whole for a reader but broken in the bytes. The export is expected to give up editing here
  // rather than deliver a copy in which the name was not found.
  auto encoded =
      export_of({{"word/document.xml", document_xml(paragraph(run_of("x")))}, {"word/afchunk.mht", mht}}, kPairs);
  EXPECT_EQ(encoded.mode, "rebuild");
  // The message has to name the entry that caused the fallback, as the mode alone would not tell
  // which of the parts it was.
  EXPECT_NE(encoded.log.find("DOCX inplace failed; rebuilding error=encoded MIME part in word/afchunk.mht"),
            std::string::npos)
      << encoded.log;
  // The same archive without the encoding: the header now says 8bit and the name stands on one
  // line. The counts 16 and 12 are the lengths of the strings being replaced, with \r and \n as
  // one character each.
  std::string plain = mht;
  plain.replace(plain.find("quoted-printable"), 16, "8bit");
  plain.replace(plain.find("Al-=\r\nDosari"), 12, "Al-Dosari");
  auto eight_bit =
      export_of({{"word/document.xml", document_xml(paragraph(run_of("x")))}, {"word/afchunk.mht", plain}}, kPairs);
  EXPECT_EQ(eight_bit.mode, "inplace") << eight_bit.log;
  // Searches for the paragraph instead of comparing the whole archive, so the test does not fix
  // how the MIME headers and boundaries are written back.
  EXPECT_NE(eight_bit.parts["word/afchunk.mht"].find("<p>[P-1]</p>"), std::string::npos)
      << eight_bit.parts["word/afchunk.mht"];
}

// Renaming a part has to reach everything that refers to it: its own relationships file, the
// targets in other relationships files and the overrides in the content types. A reference left
// behind would point to nothing and still show the original.
TEST(MaskedDocxAsImportReads, EntriesNamedAfterAnOriginalGetNeutralNames) {
  const std::string types =
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
      R"(<Override PartName="/word/media/Faisal%20Al-Dosari%200559876543.PNG" ContentType="image/png"/>)"
      R"(<Override PartName="/word/header_Faisal_Al-Dosari.xml" ContentType="application/xml"/>)"
      R"(</Types>)";
  // Builds one relationship. The target is inserted as given, so the callers decide whether it is
  // percent-encoded, relative or absolute.
  auto rel = [](std::string_view id, std::string_view target) {
    return "<Relationship Id=\"" + std::string(id) + "\" Type=\"t\" Target=\"" + std::string(target) + "\"/>";
  };
  const std::string rels_ns = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::string image = "\x89PNG image bytes";
  // The image with the name in its file name is referred to in several spellings: relative and
  // percent-encoded, absolute with plain blanks, and percent-encoded in the content types. The
  // header writes the name with underscores instead of blanks, which has to count as the same
  // value.
  const std::map<std::string, std::string> parts = {
      {"[Content_Types].xml", types},
      {"word/document.xml", document_xml(paragraph(run_of("Faisal Al-Dosari")))},
      {"word/_rels/document.xml.rels", rels_ns + rel("rId1", "media/Faisal%20Al-Dosari%200559876543.PNG") +
                                           rel("rId2", "/word/media/Faisal Al-Dosari 0559876543.PNG") +
                                           rel("rId3", "header_Faisal_Al-Dosari.xml") +
                                           rel("rId4", "media/image1.png") + "</Relationships>"},
      {"word/media/Faisal Al-Dosari 0559876543.PNG", image},
      {"word/media/image1.png", image},
      {"word/header_Faisal_Al-Dosari.xml", part_of("w:hdr", paragraph(run_of("h")))},
      {"word/_rels/header_Faisal_Al-Dosari.xml.rels",
       rels_ns + rel("rId1", "media/Faisal%20Al-Dosari%200559876543.PNG") + "</Relationships>"},
  };
  // Uses its own pairs because the number stands in the file name without blanks, unlike the one
  // in kPairs.
  auto out = export_of(parts, {{"Faisal Al-Dosari", "[P-1]"}, {"0559876543", "[PHONE-1]"}});
  ASSERT_EQ(out.mode, "inplace") << out.log;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : out.parts) names.push_back(name);
  // The names are in the sorted order of the map. image1.png is taken, so the renamed image
  // becomes image2.png, with its extension in lower case; the header becomes part1.xml and its
  // relationships file follows as part1.xml.rels. The entry _rels/.rels was not among the parts
  // given above.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                                             "word/_rels/part1.xml.rels", "word/document.xml", "word/media/image1.png",
                                             "word/media/image2.png", "word/part1.xml"}));
  EXPECT_EQ(out.parts["word/media/image2.png"], image);
  // Each target keeps its form: rId1 stays relative to the folder word, rId2 stays absolute, and
  // both lead to the same renamed image. rId4 already had a neutral name and is unchanged.
  EXPECT_EQ(out.parts["word/_rels/document.xml.rels"],
            rels_ns + rel("rId1", "media/image2.png") + rel("rId2", "/word/media/image2.png") +
                rel("rId3", "part1.xml") + rel("rId4", "media/image1.png") + "</Relationships>");
  // The relationships file of the header was itself renamed, and the target inside it has to be
  // rewritten too.
  EXPECT_EQ(out.parts["word/_rels/part1.xml.rels"], rels_ns + rel("rId1", "media/image2.png") + "</Relationships>");
  const std::string& written_types = out.parts["[Content_Types].xml"];
  // Overrides are tied to parts by name, so without this change the renamed image and header would
  // lose their declared types.
  EXPECT_NE(written_types.find(R"(PartName="/word/media/image2.png")"), std::string::npos) << written_types;
  EXPECT_NE(written_types.find(R"(PartName="/word/part1.xml")"), std::string::npos) << written_types;

  // A value that is one of the package's own words renames none of its parts.
  auto words = export_of(parts, {{"document", "[D]"}, {"media", "[M]"}, {"header", "[H]"}});
  ASSERT_EQ(words.mode, "inplace") << words.log;
  // These names contain the words "document" and "media" from the mapping. Replacing them there
  // would break the fixed structure by which the package finds its parts, although the same words
  // are still masked as values elsewhere.
  for (const char* kept : {"word/document.xml", "word/media/image1.png", "word/_rels/document.xml.rels"})
    EXPECT_TRUE(words.parts.contains(kept)) << kept;
}

// Relationships decide what the copy leaves out, but never the package's
// own parts, whatever type a relationship claims for them.
TEST(MaskedDocxAsImportReads, ARelationshipCannotDropThePackagesOwnParts) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Four relationships claim a type that marks embedded content. The targets resolve against the
  // folder word, so rId1 names the main document, rId3 this relationships file itself and rId4 the
  // workbook, while rId2 reaches the content types by an absolute path.
  const std::string rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                           R"(<Relationship Id="rId1" Type=")" +
                           rel +
                           R"(package" Target="document.xml"/>)"
                           R"(<Relationship Id="rId2" Type=")" +
                           rel +
                           R"(oleObject" Target="/[Content_Types].xml"/>)"
                           R"(<Relationship Id="rId3" Type=")" +
                           rel +
                           R"(package" Target="_rels/document.xml.rels"/>)"
                           R"(<Relationship Id="rId4" Type=")" +
                           rel + R"(package" Target="embeddings/Book1.xlsx"/></Relationships>)";
  // The workbook is a mere two bytes, which is enough because the test asks whether the entry is
  // there and never opens it.
  const Exported out = export_of(
      {{"word/document.xml", part_of("w:document", "<w:body>" + paragraph(run_of("Faisal Al-Dosari")) + "</w:body>")},
       {"word/_rels/document.xml.rels", rels},
       {"word/embeddings/Book1.xlsx", "PK"}},
      kPairs);
  EXPECT_EQ(out.mode, "inplace");
  for (const char* kept : {"word/document.xml", "[Content_Types].xml", "word/_rels/document.xml.rels"})
    EXPECT_TRUE(out.parts.contains(kept)) << kept;
  // The workbook is the one target that is really embedded content, so it is left out, which shows
  // that the rule itself is active and the three parts above were spared on purpose.
  EXPECT_FALSE(out.parts.contains("word/embeddings/Book1.xlsx"));
  const std::string& kept_rels = out.parts.at("word/_rels/document.xml.rels");
  // A relationship lives and dies with its target: rId1 stays because the main document stays, and
  // rId4 goes with the workbook, so that no reference to a missing entry remains.
  EXPECT_NE(kept_rels.find(R"(Id="rId1")"), std::string::npos) << kept_rels;
  EXPECT_EQ(kept_rels.find(R"(Id="rId4")"), std::string::npos) << kept_rels;
}

}  // namespace
