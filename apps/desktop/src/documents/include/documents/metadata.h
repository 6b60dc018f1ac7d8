// Records of an extracted document: `Document`, `DocumentMetadata`, `Page`,
// `TextBlock`, the `ProgressEvent` of the four document events, and
// `normalize_text`, applied to every page text read from a file.
//
//   auto meta = DocumentMetadata::make("report.txt", "txt", 120);   // pages 0
//   std::vector<Page> pages{Page::text_only(1, normalize_text(" a \r\n\r\n b "))};
//   Document doc = Document::from_pages(meta, std::move(pages));    // pages 1
//   to_json(doc).dump();  // {"document_id":…,"metadata":{…},"pages":[…]}
//
// JSON keys leave in the order the records list them; absent optional fields
// are left out. Floats are written in their shortest round-trip form.
// Tested by tests/documents/records_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek::documents {

struct TextBlock {
  std::string text;
  float confidence = 0.0f;
  std::array<float, 4> bbox{};
};

struct Page {
  std::uint32_t page_number = 1;  // 1-based
  std::string text;
  std::optional<float> confidence;
  std::optional<std::vector<TextBlock>> blocks;
  std::optional<std::string> source;  // "text", "ocr", or the worker's word

  // `source` "text", no confidence, no blocks.
  [[nodiscard]] static Page text_only(std::uint32_t page_number, std::string text);
};

struct DocumentMetadata {
  std::string id;  // UUID v4, lower-case, hyphenated
  std::string filename;
  std::string extension;  // lower-case, no dot; may be empty
  std::uint64_t size_bytes = 0;
  std::string created_at;  // UTC, whole seconds, "Z"
  std::uint32_t pages = 0;

  // A fresh id, the current time and 0 pages; `extension` already lower-cased.
  [[nodiscard]] static DocumentMetadata make(std::string filename, std::string extension, std::uint64_t size_bytes);
};

struct Document {
  std::string document_id;
  DocumentMetadata metadata;
  std::vector<Page> pages;

  // Sets metadata.pages to the page count and document_id to metadata.id.
  [[nodiscard]] static Document from_pages(DocumentMetadata metadata, std::vector<Page> pages);
};

// The payload of "document_loading", "document_extracting",
// "document_completed" and "document_failed".
struct ProgressEvent {
  std::uint32_t progress = 0;
  std::string stage;
  std::optional<std::uint32_t> current_page;
  std::optional<std::uint32_t> total_pages;
  std::optional<std::string> document_id;
  std::optional<std::string> error;
  std::optional<std::string> filename;
};

[[nodiscard]] nlohmann::ordered_json to_json(const TextBlock& block);
[[nodiscard]] nlohmann::ordered_json to_json(const Page& page);
[[nodiscard]] nlohmann::ordered_json to_json(const DocumentMetadata& metadata);
[[nodiscard]] nlohmann::ordered_json to_json(const Document& document);
[[nodiscard]] nlohmann::ordered_json to_json(const ProgressEvent& event);

// NFC, then: CR/LF to single line feeds with blank lines collapsed, runs of
// White_Space to one blank (none at a line start), other control characters
// dropped, White_Space trimmed at both ends. Input that is not valid UTF-8 is
// read with U+FFFD for the bad bytes. Thread-safe.
[[nodiscard]] std::string normalize_text(std::string_view text);

// UTC now as YYYY-MM-DDTHH:MM:SSZ.
[[nodiscard]] std::string timestamp_seconds_now();

}  // namespace orvek::documents
