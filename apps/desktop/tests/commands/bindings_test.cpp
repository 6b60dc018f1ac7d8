// The page's command bindings: the committed module is the one the table
// gives, it names every command with its arguments and result, and each
// answer record it declares holds exactly the keys its writer writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <orvek/testkit/testkit.h>
#include <asio/thread_pool.hpp>

#include "commands/bindings.h"
#include "commands/commands.h"
#include "documents/errors.h"
#include "documents/metadata.h"
#include "models/status.h"
#include "orvek/protocol/protocol.h"
#include "recording_app.h"
#include "regex/engine.h"
#include "regex/models.h"
#include "regex/settings.h"
#include "ts_shapes.h"

namespace orvek::commands {
namespace {

using testing::TsShapes;
using Ordered = nlohmann::ordered_json;

// Puts one problem on each line for a failure message; an empty list gives an empty text.
std::string problems_text(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

// The build writes the module into its own folder and never into the page's
// sources, so a table change whose module was not committed fails here.
TEST(Bindings, CommittedModuleIsCurrent) {
  // Binary mode keeps line ends as they are on disk, since the comparison below is byte for byte.
  // The stream is checked first so that a missing file is not reported as a stale one.
  std::ifstream in(ORVEK_COMMAND_BINDINGS, std::ios::binary);
  ASSERT_TRUE(in) << ORVEK_COMMAND_BINDINGS;
  const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(committed, typescript_bindings())
      << "the committed page bindings are stale: cp " << ORVEK_BUILT_COMMAND_BINDINGS << " " << ORVEK_COMMAND_BINDINGS
      << " and commit it";
}

TEST(Bindings, EveryCommandWithItsArgumentsAndResult) {
  const std::string ts = typescript_bindings();
  for (const CommandEntry& e : command_table()) {
    // A doubled brace is fmt's way to write a single one, so for `chunk_document` the text looked
    // for is `  chunk_document: { args: `. The next check wants the name again, quoted and on a
    // line of its own, so a command has to appear in both places.
    EXPECT_NE(ts.find(fmt::format("  {}: {{ args: ", e.name)), std::string::npos) << e.name;
    EXPECT_NE(ts.find(fmt::format("  \"{}\",\n", e.name)), std::string::npos) << e.name;
  }
  // These lines are pinned whole because each shows a different rule: a required key has no
  // question mark, an optional one is written `?: T | null`, a command without arguments takes
  // `Record<string, never>`, and a raw JSON argument becomes `unknown`.
  const struct {
    const char* line;
  } lines[] = {
      {"  chunk_document: { args: { documentId: string; pages: unknown; strategy?: string | null }; result: "
       "ReplyEnvelope<ChunkDocumentResult> };\n"},
      {"  select_document: { args: Record<string, never>; result: string | null };\n"},
      {"  detect_regex: { args: { documentId: string; chunks: RegexChunk[] }; result: DetectRegexResult };\n"},
      {"  set_ocr_config: { args: { enabled?: boolean | null; languages?: string[] | null; timeoutSeconds?: number | "
       "null; workers?: number | null; useGpu?: boolean | null; includeConfidence?: boolean | null; includeBlocks?: "
       "boolean | null; lowConfidenceThreshold?: number | null }; result: OcrConfig };\n"},
  };
  for (const auto& l : lines) EXPECT_NE(ts.find(l.line), std::string::npos) << l.line;
  // Section types follow the sections' JSON views, nested records and absent texts included.
  EXPECT_NE(ts.find("export type AppearanceConfig = { theme: string };\n"), std::string::npos);
  EXPECT_NE(ts.find("; language: string | null; "), std::string::npos);
  EXPECT_NE(ts.find("; performance: { workers: number; use_gpu: boolean }; "), std::string::npos);
}

// Each record the page reads, against its writer's JSON: every key written is
// declared with a type that fits, every key declared without "?" is written,
// and every declared key is written by one of the samples, so the samples
// give each optional field both ways.
TEST(Bindings, RecordsDeclareExactlyTheKeysTheirWritersWrite) {
  // One TsShapes serves the whole test because it remembers which declared keys the checks have
  // met. The never_seen() loop at the end reads that memory, so a fresh object for each sample
  // would lose it.
  TsShapes ts(typescript_bindings());

  // The first page fills the source, confidence and blocks that the second leaves alone, so one
  // document shows the page record with and without them.
  documents::Page scanned = documents::Page::text_only(1, "نص");
  scanned.source = "ocr";
  scanned.confidence = 0.5f;
  scanned.blocks = std::vector<documents::TextBlock>{{"نص", 0.5f, {1, 2, 3, 4}}};
  documents::Page bare;
  bare.page_number = 2;
  bare.text = "b";
  const auto doc =
      documents::Document::from_pages(documents::DocumentMetadata::make("a.pdf", "pdf", 12), {scanned, bare});

  regex::RegexEntity on_page{"id1", "PHONE", "0501234567", 3, 13, 0.9f, "phone", 1, "c1"};
  regex::RegexEntity off_page = on_page;
  // With the page cleared, the second entity tests that the declaration lets the key be missing or
  // null, whichever the writer chooses. The rule summary without a pattern below does the same.
  off_page.page.reset();
  regex::DetectStats stats{1, 2, {{"PHONE", 2}}, {{"phone", 2}}};
  regex::RuleSummary with_pattern{"phone", "PHONE", true, "mobile", 60, "05[0-9]{8}"};
  regex::RuleSummary without_pattern = with_pattern;
  without_pattern.pattern.reset();

  models::PythonEngineStatus running{.running = true,
                                     .pid = 42,
                                     .last_error = "exited",
                                     .engine_path = "zorvin",
                                     .engine_installed = true,
                                     .models = {{"gliner", "AVAILABLE", "ok"}, {"slm", "NOT_FOUND", std::nullopt}}};
  // A default status is the other extreme to the running one: no process, no error and no models,
  // so the optional fields are checked in their empty form.
  models::PythonEngineStatus stopped;

  // Takes the envelope through its final JSON text, so the check sees what the page would receive
  // and not the response object.
  auto envelope = [](const protocol::IpcResponse& r) { return Ordered::parse(Answer::envelope(r).json); };
  const struct {
    const char* type;
    Ordered value;
  } samples[] = {
      {"Document", documents::to_json(doc)},
      {"DocumentErrorPayload", documents::DocumentErrorPayload::from(documents::DocumentError::cancelled()).to_json()},
      {"RegexEntity", regex::to_json(on_page)},
      {"RegexEntity", regex::to_json(off_page)},
      {"DetectStats", regex::to_json(stats)},
      {"ResidualHit", regex::to_json(regex::ResidualHit{"EMAIL", "بريد إلكتروني", 0, 5, "email"})},
      {"RuleSummary", regex::to_json(with_pattern)},
      {"RuleSummary", regex::to_json(without_pattern)},
      {"PythonEngineStatus", Ordered::parse(running.to_json())},
      {"PythonEngineStatus", Ordered::parse(stopped.to_json())},
      {"ReplyEnvelope", envelope(protocol::IpcResponse::ok("1", {{"message", "pong"}}))},
      {"ReplyEnvelope", envelope(protocol::IpcResponse::fail("2", "EMPTY_TEXT", "no text"))},
  };
  for (const auto& s : samples) {
    // An undeclared type name stops the test here, before check() is asked about a shape that does
    // not exist.
    ASSERT_TRUE(ts.has(s.type)) << s.type;
    const auto problems = ts.check(s.value, s.type);
    EXPECT_TRUE(problems.empty()) << s.type << " " << s.value.dump() << "\n" << problems_text(problems);
  }
  // This list is longer than the samples: DocumentMetadata, DocumentPage and TextBlock are reached
  // through the Document sample, and ModelStatusEntry through the models of the running engine
  // status.
  for (const char* type :
       {"Document", "DocumentMetadata", "DocumentPage", "TextBlock", "DocumentErrorPayload", "RegexEntity",
        "DetectStats", "ResidualHit", "RuleSummary", "PythonEngineStatus", "ModelStatusEntry", "ReplyEnvelope"})
    EXPECT_EQ(ts.never_seen(type), std::set<std::string>{}) << type << " declares keys no writer wrote";
}

// The rule commands answer records that they put together themselves: each
// answer, taken from the router, against the result type of its table entry.
TEST(Bindings, RuleCommandAnswersFitTheirResultTypes) {
  orvek::testkit::ScratchDir dir("orvek-bindings");
  dir.write("rules/builtin.yaml",
            "- id: email\n  category: EMAIL\n  pattern: '[a-z]+@[a-z]+\\.com'\n"
            "- id: api_key\n  category: API_KEY\n  pattern: 'sk-[a-z0-9]{8}'\n");
  regex::RegexSettings settings;
  settings.rules_dir = (dir / "rules").string();
  regex::RegexPaths paths;
  paths.application_root = dir.path();
  paths.user_config_dir = dir / "user";
  auto engine = regex::RegexEngine::from_config(settings, paths);
  ASSERT_TRUE(engine) << engine.error().text();
  auto state = std::make_shared<AppState>();
  // The engine moves into the shared lock, so from here on it is reached through `state`. The load
  // result was checked just before, because taking the value of a failed load is not allowed.
  state->regex = std::make_shared<BlockingLock<regex::RegexEngine>>(std::move(*engine));
  state->config = std::make_shared<runtime::Locked<config::AppConfig>>();
  // The pool is declared before the router that uses its executor, so it is destroyed after it.
  asio::thread_pool pool(2);
  Router router(pool.get_executor(), state, std::make_shared<testing::RecordingApp>());

  // The order matters: switching the `email` rule off changes the engine the calls share, so it
  // comes after the scans that need that rule. The second detection gives a chunk without page
  // numbers, which checks the entity record for that case too.
  const struct {
    const char* command;
    nlohmann::json args;
  } calls[] = {
      {"detect_regex",
       {{"documentId", "d1"},
        {"chunks", {{{"id", "c1"}, {"text", "mail ali@example.com"}, {"page_start", 1}, {"page_end", 1}}}}}},
      {"detect_regex", {{"documentId", "d2"}, {"chunks", {{{"id", "c2"}, {"text", "key sk-abcdef12"}}}}}},
      {"scan_residuals", {{"text", "ali@example.com"}}},
      {"scan_secrets", {{"text", "sk-abcdef12"}}},
      {"get_regex_config", nlohmann::json::object()},
      {"set_regex_rule_enabled", {{"ruleId", "email"}, {"enabled", false}}},
      {"export_regex_rules", {{"format", "json"}}},
  };
  TsShapes ts(typescript_bindings());
  for (const auto& c : calls) {
    // The expected type comes from the command table and is not repeated here, so the test follows
    // a change of the entry. The check against end() must come before `entry->result` is read.
    const auto entry = std::ranges::find(command_table(), std::string_view(c.command), &CommandEntry::name);
    ASSERT_NE(entry, command_table().end()) << c.command;
    testing::Answers answers;
    ASSERT_TRUE(router.dispatch(c.command, c.args, answers.reply_into("")));
    // The answer may come from a pool thread, so the test waits for it before it looks. A new
    // Answers for each call keeps an earlier reply from being counted.
    const auto got = answers.wait(1);
    ASSERT_EQ(got.size(), 1u) << c.command;
    ASSERT_TRUE(got[0].second.ok) << c.command << ": " << got[0].second.json;
    const auto problems = ts.check(Ordered::parse(got[0].second.json), entry->result);
    EXPECT_TRUE(problems.empty()) << c.command << " -> " << entry->result << "\n" << problems_text(problems);
  }
  for (const char* type : {"DetectRegexResult", "ScanSecretsResult", "RegexConfigResponse", "RegexEntity"})
    EXPECT_EQ(ts.never_seen(type), std::set<std::string>{}) << type << " declares keys no answer held";
}

// The engines' records name the fields the page reads of zorvin's (or the
// Python engine's) answers, which hold more: against what the real zorvin
// answers, each record's required keys are there and every key it declares
// has the declared type.
TEST(Bindings, EngineRecordsFitWhatZorvinAnswers) {
  // The offsets belong to the text sent with `masking_export`: in "Ali 0501234567" the number
  // starts at 4, after three letters and a space, and its ten digits end at 14, so `end` is one
  // past the last character.
  const nlohmann::json phone = {{"id", "r1"}, {"label", "PHONE"},  {"text", "0501234567"}, {"start", 4},
                                {"end", 14},  {"confidence", 1.0}, {"source", "regex"},    {"page", 1}};
  const nlohmann::json mapping = {{{"original", "0501234567"}, {"replacement", "[PHONE-1]"}, {"label", "PHONE"}}};
  const struct {
    const char* action;
    nlohmann::json payload;
    const char* type;
  } calls[] = {
      {"chunk_document",
       {{"document_id", "d"}, {"pages", {{{"page_number", 1}, {"text", "Ali lives in Riyadh. Call 0501234567."}}}}},
       "ChunkDocumentResult"},
      {"fusion_merge", {{"document_id", "d"}, {"regex_entities", {phone}}}, "FusionMergeResult"},
      {"masking_export",
       {{"format", "txt"}, {"text", "Ali 0501234567"}, {"entities", {phone}}, {"strategy", "placeholder"}},
       "MaskingExportResult"},
      {"masking_demask", {{"format", "text"}, {"text", "Ali [PHONE-1]"}, {"mapping", mapping}}, "MaskingDemaskResult"},
      {"masking_info", nlohmann::json::object(), "MaskingInfo"},
  };
  orvek::testkit::ScratchDir dir("orvek-bindings-zorvin");
  std::string lines;
  // Requests go out as JSON lines, one for each call, and a single zorvin run reads them from its
  // standard input. The order of `calls` is therefore the order in which the replies are expected.
  for (const auto& c : calls) {
    auto line = protocol::IpcRequest::make(c.action, c.payload).to_json_line();
    ASSERT_TRUE(line) << line.error();
    lines += *line + "\n";
  }
  dir.write("in.jsonl", lines);
  const auto in = dir / "in.jsonl";
  const auto out = dir / "out.jsonl";
  // system() returns after the shell command has ended, so the output file is complete when it is
  // opened below. The quotes keep paths with spaces whole, and dropping standard error keeps log
  // lines out of the test's output.
  ASSERT_EQ(std::system(fmt::format("'{}' < '{}' > '{}' 2>/dev/null", ZORVIN_BIN, in.string(), out.string()).c_str()),
            0);
  std::ifstream answers(out);
  TsShapes ts(typescript_bindings());
  for (const auto& c : calls) {
    std::string line;
    // Replies are matched to calls by position, the first line to the first call and so on. A
    // missing line means that zorvin stopped early, and the action named is the one left without
    // an answer.
    ASSERT_TRUE(std::getline(answers, line)) << c.action;
    const Ordered reply = Ordered::parse(line);
    // A refused request need not carry `data`, and `reply` is const, so reading an absent key
    // would not create it. Success is therefore settled before `data` is read.
    ASSERT_EQ(reply["success"], true) << line;
    // AnyMore lets the answer hold keys that the record does not declare. The checks above leave
    // this argument out, since there an undeclared key counts as a problem.
    const auto problems = ts.check(reply["data"], c.type, TsShapes::Keys::AnyMore);
    EXPECT_TRUE(problems.empty()) << c.action << " -> " << c.type << "\n" << problems_text(problems);
  }
}

}  // namespace
}  // namespace orvek::commands
