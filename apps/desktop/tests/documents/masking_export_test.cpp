// Reading the masking data, replacement pairs, format words and the payload.
#include "documents/masking_export.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "masking_export_internal.h"
#include "masking_export_test_util.h"
#include "masking_export_text.h"

namespace {

using namespace orvek::documents::masking_export;
using detail::read_masking_data;
using detail::replacements_from_mapping;

// Keeps the page texts alone, so a case below states which pages were chosen and how many; page
// numbers are checked on their own.
std::vector<std::string> texts(const detail::MaskingInput& in) {
  std::vector<std::string> v;
  for (const auto& p : in.pages) v.push_back(p.text);
  return v;
}

// The order is masked_pages, then pages, then masked_text. Being present is what settles the
// choice between the two lists: masked_pages set to null still shuts out pages, and only
// masked_text can then supply a page.
TEST(MaskingExportInput, PagesComeFromTheFirstKeyPresent) {
  struct Case {
    const char* data;
    std::vector<std::string> pages;
  } cases[] = {
      {R"({"masked_pages":[{"text":"a"},{"page_number":7,"text":"b"}],"pages":[{"text":"x"}]})", {"a", "b"}},
      {R"({"pages":[{"text":"x"},{"text":5},"s",{}],"masked_text":"t"})", {"x", "", "", ""}},
      // A present masked_pages that is empty or not a list does not fall back to pages.
      {R"({"masked_pages":[],"pages":[{"text":"x"}],"masked_text":"t"})", {"t"}},
      {R"({"masked_pages":{"text":"a"},"pages":[{"text":"x"}]})", {}},
      {R"({"masked_pages":null,"pages":[{"text":"x"}],"masked_text":"t"})", {"t"}},
      {R"({"masked_text":"only"})", {"only"}},
      {R"({"masked_text":3})", {}},
      {R"({})", {}},
      {R"([1,2])", {}},
  };
  // An entry without a usable text still counts as a page: the list of "x", a number, a bare
  // string and an empty object gives four pages, the last three blank.
  for (const auto& c : cases) EXPECT_EQ(texts(read_masking_data(Json::parse(c.data))), c.pages) << c.data;

  // A missing or negative page_number is replaced by the entry's place in the list, counted from
  // 1, so -2 on the third entry becomes 3 while the given 7 stays.
  auto in = read_masking_data(
      Json::parse(R"({"masked_pages":[{"text":"a"},{"page_number":7,"text":"b"},{"page_number":-2}]})"));
  EXPECT_EQ(in.pages[0].page_number, 1u);
  EXPECT_EQ(in.pages[1].page_number, 7u);
  EXPECT_EQ(in.pages[2].page_number, 3u);
  EXPECT_EQ(in.mapping, Json::array());
  EXPECT_EQ(in.report, Json::object());
  // A mapping or report of an unexpected type is passed on as it came; the empty list and empty
  // object stand in only for absent keys.
  auto odd = read_masking_data(Json::parse(R"({"mapping":"m","report":[1]})"));
  EXPECT_EQ(odd.mapping, "m");
  EXPECT_EQ(odd.report, Json::parse("[1]"));
}

TEST(MaskingExportPairs, TrimmedFirstWinsLongestFirstStable) {
  Json mapping = Json::parse(R"([
    {"original":"abc","replacement":"[S]"},
    {"original":"  Salem Ali ","replacement":" [P1] "},
    {"original":"0123456789","replacement":"[ID1]"},
    {"original":"Salem Ali","replacement":"[P2]"},
    {"original":"9876543210","replacement":""},
    {"original":"   ","replacement":"[BLANK]"},
    {"replacement":"[NONE]"},
    {"original":7,"replacement":"[NUM]"},
    {"original":"x"},
    {"original":"0551234567","replacement":"[PH]","spellings":["055 123 4567"," 0551234567 ",3,"x"]},
    "not an entry"
  ])");
  // Originals are trimmed before they are compared, so the second "Salem Ali" is dropped as a
  // duplicate, while the blanks in " [P1] " stay. The spelling "x" is dropped too, because the
  // earlier entry "x" holds it with an empty replacement. The three originals of ten characters
  // keep their mapping order.
  auto pairs = replacements_from_mapping(mapping);
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& p : pairs) got.emplace_back(p.original, p.replacement);
  // Each other spelling of an original is searched for like it.
  std::vector<std::pair<std::string, std::string>> want = {
      {"055 123 4567", "[PH]"}, {"0123456789", "[ID1]"}, {"9876543210", ""}, {"0551234567", "[PH]"},
      {"Salem Ali", " [P1] "},  {"abc", "[S]"},          {"x", ""}};
  EXPECT_EQ(got, want);
  // A single entry that is not wrapped in a list yields no pairs.
  EXPECT_TRUE(replacements_from_mapping(Json::parse(R"({"original":"a"})")).empty());
  // The same mapping carried as its text gives the same pairs.
  std::vector<std::pair<std::string, std::string>> from_text;
  for (auto& p : replacements_from_mapping(orvek::protocol::raw_json(mapping.dump())))
    from_text.emplace_back(p.original, p.replacement);
  EXPECT_EQ(from_text, want);
  // Text that breaks off in the middle of the JSON gives no pairs instead of an exception.
  EXPECT_TRUE(replacements_from_mapping(orvek::protocol::raw_json(R"([{"original":)")).empty());
}

TEST(MaskingExportFormat, WordsAreLowerCasedAndCheckedExactly) {
  Json data = Json::parse(R"({"masked_text":"x","mapping":[{"original":"a","replacement":"b"}],"report":{"n":1}})");
  for (const char* word : {"PDF", "pdf", "Pdf"}) {
    auto out = build_binary_export(word, data, std::nullopt);
    ASSERT_TRUE(out.has_value()) << word;
    EXPECT_EQ((*out)["format"], "pdf");
    EXPECT_EQ((*out)["mime_type"], "application/pdf");
  }
  // The word is not trimmed, so " pdf" is refused, and lower-casing reaches beyond ASCII, as "À"
  // shows. The message quotes the lowered word. The first pair sets the element type that the
  // braced ones convert to.
  for (auto [word, shown] : {std::pair{"txt", "txt"}, {"TXT", "txt"}, {" pdf", " pdf"}, {"ÀPDF", "àpdf"}, {"", ""}}) {
    auto out = build_binary_export(word, data, std::nullopt);
    ASSERT_FALSE(out.has_value()) << word;
    EXPECT_EQ(out.error().code, "EXPORT_FAILED");
    EXPECT_EQ(out.error().message, std::string("unsupported host export format: ") + shown);
  }
}

TEST(MaskingExportPayload, KeysInOrderAndValuesCopied) {
  Json mapping = Json::parse(R"([{"label":"PERSON","original":"Ali","replacement":"[P]"}])");
  Json payload = export_payload("docx", std::string("PK\x03\x04", 4), "inplace", kDocxMime, mapping, Json{{"k", 1}});
  // Comparing the dumped text pins the key order and the explicit null for path as well as the
  // values. The four content bytes encode as "UEsD" for the first three and "BA==" for the last.
  EXPECT_EQ(
      payload.dump(),
      R"({"content":"UEsDBA==","encoding":"base64","format":"docx","mapping":[{"label":"PERSON","original":"Ali","replacement":"[P]"}],)"
      R"("mime_type":"application/vnd.openxmlformats-officedocument.wordprocessingml.document","mode":"inplace","path":null,"report":{"k":1}})");

  auto ok = success_response("id-1", payload);
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.id, "id-1");
  EXPECT_EQ(ok.version, "1.0");
  EXPECT_EQ(ok.data, payload);
  EXPECT_FALSE(ok.error.has_value());
  // 24 characters is the length of a UTC time with milliseconds, such as 2000-01-01T00:00:00.000Z.
  EXPECT_EQ(ok.timestamp.size(), 24u);
  EXPECT_EQ(ok.timestamp.back(), 'Z');

  auto bad = error_response("id-2", ExportError::failed("unsupported host export format: txt"));
  EXPECT_FALSE(bad.success);
  EXPECT_FALSE(bad.data.has_value());
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_EQ(bad.error->code, "EXPORT_FAILED");
  EXPECT_EQ(bad.error->message, "unsupported host export format: txt");
  // The empty data field must still be written, as null, so that a failed response has the same
  // keys to read.
  auto line = bad.to_json_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find(R"("data":null)"), std::string::npos);
}

}  // namespace

namespace {

// Every occurrence, overlapping ones included, as a plain search finds them.
TEST(MaskingExportNeedles, FindsWhatAPlainSearchFinds) {
  const std::string long_a = "سالم بن علي العتيبي";  // longer than the 16-byte key, same prefix as the next
  const std::string long_b = "سالم بن علي الحربي";
  // The two digit needles are 16 and 17 bytes long, at the key length and one past it, and the
  // shorter is a prefix of the longer. The run "aaaa" alone gives four, three and two overlapping
  // hits for "a", "aa" and "aaa".
  std::vector<std::string> needles = {
      long_a, long_b, "سالم", "a", "aa", "aaa", "0123456789012345", "01234567890123456"};
  const std::string text = "x " + long_a + " aaaa " + long_b + " سالم 01234567890123456 " + long_a + long_a;
  detail::NeedleSet set(needles);
  std::vector<std::pair<size_t, size_t>> got, want;
  const auto hits = set.find_all(text);
  ASSERT_TRUE(hits.has_value());
  for (const auto& h : *hits) got.emplace_back(h.start, h.needle);
  // This loop builds its pairs by start and then by needle index, so they are already sorted and
  // only the other list needs sorting. Near the end of the text, compare sees a shortened piece,
  // which cannot equal a longer needle.
  for (size_t i = 0; i < text.size(); ++i)
    for (size_t n = 0; n < needles.size(); ++n)
      if (text.compare(i, needles[n].size(), needles[n]) == 0) want.emplace_back(i, n);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  // A needle given twice is one needle, reported under its first index.
  const auto twice = detail::NeedleSet({"ab", "x", "ab"}).find_all("abab");
  ASSERT_TRUE(twice.has_value());
  ASSERT_EQ(twice->size(), 2u);
  // Sums leave the order of the hits open: starts 0 and 2 add up to 2, and a needle sum of 0 means
  // both hits carry index 0.
  EXPECT_EQ((*twice)[0].start + (*twice)[1].start, 2u);
  EXPECT_EQ((*twice)[0].needle + (*twice)[1].needle, 0u);
  // An empty needle would match at every position; it is expected to match nowhere.
  const auto none = detail::NeedleSet({""}).find_all("abc");
  EXPECT_TRUE(none.has_value() && none->empty());
  // Needles inside needles at every byte: the search gives up rather than
  // hold several hits per byte, and still tells whether any occurs.
  const std::string periodic(100'000, 'a');
  const detail::NeedleSet nested({"aaaaa", "aaaa", "aaa", "aa", "a"});
  // A full answer would hold 499,990 hits, nearly five for each byte. Callers must tell this
  // missing result apart from an empty list, which means nothing was found.
  EXPECT_FALSE(nested.find_all(periodic).has_value());
  EXPECT_TRUE(nested.occurs_in(periodic));
  // The same needles succeed on sparse text, so the limit depends on the hits and not on the
  // needles: "aa" gives two hits for "a" and one for "aa" in 2,002 bytes.
  const auto sparse = nested.find_all(std::string(1'000, 'b') + "aa" + std::string(1'000, 'b'));
  ASSERT_TRUE(sparse.has_value());
  EXPECT_EQ(sparse->size(), 3u);
}

}  // namespace
