// Compact JSON views of the sections the settings pages show, and the
// recognition language resolution. Tested by tests/config/schema_test.cpp.
#include <cmath>
#include <string>

#include <fmt/format.h>

#include <orvek/text/text.h>
#include "config/app_config.h"
#include "text_util.h"

namespace orvek::config {
namespace {

// Builds one compact JSON object, keys in the order they are added.
class ObjectWriter {
 public:
  ObjectWriter& text(std::string_view key, std::string_view value) { return raw(key, detail::json_string(value)); }
  ObjectWriter& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  ObjectWriter& number(std::string_view key, std::uint64_t value) { return raw(key, fmt::format("{}", value)); }
  ObjectWriter& real(std::string_view key, float value) {
    return raw(key, std::isfinite(value) ? detail::shortest_float(value) : std::string("null"));
  }
  ObjectWriter& list(std::string_view key, const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += ',';
      out += detail::json_string(values[i]);
    }
    out += ']';
    return raw(key, out);
  }
  ObjectWriter& raw(std::string_view key, std::string_view json) {
    out_ += out_.empty() ? '{' : ',';
    out_ += detail::json_string(key);
    out_ += ':';
    out_ += json;
    return *this;
  }
  [[nodiscard]] std::string done() { return out_.empty() ? std::string("{}") : out_ + '}'; }

 private:
  std::string out_;
};

}  // namespace

std::vector<std::string> OcrConfig::resolved_languages() const {
  if (!languages.empty()) return languages;
  const std::string_view source = language ? std::string_view(*language) : std::string_view("ar,en");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t comma = source.find(',', start);
    if (comma == std::string_view::npos) comma = source.size();
    const auto piece = orvek::text::trim(source.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

std::string OcrConfig::body() const {
  ObjectWriter perf;
  perf.number("workers", performance.workers).boolean("use_gpu", performance.use_gpu);
  ObjectWriter out;
  out.boolean("include_confidence", output.include_confidence)
      .boolean("include_blocks", output.include_blocks)
      .real("low_confidence_threshold", output.low_confidence_threshold);
  ObjectWriter w;
  w.text("engine", engine).list("languages", languages);
  if (language) {
    w.text("language", *language);
  } else {
    w.raw("language", "null");
  }
  return w.boolean("enabled", enabled)
      .number("timeout_seconds", timeout_seconds)
      .number("timeout_per_page_seconds", timeout_per_page_seconds)
      .raw("performance", perf.done())
      .raw("output", out.done())
      .done();
}

std::string DocumentsConfig::body() const {
  return ObjectWriter()
      .number("max_size_mb", max_size_mb)
      .number("max_pages", max_pages)
      .list("allowed_extensions", allowed_extensions)
      .done();
}

std::string ChunkingConfig::body() const {
  ObjectWriter leg;
  leg.boolean("enabled", legacy.enabled)
      .text("engine", legacy.engine)
      .number("max_sentences", legacy.max_sentences)
      .number("max_tokens", legacy.max_tokens);
  return ObjectWriter()
      .text("strategy", strategy)
      .boolean("cache_enabled", cache_enabled)
      .number("timeout_seconds", timeout_seconds)
      .raw("legacy", leg.done())
      .done();
}

std::string RegexDetectionConfig::body() const {
  return ObjectWriter()
      .boolean("enabled", enabled)
      .boolean("case_sensitive", case_sensitive)
      .boolean("allow_overlapping", allow_overlapping)
      .boolean("custom_rules", custom_rules)
      .text("rules_dir", rules_dir)
      .done();
}

std::string GlinerConfig::body() const {
  return ObjectWriter()
      .boolean("enabled", enabled)
      .text("model", model)
      .number("batch_size", batch_size)
      .real("confidence_threshold", confidence_threshold)
      .text("device", device)
      .number("timeout_seconds", timeout_seconds)
      .list("labels", labels)
      .done();
}

std::string SlmConfig::body() const {
  return ObjectWriter()
      .boolean("enabled", enabled)
      .text("mode", mode)
      .text("model", model)
      .real("temperature", temperature)
      .number("max_tokens", max_tokens)
      .number("batch_size", batch_size)
      .text("device", device)
      .number("timeout_seconds", timeout_seconds)
      .boolean("skip_dense_chunks", skip_dense_chunks)
      .list("target_entities", target_entities)
      .done();
}

std::string FusionConfig::body() const {
  return ObjectWriter()
      .boolean("enabled", enabled)
      .real("regex_weight", regex_weight)
      .real("gliner_weight", gliner_weight)
      .real("slm_weight", slm_weight)
      .real("overlap_iou_threshold", overlap_iou_threshold)
      .number("timeout_seconds", timeout_seconds)
      .done();
}

std::string MaskingConfig::body() const {
  return ObjectWriter()
      .boolean("enabled", enabled)
      .text("default_strategy", default_strategy)
      .text("placeholder", placeholder)
      .boolean("preserve_length", preserve_length)
      .number("timeout_seconds", timeout_seconds)
      .done();
}

std::string AppearanceConfig::body() const { return ObjectWriter().text("theme", theme).done(); }

std::string PrivacyConfig::body() const { return ObjectWriter().text("telemetry_consent", telemetry_consent).done(); }

}  // namespace orvek::config
