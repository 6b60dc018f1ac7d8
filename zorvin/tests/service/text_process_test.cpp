// Chunking, fusion and masking through the real zorvin binary: error codes,
// payloads of the wrong shape, environment settings, very large pages and
// values cut by a page break, and the memory a large masking request takes.
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "process.h"

using nlohmann::json;
using zorvin::testing::ZorvinProcess;

namespace {

// The message is compared only from its start, so a case may give just the part that matters, such
// as "export format 'pdf'".
void expect_error(ZorvinProcess& proc, const std::string& action, const json& payload, const std::string& code,
                  const std::string& message_start) {
  json r = proc.call(action, payload);
  EXPECT_EQ(r["success"], false) << action << " " << payload.dump();
  EXPECT_EQ(r["data"], nullptr);
  EXPECT_EQ(r["error"]["code"], code) << action << " " << payload.dump();
  EXPECT_EQ(r["error"]["message"].get<std::string>().rfind(message_start, 0), 0u) << r["error"]["message"];
}

}  // namespace

TEST(TextProcess, ErrorCodesAndBadPayloads) {
  ZorvinProcess proc;
  const json mask_entities = {{{"text", "Ali"}, {"label", "PERSON"}}};
  // Several rows pin which field wins. A "pages" list with an empty page is not replaced by the
  // "text" beside it, and an empty "masked_text" is not replaced by "text". A page of white space,
  // U+3000 included, counts as no text, and a page that is not an object is passed over. "Vault"
  // and "PDF" come back in lower case in their messages.
  struct Case {
    const char* action;
    json payload;
    const char* code;
    const char* message;
  } cases[] = {
      {"chunk_document", nullptr, "EMPTY_DOCUMENT", "document has no text to chunk"},
      {"chunk_document", "pages", "EMPTY_DOCUMENT", "document has no text to chunk"},
      {"chunk_document", {{"pages", {{{"text", " \n\u3000"}}, 7}}}, "EMPTY_DOCUMENT", "document has no text to chunk"},
      {"fusion_merge", json::array({1, 2}), "EMPTY_INPUT", "no entities provided for fusion"},
      {"fusion_merge",
       {{"regex_entities", {{{"label", "P"}}, {{"text", "x"}}}}, {"gliner_entities", 3}},
       "EMPTY_INPUT",
       "no entities provided for fusion"},
      {"masking_apply", 12, "EMPTY_TEXT", "no page text provided for masking"},
      {"masking_apply",
       {{"pages", {{{"text", ""}}}}, {"text", "Ali"}},
       "EMPTY_TEXT",
       "no page text provided for masking"},
      {"masking_apply",
       {{"text", "Ali"}, {"entities", mask_entities}, {"strategy", "Vault"}},
       "UNKNOWN_STRATEGY",
       "unknown masking strategy: vault"},
      {"masking_demask", {{"masked_text", ""}, {"text", "x"}}, "EMPTY_TEXT", "no masked text provided"},
      {"masking_export", {{"format", "PDF"}, {"text", "Ali"}}, "NOT_IMPLEMENTED", "export format 'pdf'"},
      {"masking_export", {{"format", "txt"}}, "EMPTY_TEXT", "no page text provided for masking"},
  };
  // One process takes all the rows in turn, so each refusal must also leave it able to answer the
  // next request.
  for (const auto& c : cases) expect_error(proc, c.action, c.payload, c.code, c.message);

  // Wrong types fall back to defaults: negative and reversed offsets, a
  // numeric document id, an entity whose text is not on the page.
  json r = proc.call("masking_apply", {{"text", "رقم 5 Ali"},
                                       {"entities",
                                        {{{"text", "Ali"}, {"label", "P"}, {"start", -9}, {"end", 3}},
                                         {{"text", "غائب"}, {"label", "P"}, {"start", 99999999999}, {"end", 0}},
                                         "not an entity"}},
                                       {"preserve_length", "yes"}});
  ASSERT_EQ(r["success"], true) << r.dump();
  // The offsets -9 and 3 do not fit the place of "Ali", yet the value is masked, so a wrong offset
  // does not keep it from being found by its text.
  EXPECT_EQ(r["data"]["masked_text"], "رقم 5 [P-1]");
  EXPECT_EQ(r["data"]["stats"]["entities_skipped"], 1);
  // The total counts the entries as received: the masked one, the one not on the page and the bare
  // string. The string is not among the skipped, which number only 1.
  EXPECT_EQ(r["data"]["report"]["entity_total"], 3);
  // The smallest 64-bit integer is written as -9223372036854775807ll - 1 because
  // 9223372036854775808 alone does not fit the type before the minus sign is applied.
  r = proc.call(
      "fusion_merge",
      {{"document_id", 42},
       {"gliner_entities",
        {{{"label", "P"}, {"text", "x"}, {"start", 9223372036854775807ll}, {"end", -9223372036854775807ll - 1}},
         {{"label", "P"}, {"text", "y"}, {"start", -9223372036854775807ll - 1}, {"end", 9223372036854775807ll}}}}});
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["data"]["document_id"], 42);
  EXPECT_EQ(r["data"]["entities"].size(), 1u);  // the reversed pair is swapped into the same span
  // The number 5 is not taken as an id here: a string of 36 characters comes back in its place,
  // while fusion_merge passes the number 42 through unchanged.
  EXPECT_EQ(proc.call("chunk_document", {{"document_id", 5}, {"pages", {{{"text", "x"}}}}})["data"]["document_id"]
                .get<std::string>()
                .size(),
            36u);
  proc.close_stdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST(TextProcess, SettingsFromTheEnvironment) {
  // A double underscore steps into a section and a single one belongs to the name, so
  // ORVEK_CHUNKING__LEGACY__MAX_SENTENCES sets max_sentences under legacy, as chunk_info shows
  // further down.
  ZorvinProcess proc({{"ORVEK_MASKING__PLACEHOLDER", "[MASK]"},
                      {"ORVEK_MASKING__DEFAULT_STRATEGY", "Synthetic"},
                      {"ORVEK_CHUNKING__LEGACY__MAX_SENTENCES", "1"},
                      {"ORVEK_FUSION__OVERLAP_IOU_THRESHOLD", "0"},
                      {"ORVEK_FUSION__GLINER_WEIGHT", "0.5"}});
  json r = proc.call("masking_apply",
                     {{"text", "Ali met Omar"},
                      {"entities", {{{"text", "Ali"}, {"label", "PERSON"}}, {{"text", "Omar"}, {"label", "PERSON"}}}}});
  // The request names no strategy, so the one from the environment applies. The suffix goes inside
  // the brackets: "[MASK]" becomes "[MASK-SYN-1]".
  EXPECT_EQ(r["data"]["masked_text"], "[MASK-SYN-1] met [MASK-SYN-2]");
  EXPECT_EQ(r["data"]["report"]["strategy"], "synthetic");
  json info = proc.call("masking_info")["data"];
  EXPECT_EQ(info["placeholder"], "[MASK]");
  // The setting is shown as it was written, while the report above gives the strategy in lower
  // case.
  EXPECT_EQ(info["default_strategy"], "Synthetic");
  EXPECT_EQ(proc.call("masking_health")["data"],
            json::parse(R"({"default_strategy":"Synthetic","enabled":true,"ready":true})"));

  r = proc.call("chunk_document", {{"pages", {{{"page_number", 2}, {"text", "One. Two."}}}}});
  // With one sentence allowed per chunk, "One. Two." makes two chunks. Their page_start is the
  // page_number that was sent, 2, and not the position in the list.
  ASSERT_EQ(r["data"]["chunks"].size(), 2u);
  EXPECT_EQ(r["data"]["chunks"][1]["page_start"], 2);
  EXPECT_EQ(proc.call("chunk_info")["data"]["legacy"]["max_sentences"], 1);

  r = proc.call("fusion_merge",
                {{"gliner_entities",
                  {{{"label", "P"}, {"text", "a"}, {"start", 0}, {"end", 2}, {"chunk", "c"}, {"confidence", 0.8}},
                   {{"label", "P"}, {"text", "b"}, {"start", 50}, {"end", 52}, {"chunk", "c"}}}}});
  ASSERT_EQ(r["data"]["entities"].size(), 1u);  // threshold 0 merges far spans
  // With a weight of 0.5, the confidence 0.8 counts as 0.4. The second entity sends none and
  // counts as 0.25, which is 0.5 taken for the missing value times the weight. Together they give
  // 1 - 0.6 * 0.75 = 0.55.
  EXPECT_DOUBLE_EQ(r["data"]["entities"][0]["confidence"].get<double>(), 1 - (1 - 0.4) * (1 - 0.25));
  EXPECT_EQ(proc.call("fusion_info")["data"]["overlap_iou_threshold"], 0.0);
  EXPECT_EQ(proc.call("fusion_health")["data"]["ready"], true);
  proc.close_stdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST(TextProcess, LargeArabicPages) {
  // One page of about 12 MB in one request line, and a short second page.
  const std::string sentence = "قررت المحكمة إلزام المدعى عليه خالد بدفع المبلغ. The court ruled for Ali.\n";
  // Whole sentences are added until the size is reached, so the page ends after a complete one and
  // its size is an exact multiple of the sentence's. The count by label below relies on that.
  std::string page;
  while (page.size() < 12'000'000) page += sentence;
  ZorvinProcess proc;
  json pages = {{{"page_number", 1}, {"text", page}}, {{"page_number", 2}, {"text", "خالد"}}};
  json r = proc.call("chunk_document", {{"document_id", "big"}, {"pages", pages}});
  ASSERT_EQ(r["success"], true);
  const json& chunks = r["data"]["chunks"];
  ASSERT_GT(chunks.size(), 10000u);
  std::string five;
  for (int i = 0; i < 5; ++i)
    five += std::string(i ? " " : "") + "قررت المحكمة إلزام المدعى عليه خالد بدفع المبلغ The court ruled for Ali";
  EXPECT_EQ(chunks[0]["text"], five);  // ten sentences, marks before white space dropped
  // Chunk ids count from 1, so the chunk at index 1000 is number 1001.
  EXPECT_EQ(chunks[1000]["id"].get<std::string>().rfind("chunk_1001_", 0), 0u);
  EXPECT_EQ(chunks.back()["page_start"], 1);
  // The short second page is joined to the last chunk of the first, so one chunk can cover two
  // pages.
  EXPECT_EQ(chunks.back()["page_end"], 2);

  r = proc.call("masking_apply", {{"pages", pages}, {"entities", {{{"text", "خالد"}, {"label", "شخص"}}}}});
  ASSERT_EQ(r["success"], true);
  const std::string masked = r["data"]["masked_pages"][0]["text"];
  EXPECT_EQ(masked.find("خالد"), std::string::npos);
  EXPECT_EQ(masked.rfind("قررت المحكمة إلزام المدعى عليه [شخص-1] بدفع", 0), 0u);
  EXPECT_EQ(r["data"]["masked_pages"][1]["text"], "[شخص-1]");
  // The name stands once in each sentence, and the 1 is the second page. The mapping still has a
  // single entry because all of these places hold the same value.
  EXPECT_EQ(r["data"]["report"]["by_label"]["شخص"], page.size() / sentence.size() + 1);
  EXPECT_EQ(r["data"]["mapping"].size(), 1u);

  json back =
      proc.call("masking_demask", {{"masked_text", r["data"]["masked_text"]}, {"mapping", r["data"]["mapping"]}});
  ASSERT_EQ(back["success"], true);
  // EXPECT_TRUE keeps a failure from printing two texts of some 12 MB each. The pages come back
  // joined by an empty line.
  EXPECT_TRUE(back["data"]["text"].get<std::string>() == page + "\n\nخالد");
  proc.close_stdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST(TextProcess, ArabicLeavesAsUtf8) {
  ZorvinProcess proc;
  // The request gives the masked text as "text" and a mapping entry without a label, and both are
  // accepted.
  ASSERT_TRUE(proc.send_raw(
      R"({"id":"a1","version":"1.0","action":"masking_demask","timestamp":"t","payload":{"text":"[شخص-1] حضر","mapping":[{"original":"محمد","replacement":"[شخص-1]"}]}})"
      "\n"));
  auto line = proc.read_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find(R"("demasked_text":"محمد حضر")"), std::string::npos) << *line;
  EXPECT_EQ(line->find("\\u"), std::string::npos);
  proc.close_stdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST(TextProcess, AValueCutByAPageBreakIsMaskedOnBothPages) {
  ZorvinProcess proc;
  const json pages = {{{"page_number", 1}, {"text", "عقد إيجار. المستأجر محمد بن"}},
                      {{"page_number", 2}, {"text", "سعود القحطاني، الجوال 0551"}},
                      {{"page_number", 3}, {"text", "234567."}}};
  // The entities as the detectors see them: in the chunks' text, which joins
  // the pages.
  json chunks = proc.call("chunk_document", {{"pages", pages}})["data"]["chunks"];
  std::string joined;
  for (const json& c : chunks) joined += c["text"].get<std::string>() + " ";
  // Takes the value from the joined text with whatever white space the chunks put at the page
  // break. If either end is missing, the failure is reported and the first part alone is used, so
  // that substr never gets a bad position.
  auto cut = [&](const std::string& first, const std::string& last) {
    const std::size_t from = joined.find(first);
    const std::size_t to = joined.find(last, from);
    EXPECT_NE(to, std::string::npos) << joined;
    return to == std::string::npos ? first : joined.substr(from, to + last.size() - from);
  };
  const json entities = {{{"id", "e1"}, {"text", cut("محمد", "القحطاني")}, {"label", "PERSON"}},
                         {{"id", "e2"}, {"text", cut("0551", "567")}, {"label", "PHONE"}},
                         {{"id", "e3"}, {"text", "خالد"}, {"label", "PERSON"}}};
  // The values as the pages hold them: the phone is in two pieces, since neither page has the
  // whole number. None of the pieces may survive the masking.
  const std::vector<std::string> parts = {"محمد", "بن", "سعود", "القحطاني", "0551", "234567"};

  json r = proc.call("masking_apply", {{"pages", pages}, {"entities", entities}});
  ASSERT_EQ(r["success"], true) << r.dump();
  const json& data = r["data"];
  for (const std::string& part : parts) EXPECT_EQ(data["masked_text"].get<std::string>().find(part), std::string::npos);
  EXPECT_EQ(data["masked_pages"][0]["text"], "عقد إيجار. المستأجر [PERSON-1]");
  EXPECT_EQ(data["masked_pages"][1]["text"], "[PERSON-1]، الجوال [PHONE-1]");
  EXPECT_EQ(data["masked_pages"][2]["text"], "[PHONE-1].");
  // Each value has its placeholder on two pages but counts once, so the report counts the value
  // and not its pieces.
  EXPECT_EQ(data["report"]["by_label"], json::parse(R"({"PERSON":1,"PHONE":1})"));
  EXPECT_EQ(data["entities_applied"].size(), 2u);
  EXPECT_EQ(data["entities_skipped"],
            json::parse(R"([{"id":"e3","label":"PERSON","reason":"not_found","text":"خالد"}])"));
  json back = proc.call("masking_demask", {{"masked_text", data["masked_text"]}, {"mapping", data["mapping"]}});
  // [PERSON-1] stands for "محمد بن" on the first page and "سعود القحطاني" on the second. Demasking
  // must put each piece back on its own page and not the full name twice.
  EXPECT_EQ(back["data"]["text"], "عقد إيجار. المستأجر محمد بن\n\nسعود القحطاني، الجوال 0551\n\n234567.");

  for (const char* format : {"txt", "json"}) {
    r = proc.call("masking_export", {{"pages", pages}, {"entities", entities}, {"format", format}});
    ASSERT_EQ(r["success"], true) << r.dump();
    std::string shown = r["data"]["content"];
    if (std::string(format) == "json") {
      const json content = json::parse(shown);
      // The JSON export carries the masked text twice, joined and by page, so both copies are
      // searched. dump() leaves Arabic letters unescaped by default, without which the search
      // could not find a leak.
      shown = content["masked_text"].get<std::string>() + content["masked_pages"].dump();
    }
    for (const std::string& part : parts) EXPECT_EQ(shown.find(part), std::string::npos) << format << ": " << shown;
    EXPECT_EQ(r["data"]["entities_skipped"].size(), 1u) << format;
  }
  proc.close_stdin();
  EXPECT_EQ(proc.wait(), 0);
}

TEST(TextProcess, MaskingALargeDocumentStaysWithinItsMemoryBound) {
  // A document as the desktop sends it after fusion: fused records, each
  // value in several places on many pages.
  json entities = json::array();
  std::vector<std::string> values;
  const char* names[] = {"محمد", "سارة", "فهد", "نورة", "Omar", "Lina"};
  for (int i = 0; i < 20000; ++i) {
    // Every value contains its own index, so all 20000 are different and each needs a placeholder
    // of its own.
    values.push_back(i % 2 ? "05" + std::to_string(10000000 + i) : std::string(names[i % 6]) + " " + std::to_string(i));
    entities.push_back({{"id", "fused-" + std::to_string(i)},
                        {"label", i % 2 ? "PHONE" : "PERSON"},
                        {"text", values.back()},
                        {"start", i % 3000},
                        {"end", i % 3000 + 10},
                        {"confidence", 0.9},
                        {"sources", {"regex", "gliner"}},
                        {"status", "accepted"},
                        {"page", 1 + i % 400}});
  }
  json pages = json::array();
  for (int p = 0; p < 400; ++p) {
    std::string text;
    // 400 pages with 200 places each make 80000 mentions, four for each value on average. Steps of
    // 7 keep the values within one page different.
    for (int k = 0; k < 200; ++k) text += "قررت المحكمة أن " + values[(p * 200 + k * 7) % values.size()] + " حضر. ";
    pages.push_back({{"page_number", p + 1}, {"text", text}});
  }
  // The line is built here and sent raw because its exact size enters the bound below.
  const std::string request = json{{"id", "m"},
                                   {"version", "1.0"},
                                   {"action", "masking_apply"},
                                   {"timestamp", "t"},
                                   {"payload", {{"pages", pages}, {"entities", entities}}}}
                                  .dump() +
                              "\n";
  // On Linux the peak reported for a child can include memory it had from its parent before it
  // started its own program, so these large trees are dropped before the process is created.
  pages = json();
  entities = json();
  ZorvinProcess proc;
  ASSERT_TRUE(proc.send_raw(request));
  const auto answer = proc.read_line();
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find(R"("success":true)"), std::string::npos);
  proc.close_stdin();
  // RUSAGE_CHILDREN covers only children that have ended and been waited for, so the usage is read
  // after this. It gives the peak of the largest such child, not a sum.
  ASSERT_EQ(proc.wait(), 0);
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  // Linux reports ru_maxrss in kilobytes, hence the division by 1024.
  const double peak_mb = static_cast<double>(children.ru_maxrss) / 1024;
  // The bound grows with the traffic: a request and an answer of 10 MB each would allow 2 * 20 +
  // 200 = 240 MB. The fixed 200 covers what the process needs whatever the size.
  const double bound_mb = 2 * static_cast<double>(request.size() + answer->size()) / 1e6 + 200;
  EXPECT_LT(peak_mb, bound_mb) << "request " << request.size() << " B, answer " << answer->size() << " B";
}
