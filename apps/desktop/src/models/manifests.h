// The pinned file manifests of the models directory: `ocr_manifest.json`
// (recognition networks) and `gliner_manifest.json` (span model). Both have
// a built-in text made from the pins and the configured base addresses; the
// span-model manifest on disk is replaced whenever it no longer matches the
// pins, the recognition manifest on disk is used as it is.
//
//   auto ocr = orvek::models::load_ocr_manifest(models_dir);      // fails: read error, "parse ocr_manifest.json"
//   auto gl = orvek::models::load_gliner_manifest(models_dir);    // fails only when the stored file cannot be read
//
// Plain file operations without locks. Tested by tests/models/manifest_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.h"

namespace orvek::models {

struct OcrFileEntry {
  std::string name;
  std::string url;
  std::string sha256;
};

struct OcrManifest {
  std::uint32_t version = 1;
  std::vector<OcrFileEntry> files;
};

struct GlinerFileEntry {
  std::string name;
  std::string url;
  std::string sha256;  // empty: taken without a digest test
  std::optional<std::uint64_t> size_bytes;
};

struct GlinerManifest {
  std::uint32_t version = 1;
  std::vector<GlinerFileEntry> files;
};

[[nodiscard]] std::expected<OcrManifest, std::string> parse_ocr_manifest(std::string_view text);
[[nodiscard]] std::expected<GlinerManifest, std::string> parse_gliner_manifest(std::string_view text);

// Pretty JSON (two-space indent), keys in the order version, files, name,
// url, sha256, size_bytes; made from the pins and provision_settings().
[[nodiscard]] std::string builtin_ocr_manifest_text();
[[nodiscard]] std::string builtin_gliner_manifest_text();

[[nodiscard]] std::expected<OcrManifest, Error> load_ocr_manifest(const std::filesystem::path& models_dir);
[[nodiscard]] std::expected<GlinerManifest, Error> load_gliner_manifest(const std::filesystem::path& models_dir);

// True when the stored list must be replaced by the pinned one: a pinned
// file missing by exact name, a digest differing beyond ASCII case, a URL
// differing beyond surrounding white space, or a pinned size not matched.
[[nodiscard]] bool gliner_manifest_stale(const std::vector<GlinerFileEntry>& stored,
                                         const std::vector<GlinerFileEntry>& pinned);

// Writes the built-in span-model text to `path` atomically; logs the outcome.
void persist_gliner_manifest(const std::filesystem::path& path);

}  // namespace orvek::models
