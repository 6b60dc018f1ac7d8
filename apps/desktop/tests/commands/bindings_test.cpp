// The page's command bindings: the committed module is the one the table
// gives, and it names every command with its arguments and result.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "commands/bindings.h"
#include "commands/commands.h"

namespace orvek::commands {
namespace {

// The build writes the module into its own folder and never into the page's
// sources, so a table change whose module was not committed fails here.
TEST(Bindings, CommittedModuleIsCurrent) {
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
    EXPECT_NE(ts.find(fmt::format("  {}: {{ args: ", e.name)), std::string::npos) << e.name;
    EXPECT_NE(ts.find(fmt::format("  \"{}\",\n", e.name)), std::string::npos) << e.name;
  }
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

}  // namespace
}  // namespace orvek::commands
