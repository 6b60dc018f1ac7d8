// A document through the steps the page drives, command by command through
// the router the window uses, with zorvin serving every capability and the
// span model and the language model switched off: the detection pipeline
// ("extract_document", "chunk_document", "detect_regex", "fusion_merge"),
// then the review's decisions, the masked export ("masking_export" as the
// export view sends it) and demasking ("masking_demask" as the demask view
// sends it).
//
//   PipelineDriver road(scratch.path(), ZORVIN_BINARY, RULES_DIR);   // starts zorvin
//   auto found = road.entities_of(scratch.path() / "form.docx");     // the fused entities
//
//   auto doc = road.review(scratch.path() / "lease.pdf");            // imported, detected, fused
//   accept_all(*doc);                                                // the user accepts every finding
//   add_entity(*doc, "محمد بن سعود", "PERSON", 1);                   // and adds one by hand
//   auto txt = road.export_as(*doc, "txt");                          // data of the reply
//   auto back = road.demask(txt->at("content"), txt->at("mapping"));
//
// One driver per process: it sets the environment the application reads
// (its user settings, data folder and models folder all in `scratch`) and
// fixes its runtime paths. Not thread safe.
// Used by tests/regex/pipeline/rule_pipeline_test.cpp,
// tests/regex/pipeline/export_pipeline_test.cpp and bench/regex/recall_bench.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek::regex::testing {

// One fused entity as the review shows it.
struct FoundEntity {
  std::string label;
  std::string text;
  double confidence = 0;
  std::string source;
};

// One document as the review holds it once the detection pipeline ran.
struct ReviewedDocument {
  std::filesystem::path path;  // the imported file, trusted: the export's source path
  std::string document_id;
  nlohmann::json pages;     // [{page_number, text}] as import gave them
  nlohmann::json entities;  // the fused records, in fusion's order, then those added by hand
};

// Every entity's status "accepted", as when the user accepts each finding.
void accept_all(ReviewedDocument& doc);
// The review's "Add entity": `text` (trimmed) under `label` on page `page`,
// accepted, at its first occurrence in that page's text (offsets in UTF-16
// units, as the page counts them) or without offsets when the page does not
// hold it as typed.
void add_entity(ReviewedDocument& doc, std::string_view text, std::string_view label, std::uint32_t page);

class PipelineDriver {
 public:
  // `scratch` holds the user settings, the data folder and the models folder of the run.
  PipelineDriver(const std::filesystem::path& scratch, const std::string& zorvin, const std::string& rules_dir);
  ~PipelineDriver();
  PipelineDriver(const PipelineDriver&) = delete;
  PipelineDriver& operator=(const PipelineDriver&) = delete;

  // The fused entities of the file, or the text of the step that failed.
  [[nodiscard]] std::expected<std::vector<FoundEntity>, std::string> entities_of(const std::filesystem::path& file);
  // The text of the file as import gives it, its pages one after another.
  [[nodiscard]] std::expected<std::string, std::string> text_of(const std::filesystem::path& file);

  // The file imported, chunked, detected and fused, as the review opens it.
  [[nodiscard]] std::expected<ReviewedDocument, std::string> review(const std::filesystem::path& file);
  // The masking strategy saved as the settings page saves it ("set_masking_config").
  [[nodiscard]] std::expected<void, std::string> set_strategy(std::string_view strategy);
  // "masking_export" as the export view sends it: `format`, the document's
  // id, file name and pages, its accepted entities and its path as the
  // source; no strategy, placeholder or length option (the settings apply).
  // The reply's data, or the rejection or failed reply as text.
  [[nodiscard]] std::expected<nlohmann::json, std::string> export_as(const ReviewedDocument& doc,
                                                                     std::string_view format);
  // "masking_demask" as the demask view sends it: the text, the mapping's
  // rows (only the keys the view sends) and format "text". The demasked text.
  [[nodiscard]] std::expected<std::string, std::string> demask(std::string_view text, const nlohmann::json& mapping);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvek::regex::testing
