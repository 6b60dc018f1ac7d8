// Carriers of personal values in every form a DOCX gives them (written by
// corpus/docx_carriers.py with Python's zipfile), taken through import, the
// rules, the names a reviewer adds, zorvin's masking and the in-place export;
// the same script reads every entry of each export back and reports any
// original in an entry's name or bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "documents/docx.h"
#include "masking_export_rules.h"
#include "masking_export_test_util.h"
#include "regex/engine.h"

#if defined(ORVEK_ZORVIN_BIN) && defined(ORVEK_DOCUMENTS_CORPUS_DIR)

namespace {

using namespace orvek::documents;
using namespace orvek::documents::masking_export;
using namespace orvek::documents::masking_export::testing;

const std::string kScript = std::string(ORVEK_DOCUMENTS_CORPUS_DIR) + "/docx_carriers.py";

// zorvin's answers to a list of requests, sent in one run, in their order.
std::vector<Json> zorvin_calls(const TempDir& dir, const std::string& action, const std::vector<Json>& payloads) {
  std::string lines;
  for (size_t i = 0; i < payloads.size(); ++i) {
    lines += Json({{"id", std::to_string(i)},
                   {"version", "1.0"},
                   {"action", action},
                   {"timestamp", "t"},
                   {"payload", payloads[i]}})
                 .dump() +
             "\n";
  }
  const fs::path in = dir.write("requests.jsonl", lines);
  std::istringstream out(run("env -i PATH=/usr/bin:/bin " + shell_quote(ORVEK_ZORVIN_BIN) + " < " +
                             shell_quote(in.string()) + " 2>/dev/null"));
  std::vector<Json> data(payloads.size(), Json::object());
  for (std::string line; std::getline(out, line);) {
    const Json response = Json::parse(line, nullptr, false);
    if (!response.is_object() || !response.contains("id")) continue;
    const size_t i = std::stoul(response["id"].get<std::string>());
    EXPECT_TRUE(response.value("success", false)) << line;
    if (i < data.size()) data[i] = response.value("data", Json::object());
  }
  return data;
}

TEST(MaskedDocxCarriers, NoOriginalInAnyEntryAttributeOrName) {
  const BuiltinRules builtin;
  const RuleScan rules = builtin.scan();

  TempDir dir;
  run("python3 " + shell_quote(kScript) + " make " + shell_quote((dir.path() / "carriers").string()));
  std::ifstream manifest_file(dir.path() / "carriers" / "carriers.json");
  const Json manifest = Json::parse(manifest_file, nullptr, false);
  ASSERT_TRUE(manifest.is_array() && manifest.size() >= 20);

  // Import, as the page's pipeline runs it: the pages, the rules' findings,
  // and the names the reviewer adds.
  std::vector<Json> requests;
  for (const Json& c : manifest) {
    const std::string file = c["file"];
    auto pages = docx::extract_docx(dir.path() / "carriers" / file);
    ASSERT_TRUE(pages.has_value()) << file;
    Json request_pages = Json::array();
    std::vector<std::string> texts;
    for (const auto& page : *pages) {
      request_pages.push_back({{"page_number", page.page_number}, {"text", page.text}});
      texts.push_back(page.text);
    }
    auto found = builtin.detect(texts);
    ASSERT_TRUE(found.has_value()) << file;
    Json entities = Json::array();
    for (const auto& e : *found) entities.push_back({{"text", e.text}, {"label", e.label}});
    for (const Json& name : c["review"]) entities.push_back({{"text", name}, {"label", "PERSON"}});
    // What stands only around the body is read, and the review shows it.
    std::string imported;
    for (const std::string& t : texts) imported += t + "\n";
    for (const Json& text : c["imported"])
      EXPECT_NE(imported.find(text.get<std::string>()), std::string::npos)
          << file << ": " << text << " in " << imported;
    for (const Json& value : c["reviewed"]) {
      const bool shown =
          std::any_of(entities.begin(), entities.end(), [&](const Json& e) { return e["text"] == value; });
      EXPECT_TRUE(shown) << file << ": " << value << " not in " << entities.dump();
    }
    requests.push_back({{"pages", request_pages}, {"entities", entities}});
  }
  const std::vector<Json> masked = zorvin_calls(dir, "masking_apply", requests);

  // The in-place export of each, read back by the script in one run.
  Json checks = Json::array();
  for (size_t i = 0; i < manifest.size(); ++i) {
    const Json& c = manifest[i];
    const std::string file = c["file"];
    ASSERT_TRUE(masked[i].contains("mapping")) << file;
    auto payload = build_binary_export("docx", masked[i], dir.path() / "carriers" / file, rules);
    ASSERT_TRUE(payload.has_value()) << file;
    if (c["mode"].is_string()) {
      EXPECT_EQ((*payload)["mode"], c["mode"]) << file << ": " << (*payload)["rebuild"];
    }
    // What the copy left out is named in the answer, and nothing else is.
    std::vector<std::string> dropped;
    for (const Json& d : (*payload)["dropped"]) dropped.push_back(d["part"]);
    std::vector<std::string> expected_dropped = c["dropped"];
    std::sort(dropped.begin(), dropped.end());
    std::sort(expected_dropped.begin(), expected_dropped.end());
    EXPECT_EQ(dropped, expected_dropped) << file << ": " << (*payload)["dropped"];
    const fs::path out = dir.write("masked-" + file, decoded_content(*payload));
    Json originals = c["originals"];
    for (const Json& markup : c["gone"]) originals.push_back(markup);
    checks.push_back({{"file", out.string()}, {"originals", originals}});
    if (!c["holds"].empty()) {
      const auto entries = unzip_all(out);
      for (const Json& h : c["holds"]) {
        const auto entry = entries.find(h[0].get<std::string>());
        ASSERT_NE(entry, entries.end()) << file << ": " << h[0];
        EXPECT_NE(entry->second.find(h[1].get<std::string>()), std::string::npos) << file << ": " << entry->second;
      }
    }

    // The copy still reads, with the replacements where the values were.
    auto back = docx::extract_docx(out);
    ASSERT_TRUE(back.has_value()) << file;
    std::string all;
    for (const auto& page : *back) all += page.text + "\n";
    for (const Json& m : masked[i]["mapping"]) {
      const bool pictured = std::find(c["pictured"].begin(), c["pictured"].end(), m["original"]) != c["pictured"].end();
      if (!pictured) {
        EXPECT_NE(all.find(m["replacement"].get<std::string>()), std::string::npos) << file << ": " << m.dump();
      }
    }
  }
  const fs::path list = dir.write("checks.json", checks.dump());
  EXPECT_EQ(run("python3 " + shell_quote(kScript) + " check " + shell_quote(list.string())), "");

  // A package with two entries of one name: readers differ on which is the
  // part, so neither import nor the export takes either.
  const fs::path twice = dir.path() / "carriers" / "duplicate-entries.docx";
  auto imported = docx::extract_docx(twice);
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(imported.error().text(), "DOCX has two ZIP entries named word/document.xml");
  auto exported = build_binary_export("docx", masked.front(), twice, rules);
  ASSERT_FALSE(exported.has_value());
  EXPECT_EQ(exported.error().message, "DOCX has two ZIP entries named word/document.xml");
}

}  // namespace

#endif
