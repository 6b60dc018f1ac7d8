// Carriers of personal values in every form a DOCX gives them (written by
// corpus/docx_carriers.py with Python's zipfile), taken through import, the
// rules, the names a reviewer adds, zorvin's masking and the in-place export;
// the same script reads every entry of each export back and reports any
// original in an entry's name or bytes.
#include <gtest/gtest.h>

#include "documents/docx.h"
#include "masking_export_test_util.h"
#include "regex/engine.h"

#if defined(ORVEK_ZORVIN_BIN) && defined(ORVEK_DOCUMENTS_CORPUS_DIR)

namespace {

using namespace orvek::documents;
using namespace orvek::documents::masking_export;
using namespace orvek::documents::masking_export::testing;

const std::string kScript = std::string(ORVEK_DOCUMENTS_CORPUS_DIR) + "/docx_carriers.py";

Json zorvin_call(const TempDir& dir, const std::string& action, const Json& payload) {
  Json request = {{"id", "c"}, {"version", "1.0"}, {"action", action}, {"timestamp", "t"}, {"payload", payload}};
  fs::path in = dir.write("request.jsonl", request.dump() + "\n");
  std::string out = run("env -i PATH=/usr/bin:/bin " + shell_quote(ORVEK_ZORVIN_BIN) + " < " +
                        shell_quote(in.string()) + " 2>/dev/null");
  Json response = Json::parse(out.substr(0, out.find('\n')), nullptr, false);
  EXPECT_TRUE(response.is_object() && response.value("success", false)) << out;
  return response.is_object() ? response.value("data", Json::object()) : Json::object();
}

TEST(MaskedDocxCarriers, NoOriginalInAnyEntryAttributeOrName) {
  const BuiltinRules builtin;
  const RuleScan rules = builtin.scan();
  auto detect = [&](const std::vector<std::string>& texts) { return builtin.detect(texts); };

  TempDir dir;
  run("python3 " + shell_quote(kScript) + " make " + shell_quote((dir.path() / "carriers").string()));
  std::ifstream manifest_file(dir.path() / "carriers" / "carriers.json");
  const Json manifest = Json::parse(manifest_file, nullptr, false);
  ASSERT_TRUE(manifest.is_array() && manifest.size() >= 10);

  for (const Json& c : manifest) {
    const std::string file = c["file"];
    const fs::path source = dir.path() / "carriers" / file;
    // Import, as the page's pipeline runs it: the body's pages, the rules'
    // findings, and the names the reviewer adds.
    auto pages = docx::extract_docx(source);
    ASSERT_TRUE(pages.has_value()) << file;
    Json request_pages = Json::array();
    std::vector<std::string> texts;
    for (const auto& page : *pages) {
      request_pages.push_back({{"page_number", page.page_number}, {"text", page.text}});
      texts.push_back(page.text);
    }
    auto found = detect(texts);
    ASSERT_TRUE(found.has_value()) << file;
    Json entities = Json::array();
    for (const auto& e : *found) entities.push_back({{"text", e.text}, {"label", e.label}});
    for (const Json& name : c["review"]) entities.push_back({{"text", name}, {"label", "PERSON"}});
    const Json masked = zorvin_call(dir, "masking_apply", {{"pages", request_pages}, {"entities", entities}});
    ASSERT_TRUE(masked.contains("mapping")) << file;

    auto payload = build_binary_export("docx", masked, source, rules);
    ASSERT_TRUE(payload.has_value()) << file;
    if (c["mode"].is_string()) {
      EXPECT_EQ((*payload)["mode"], c["mode"]) << file;
    }
    const fs::path out = dir.write("masked-" + file, decoded_content(*payload));

    std::string command = "python3 " + shell_quote(kScript) + " check " + shell_quote(out.string());
    for (const Json& original : c["originals"]) command += " " + shell_quote(original.get<std::string>());
    EXPECT_EQ(run(command), "") << file << " (" << (*payload)["mode"] << ")";

    // The copy still reads, with the replacements where the values were.
    auto back = docx::extract_docx(out);
    ASSERT_TRUE(back.has_value()) << file;
    std::string all;
    for (const auto& page : *back) all += page.text + "\n";
    for (const Json& m : masked["mapping"])
      EXPECT_NE(all.find(m["replacement"].get<std::string>()), std::string::npos) << file << ": " << m.dump();
  }
}

}  // namespace

#endif
