// Masking past what a page shows apart: values cut by a page break,
// characters a reader does not see, the mapping's places and spellings that
// give every place back its own text, the entities that could not be
// masked, and needles whose matches are too many to hold at once.
#include "masking/masking.h"
#include "masking_kit.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using zorvin::Json;
using zorvin::SidecarConfig;
using zorvin::masking::testing::apply_ok;
using zorvin::masking::testing::entity;
namespace mk = zorvin::masking;

namespace {

Json page_list(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (std::size_t i = 0; i < texts.size(); ++i) out.push_back({{"page_number", i + 1}, {"text", texts[i]}});
  return out;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "\n\n" : "") + texts[i];
  return out;
}

std::string demasked(const Json& data) {
  auto back = mk::masking_demask({{"masked_text", data["masked_text"]}, {"mapping", data["mapping"]}});
  EXPECT_TRUE(back.has_value());
  return back ? (*back)["text"].get<std::string>() : std::string();
}

}  // namespace

TEST(MaskingAcrossPages, AValueCutByAPageBreakIsOneValueOnBothPages) {
  const std::vector<std::string> lease = {"عقد إيجار. المستأجر محمد بن", "سعود القحطاني، الجوال 0551234567."};
  Json data = apply_ok({{"pages", page_list(lease)},
                        {"entities", {entity("محمد بن سعود القحطاني", "PERSON"), entity("0551234567", "PHONE")}}});
  EXPECT_EQ(data["masked_pages"][0]["text"], "عقد إيجار. المستأجر [PERSON-1]");
  EXPECT_EQ(data["masked_pages"][1]["text"], "[PERSON-1]، الجوال [PHONE-1].");
  // One value: one span in the counts, one element of entities_applied.
  EXPECT_EQ(data["report"]["by_label"], Json::parse(R"({"PERSON":1,"PHONE":1})"));
  EXPECT_EQ(data["entities_applied"].size(), 2u);
  EXPECT_EQ(data["stats"]["entities_applied"], 2);
  EXPECT_EQ(data["stats"]["entities_skipped"], 0);
  EXPECT_EQ(data["entities_skipped"], Json::array());
  // The mapping records what each part held.
  EXPECT_EQ(data["mapping"][0], Json::parse(R"({"label":"PERSON","original":"محمد بن سعود القحطاني","places":[1,2],
      "replacement":"[PERSON-1]","spellings":["محمد بن","سعود القحطاني"]})"));
  EXPECT_EQ(demasked(data), joined(lease));

  // A phone in groups, cut where a page ends in a line break and a blank
  // page follows: the chunker joins the two non-blank pages with a blank.
  const std::vector<std::string> call = {"الجوال 055 123\n", "  ", "4567 شكرا"};
  data = apply_ok({{"pages", page_list(call)}, {"entities", {entity("055 123 4567", "PHONE")}}});
  EXPECT_EQ(data["masked_text"], "الجوال [PHONE-1]\n\n\n  \n\n[PHONE-1] شكرا");
  EXPECT_EQ(demasked(data), joined(call));
}

TEST(MaskingAcrossPages, RoundTripsGiveTheSourceBack) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    Json entities;
    std::vector<std::string> gone;  // texts the masked pages must not hold
  };
  const Case cases[] = {
      {"whole and broken over a line",
       {"محمد بن سعود و محمد\nبن سعود"},
       {entity("محمد بن سعود", "PERSON")},
       {"محمد", "سعود"}},
      {"a name and a phone cut by a page break",
       {"عقد إيجار. المستأجر محمد بن", "سعود القحطاني، الجوال 0551 234", "567. وشكرا"},
       {entity("محمد بن سعود القحطاني", "PERSON"), entity("0551 234 567", "PHONE")},
       {"محمد", "القحطاني", "0551", "567"}},
      {"tatweel in one place",
       {"المدير فيـــصل بن سعود الدوسري، ونائبه فيصل بن سعود الدوسري"},
       {entity("فيصل بن سعود الدوسري", "PERSON")},
       {"فيصل", "فيـــصل", "الدوسري"}},
      {"marks inside a phone, and its whole form",
       {"جوال 055\u00AD123\u200F4567 أو 0551234567"},
       {entity("0551234567", "PHONE")},
       {"055", "4567"}},
  };
  for (const Case& c : cases) {
    for (const char* strategy : {"placeholder", "synthetic", "hash", "blackbox"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + strategy);
      const Json data = apply_ok({{"pages", page_list(c.pages)}, {"entities", c.entities}, {"strategy", strategy}});
      // What is left outside the replacements (a digest may hold any digits).
      std::string masked = data["masked_text"];
      for (const Json& m : data["mapping"]) {
        const std::string r = m["replacement"];
        for (std::size_t at = masked.find(r); at != std::string::npos; at = masked.find(r, at))
          masked.replace(at, r.size(), "|");
      }
      for (const std::string& g : c.gone) EXPECT_EQ(masked.find(g), std::string::npos) << g << " in " << masked;
      EXPECT_EQ(data["entities_skipped"], Json::array());
      // Blocks that several values share stay masked, as they must.
      if (std::string(strategy) != "blackbox") {
        EXPECT_EQ(demasked(data), joined(c.pages));
      }
    }
  }
}

TEST(MaskingInvisible, EachInvisibleCharacterInsideAValueIsPassedOver) {
  const char* marks[] = {"\u0640", "\u200C", "\u200D", "\u200B", "\u00AD", "\u200E", "\u200F",
                         "\u061C", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066",
                         "\u2067", "\u2068", "\u2069", "\u034F", "\u180E", "\u2060", "\u2063"};
  struct Value {
    const char* label;
    std::string head;  // the value is head + tail; the mark goes between
    std::string tail;
  };
  const Value values[] = {
      {"PHONE", "055", "1234567"},
      {"NATIONAL_ID", "10987", "65439"},
      {"IBAN", "SA03800000", "00608010167519"},
      {"PERSON", "في", "صل بن سعود"},
  };
  for (const Value& v : values) {
    for (const char* mark : marks) {
      SCOPED_TRACE(std::string(v.label) + " " + mark);
      const std::string plain = v.head + v.tail;
      const std::string text = "قبل " + v.head + mark + v.tail + " بعد";
      // The entity as the rules give it (the plain value), or with the mark.
      for (const std::string& found : {plain, v.head + mark + v.tail}) {
        const Json data = apply_ok({{"text", text}, {"entities", {entity(found.c_str(), v.label)}}});
        EXPECT_EQ(data["masked_text"], "قبل [" + std::string(v.label) + "-1] بعد");
      }
    }
  }
  // Tatweel in the entity's text, not on the page; and both spellings on one
  // page share one replacement, each place keeping its spelling.
  Json data = apply_ok({{"text", "فيصل بن سعود / فيـــصل بن سعود"}, {"entities", {entity("فيـــصل بن سعود", "P")}}});
  EXPECT_EQ(data["masked_text"], "[P-1] / [P-1]");
  EXPECT_EQ(data["mapping"][0]["places"], Json::parse("[0,1]"));
  EXPECT_EQ(demasked(data), "فيصل بن سعود / فيـــصل بن سعود");
}

TEST(MaskingApply, EntitiesThatCouldNotBeMaskedAreNamed) {
  const Json entities = {
      entity("غائب", "PERSON", {{"id", "e1"}}),
      entity(" Ali ", "PERSON", {{"id", 7}}),
      entity("Mohammed Ali", "PERSON", {{"id", "e3"}}),
      entity("Sara", "PERSON", {{"status", "rejected"}}),
      entity("  ", "PERSON"),
      entity("غائب", "OTHER", {{"id", "e6"}}),
  };
  const Json data = apply_ok({{"text", "Mohammed Ali met Sara"}, {"entities", entities}});
  EXPECT_EQ(data["masked_text"], "[PERSON-1] met Sara");
  // In input order; two entities of one text both named; the count stays
  // that of the texts.
  EXPECT_EQ(data["entities_skipped"], Json::parse(R"([
      {"id":"e1","label":"PERSON","reason":"not_found","text":"غائب"},
      {"id":null,"label":"PERSON","reason":"overlapped","text":"Ali"},
      {"id":"e6","label":"OTHER","reason":"not_found","text":"غائب"}])"));
  EXPECT_EQ(data["stats"]["entities_skipped"], 2);
  // The export answers them too.
  auto exported = mk::masking_export(SidecarConfig::defaults(),
                                     {{"format", "txt"}, {"text", "Mohammed Ali met Sara"}, {"entities", entities}});
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ((*exported)["entities_skipped"], data["entities_skipped"]);
}

TEST(MaskingApply, EntitiesOfOneValueSpelledTwoWaysAreNotSkipped) {
  // The rules give each spelling its own entity; the longer one's search
  // takes the places of both, and neither is named as left unmasked.
  const std::string text = "جوال 055\u00AD1234567 أو 0551234567، فيـــصل بن  سعود و فيصل بن سعود";
  const Json entities = {entity("055\u00AD1234567", "PHONE", {{"id", "p1"}}),
                         entity("0551234567", "PHONE", {{"id", "p2"}}), entity("فيـــصل بن  سعود", "PERSON"),
                         entity("فيصل بن سعود", "PERSON")};
  const Json data = apply_ok({{"text", text}, {"entities", entities}});
  EXPECT_EQ(data["masked_text"], "جوال [PHONE-1] أو [PHONE-1]، [PERSON-1] و [PERSON-1]");
  EXPECT_EQ(data["entities_skipped"], Json::array());
  EXPECT_EQ(data["stats"]["entities_skipped"], 0);
  EXPECT_EQ(demasked(data), text);
  // Digests are of the value too: one digest, one entry, each spelling.
  const Json hashed = apply_ok({{"text", text}, {"entities", entities}, {"strategy", "hash"}});
  ASSERT_EQ(hashed["mapping"].size(), 2u) << hashed["mapping"].dump();
  std::map<std::string, std::string> digest;
  for (const Json& e : hashed["mapping"]) digest[e["label"]] = e["replacement"];
  const std::string phone = digest["PHONE"], person = digest["PERSON"];
  EXPECT_EQ(hashed["masked_text"], "جوال " + phone + " أو " + phone + "، " + person + " و " + person);
  EXPECT_EQ(demasked(hashed), text);
  // A spelling whose places a longer value took stays named.
  const Json inside =
      apply_ok({{"text", "Mohammed A\u200Bli"},
                {"entities", {entity("Mohammed A\u200Bli", "PERSON"), entity("Ali", "PERSON", {{"id", "a"}})}}});
  EXPECT_EQ(inside["entities_skipped"],
            Json::parse(R"([{"id":"a","label":"PERSON","reason":"overlapped","text":"Ali"}])"));
}

TEST(MaskingApply, NeedlesThatMatchTooOftenToHoldArePlacedABandAtATime) {
  // "a" x 1,000,007 with the needles "a" x 1 .. 40: over four million
  // matches. The longest needle claims the text in tiles, and the seven
  // bytes left over go to the needle of seven.
  std::string text(1000007, 'a');
  Json entities = Json::array();
  for (int k = 40; k >= 1; --k) entities.push_back(entity(std::string(static_cast<std::size_t>(k), 'a').c_str(), "L"));
  Json data = apply_ok({{"text", text}, {"entities", entities}});
  std::string want;
  for (int i = 0; i < 25000; ++i) want += "[L-1]";
  want += "[L-2]";
  EXPECT_EQ(data["masked_text"], want);
  EXPECT_EQ(data["stats"]["entities_applied"], 25001);
  EXPECT_EQ(data["stats"]["entities_skipped"], 38);
  EXPECT_EQ(data["entities_skipped"][0]["reason"], "overlapped");
  // One needle alone with more matches than are held: its own search, streamed.
  auto r = mk::masking_apply(SidecarConfig::defaults(),
                             {{"text", std::string(2200000, 'b')}, {"entities", {entity("b", "L")}}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["stats"]["entities_applied"], 2200000);
  EXPECT_EQ((*r)["masked_text"].get_ref<const std::string&>().size(), 2200000u * 5);
  const auto& applied = (*r)["entities_applied"].get_binary();
  EXPECT_EQ(applied.size(), 2200000u * 25 + 1);  // [{"label":"L","text":"b"},...]
}
