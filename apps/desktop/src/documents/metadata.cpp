// Document records and their JSON form.
// Tested by tests/documents/records_test.cpp.
#include "documents/metadata.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "orvek/protocol/protocol.h"

namespace orvek::documents {
namespace {

// A float as a JSON number whose shortest text reads back to the same float.
nlohmann::ordered_json float_json(float v) {
  // Widening 0.9f directly would print as 0.8999999761581421. Going through its shortest text
  // "0.9" gives the double that prints as 0.9. The buffer leaves room for the terminator that
  // to_chars does not write and strtod needs.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return static_cast<double>(v);
  *end = '\0';
  return std::strtod(buf, nullptr);
}

}  // namespace

// Sets neither confidence nor blocks; to_json leaves out the keys of those that hold no value.
Page Page::text_only(std::uint32_t page_number, std::string text) {
  Page p;
  p.page_number = page_number;
  p.text = std::move(text);
  p.source = "text";
  return p;
}

std::string timestamp_seconds_now() {
  return protocol::utc_seconds(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())) + 'Z';
}

// The page count is not known yet; Document::from_pages fills it in.
DocumentMetadata DocumentMetadata::make(std::string filename, std::string extension, std::uint64_t size_bytes) {
  DocumentMetadata m;
  m.id = protocol::uuid_v4();
  m.filename = std::move(filename);
  m.extension = std::move(extension);
  m.size_bytes = size_bytes;
  m.created_at = timestamp_seconds_now();
  return m;
}

Document Document::from_pages(DocumentMetadata metadata, std::vector<Page> pages) {
  Document d;
  // The count and the id are read before the moves below, which would leave their sources empty. A
  // count set earlier in `metadata` is overwritten, and document_id is the same as metadata.id.
  metadata.pages = static_cast<std::uint32_t>(pages.size());
  d.document_id = metadata.id;
  d.metadata = std::move(metadata);
  d.pages = std::move(pages);
  return d;
}

nlohmann::ordered_json to_json(const TextBlock& block) {
  // An ordered_json keeps insertion order, so the order of these statements is the order of the
  // keys in the output. The same holds for the other to_json functions.
  nlohmann::ordered_json j;
  j["text"] = block.text;
  j["confidence"] = float_json(block.confidence);
  auto box = nlohmann::ordered_json::array();
  for (float v : block.bbox) box.push_back(float_json(v));
  j["bbox"] = std::move(box);
  return j;
}

nlohmann::ordered_json to_json(const Page& page) {
  nlohmann::ordered_json j;
  j["page_number"] = page.page_number;
  j["text"] = page.text;
  if (page.confidence) j["confidence"] = float_json(*page.confidence);
  // Blocks that are present but empty give "blocks": [], while absent blocks give no key.
  if (page.blocks) {
    auto blocks = nlohmann::ordered_json::array();
    for (const auto& b : *page.blocks) blocks.push_back(to_json(b));
    j["blocks"] = std::move(blocks);
  }
  if (page.source) j["source"] = *page.source;
  return j;
}

nlohmann::ordered_json to_json(const DocumentMetadata& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["filename"] = m.filename;
  j["extension"] = m.extension;
  j["size_bytes"] = m.size_bytes;
  j["created_at"] = m.created_at;
  j["pages"] = m.pages;
  return j;
}

nlohmann::ordered_json to_json(const Document& d) {
  nlohmann::ordered_json j;
  j["document_id"] = d.document_id;
  j["metadata"] = to_json(d.metadata);
  // This "pages" is the array of page objects; the one inside "metadata" is their count.
  auto pages = nlohmann::ordered_json::array();
  for (const auto& p : d.pages) pages.push_back(to_json(p));
  j["pages"] = std::move(pages);
  return j;
}

nlohmann::ordered_json to_json(const ProgressEvent& e) {
  nlohmann::ordered_json j;
  j["progress"] = e.progress;
  j["stage"] = e.stage;
  // Progress and stage are written every time. The fields from here on appear only when set, never
  // as null.
  if (e.current_page) j["current_page"] = *e.current_page;
  if (e.total_pages) j["total_pages"] = *e.total_pages;
  if (e.document_id) j["document_id"] = *e.document_id;
  if (e.error) j["error"] = *e.error;
  if (e.filename) j["filename"] = *e.filename;
  return j;
}

}  // namespace orvek::documents
