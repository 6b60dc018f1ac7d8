// A document through the steps the page drives when it detects with rules
// alone, command by command through the router the window uses:
// "extract_document", "chunk_document", "detect_regex" and "fusion_merge",
// with zorvin serving every capability and the span model and the language
// model switched off.
//
//   PipelineDriver road(scratch.path(), ZORVIN_BINARY, RULES_DIR);   // starts zorvin
//   auto found = road.entities_of(scratch.path() / "form.docx");     // the fused entities
//
// One driver per process: it sets the environment the application reads
// and fixes its runtime paths. Not thread safe.
// Used by tests/regex/pipeline/rule_pipeline_test.cpp and bench/regex/recall_bench.cpp.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvek::regex::testing {

// One fused entity as the review shows it.
struct FoundEntity {
  std::string label;
  std::string text;
  double confidence = 0;
  std::string source;
};

class PipelineDriver {
 public:
  // `scratch` holds the user settings and the models folder of the run.
  PipelineDriver(const std::filesystem::path& scratch, const std::string& zorvin, const std::string& rules_dir);
  ~PipelineDriver();
  PipelineDriver(const PipelineDriver&) = delete;
  PipelineDriver& operator=(const PipelineDriver&) = delete;

  // The fused entities of the file, or the text of the step that failed.
  [[nodiscard]] std::expected<std::vector<FoundEntity>, std::string> entities_of(const std::filesystem::path& file);
  // The text of the file as import gives it, its pages one after another.
  [[nodiscard]] std::expected<std::string, std::string> text_of(const std::filesystem::path& file);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvek::regex::testing
