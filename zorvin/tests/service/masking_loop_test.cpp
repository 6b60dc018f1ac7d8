// Masking and demasking through the real binary's request loop (also under
// the sanitizers): entities a reader cannot see, values whose white space
// meets an invisible character, and the demasking answer's counts.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "process.h"

using nlohmann::json;
using zorvin::testing::ZorvinProcess;

namespace {

// A failed call is reported with its whole answer, but the test runs on with whatever "data"
// holds, so the first message in the log is the one to read.
json mask(ZorvinProcess& proc, const json& payload) {
  json r = proc.call("masking_apply", payload);
  EXPECT_EQ(r["success"], true) << r.dump();
  return r["data"];
}

// The masked text demasked with its own mapping.
std::string round_trip(ZorvinProcess& proc, const json& masked) {
  // The masked text and the mapping go back as the masking answer gave them. Nothing else is
  // passed, so all that is needed to restore the text must be in those two fields.
  json r = proc.call("masking_demask", {{"masked_text", masked["masked_text"]}, {"mapping", masked["mapping"]}});
  EXPECT_EQ(r["success"], true) << r.dump();
  return r["data"]["text"];
}

}  // namespace

TEST(MaskingLoop, TheCaseOfAnEntityOfInvisibleCharacters) {
  // The stored request goes out byte for byte, so the case file must end its line with a newline:
  // the answer is awaited before standard input is closed.
  std::ifstream in(std::string(TEST_DIR) + "/cases/entity-of-invisible-characters.jsonl");
  std::stringstream line;
  line << in.rdbuf();
  // A missing or unreadable case file leaves the stream empty and stops the test here, before a
  // process waits for a request that will not come.
  ASSERT_FALSE(line.str().empty());
  ZorvinProcess proc;
  ASSERT_TRUE(proc.send_raw(line.str()));
  auto answer = proc.read_line();
  ASSERT_TRUE(answer.has_value());
  const json r = json::parse(*answer);
  ASSERT_EQ(r["success"], true) << *answer;
  const std::string masked = r["data"]["masked_text"];
  // Two places share [PERSON-1] while three entities count as applied, so the count below is not
  // the number of different placeholders.
  EXPECT_EQ(masked, "الاسم: [PERSON-1]\nالجوال: [PHONE-1]\nالتوقيع: [PERSON-1]");
  EXPECT_EQ(r["data"]["entities_skipped"], json::array());
  EXPECT_EQ(r["data"]["stats"]["entities_applied"], 3);
  proc.close_stdin();
  EXPECT_EQ(proc.drain_stdout(), "");  // one answer, nothing else
  EXPECT_EQ(proc.wait(), 0);
}

TEST(MaskingLoop, AnEntityThatFoldsToNothingIsSearchedAsWritten) {
  ZorvinProcess proc;
  const std::string text =
      "الاسم: ـــــــــــــــ التوقيع: ـــــــ\nSara\u00A0Omar 055\u00AD1234567 فيـــصل \u200B\u200B end";
  // The values are written plainly while the text hides them: the phone has a soft hyphen after
  // 055, the name a no-break space, and فيصل a fill inside the word. The BLANK values consist only
  // of characters that matching otherwise passes over.
  const json entities = {{{"text", "ـــــــــــــــ"}, {"label", "BLANK"}},
                         {{"text", "ـــــــ"}, {"label", "BLANK"}},
                         {{"text", "\u200B\u200B"}, {"label", "BLANK"}},
                         {{"text", "0551234567"}, {"label", "PHONE"}},
                         {{"text", "Sara Omar"}, {"label", "PERSON"}},
                         {{"text", "فيصل"}, {"label", "PERSON"}},
                         // A short fill that stands only inside longer fills and
                         // inside a name, which are masked whole.
                         {{"text", "ـــ"}, {"label", "BLANK"}}};
  // The short fill does occur in the text, so its reason is "overlapped" and not "not_found". Its
  // id is null because the entity was sent without one.
  const json overlapped = {{{"id", nullptr}, {"label", "BLANK"}, {"reason", "overlapped"}, {"text", "ـــ"}}};
  for (const char* strategy : {"placeholder", "hash", "blackbox"}) {
    const json masked = mask(proc, {{"text", text}, {"entities", entities}, {"strategy", strategy}});
    const std::string out = masked["masked_text"];
    // Each piece would betray a value masked in part: "1234567" is the phone after its soft
    // hyphen, "صل" is the end of the name after its fill, and a single "ـ" would be the rest of a
    // fill.
    for (const char* kept : {"ـ", "1234567", "Sara", "صل", "\u200B"})
      EXPECT_EQ(out.find(kept), std::string::npos) << strategy << ": " << out;
    EXPECT_EQ(masked["entities_skipped"], overlapped) << strategy;
    // Seven entities go in and one is overlapped, which leaves six mapping pairs. Blackbox is kept
    // out of the round trip because blocks of equal length look alike and do not tell which value
    // they cover.
    if (std::string(strategy) != "blackbox") {
      // Two fill lines of different lengths are two values.
      EXPECT_EQ(masked["mapping"].size(), 6u) << masked["mapping"].dump();
      EXPECT_EQ(round_trip(proc, masked), text) << strategy;
    }
  }
}

TEST(MaskingLoop, AValueWhoseWhiteSpaceMeetsAnInvisibleCharacter) {
  ZorvinProcess proc;
  // One space in the value matches a whole run of white space, and invisible characters between
  // letters or digits are passed over. In the first case the space of "+966 50" meets U+205F and
  // the U+2061 between 5 and 0 is ignored, so the value ends before the plain space and " 123"
  // stays.
  struct Case {
    std::string text;
    const char* value;
    const char* masked;
  } cases[] = {
      {"+966\u205F5\u20610 123", "+966 50", "[V-1] 123"},
      {"Tenant Sara Omar; guarantor Sara  \u00A0  O\u200Bmar.", "Sara Omar", "Tenant [V-1]; guarantor [V-1]."},
      {"x Sa\u200Bra \u00A0\u00A0\u00A0 \u00A0\u00A0Omar y", "Sara Omar", "x [V-1] y"},
      {"a 05\u00A0\u00A0\u00A0 \u00A0\u00A01\u00AD23\u3000\u3000\u30004567 b", "05 123 4567", "a [V-1] b"},
      {"one\n\n\n\ntwo \u2066three", "one two three", "[V-1]"},
  };
  for (const Case& c : cases) {
    const json masked = mask(proc, {{"text", c.text}, {"entities", {{{"text", c.value}, {"label", "V"}}}}});
    EXPECT_EQ(masked["masked_text"], c.masked) << c.text;
    EXPECT_EQ(masked["entities_skipped"], json::array()) << c.text;
    // Every spelling must come back as it was written. In the second case one [V-1] stands for two
    // differently spaced names, so the mapping has to keep the spelling of each place and not just
    // the value that was searched.
    EXPECT_EQ(round_trip(proc, masked), c.text);
  }
}

TEST(MaskingLoop, DemaskingDigestsTakesOnePass) {
  // Digests end in digits as the phones do, so an original may begin a
  // digest: thousands of them were once demasked pair by pair.
  ZorvinProcess proc;
  std::string text;
  json entities = json::array();
  for (int i = 0; i < 8000; ++i) {
    // The step of 7 keeps the numbers distinct and ten digits long: i = 0 gives 0510000000 and i =
    // 7999 gives 0510055993.
    const std::string phone = "05" + std::to_string(10000000 + i * 7);
    text += "Mobile: " + phone + (i % 3 ? "\n" : ", ");
    entities.push_back({{"text", phone}, {"label", "PHONE"}});
  }
  const json masked = mask(proc, {{"text", text}, {"entities", entities}, {"strategy", "hash"}});
  // Fewer pairs would make the timing below meaningless, so the test stops here if any phone lacks
  // its own entry.
  ASSERT_EQ(masked["mapping"].size(), 8000u);
  const auto started = std::chrono::steady_clock::now();
  json r = proc.call("masking_demask", {{"masked_text", masked["masked_text"]}, {"mapping", masked["mapping"]}});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r["success"], true);
  EXPECT_EQ(r["data"]["text"], text);
  EXPECT_EQ(r["data"]["applied"], 8000);
  EXPECT_LT(took.count(), 8.0);  // pair by pair took about 14 s
}

TEST(MaskingLoop, DemaskingSaysWhatItLeftMasked) {
  ZorvinProcess proc;
  // Blocks of two values side by side: their order cannot be told.
  const json masked = mask(proc, {{"text", "ID 12345 end, code 12"},
                                  {"entities", {{{"text", "12"}, {"label", "ID"}}, {{"text", "345"}, {"label", "ID"}}}},
                                  {"strategy", "blackbox"}});
  // "12" and "345" touch, so two and three blocks form one run of five with no visible border. The
  // last "12" stands alone as two blocks and can still be told.
  EXPECT_EQ(masked["masked_text"], "ID █████ end, code ██");
  json r = proc.call("masking_demask", {{"masked_text", masked["masked_text"]}, {"mapping", masked["mapping"]}});
  ASSERT_EQ(r["success"], true);
  EXPECT_EQ(r["data"]["text"], "ID █████ end, code 12");
  // The run of five is the one skipped place and the lone pair of blocks the one applied.
  EXPECT_EQ(r["data"]["skipped"], 1);
  EXPECT_EQ(r["data"]["applied"], 1);
  EXPECT_EQ(r["data"]["not_found"], 1);  // "345" stands only in the run
  EXPECT_EQ(r["data"]["warnings"].size(), 1u);

  // A placeholder the text lost is counted with its label.
  r = proc.call("masking_demask", {{"text", "[PERSON-1] at [PHONE-"},
                                   {"mapping",
                                    {{{"label", "PERSON"}, {"original", "Ali"}, {"replacement", "[PERSON-1]"}},
                                     {{"label", "PHONE"}, {"original", "0500000001"}, {"replacement", "[PHONE-1]"}}}}});
  ASSERT_EQ(r["success"], true);
  // The cut "[PHONE-" is not the full replacement "[PHONE-1]", so it stays as it is and no part of
  // the number is put back.
  EXPECT_EQ(r["data"]["text"], "Ali at [PHONE-");
  EXPECT_EQ(r["data"]["not_found"], 1);
  // The outer parentheses keep the preprocessor from reading the comma inside the braces as the
  // start of another macro argument.
  EXPECT_EQ(r["data"]["not_found_labels"], (json{{"PHONE", 1}}));
}

TEST(MaskingLoop, TheExportsFileNameIsMaskedWithWholeValues) {
  ZorvinProcess proc;
  const json pages = {{{"page_number", 1}, {"text", "عقد إيجار بين المؤجر محمد بن"}},
                      {{"page_number", 2}, {"text", "سعود والمستأجر."}}};
  // A page's piece of the value is no value of its own.
  for (const auto& [name, masked] :
       {std::pair{"عقد محمد_بن_سعود.docx", "عقد [PERSON-1].docx"}, std::pair{"عقد محمد_بن.docx", "عقد محمد_بن.docx"},
        std::pair{"سعود.docx", "سعود.docx"}}) {
    json r = proc.call("masking_export", {{"format", "json"},
                                          {"pages", pages},
                                          {"filename", name},
                                          {"entities", {{{"text", "محمد بن سعود"}, {"label", "PERSON"}}}}});
    ASSERT_EQ(r["success"], true) << r.dump();
    // The export's content is itself a string of JSON, so it is parsed a second time.
    const json content = json::parse(r["data"]["content"].get<std::string>());
    EXPECT_EQ(content["masked_text"], "عقد إيجار بين المؤجر [PERSON-1]\n\n[PERSON-1] والمستأجر.");
    // Underscores in the file name stand for the spaces of the value, so "محمد_بن_سعود" is masked
    // whole. The pieces "محمد_بن" and "سعود" stay in the name, though the same pieces are masked
    // on their pages.
    EXPECT_EQ(content["report"]["filename"], masked);
  }
}
