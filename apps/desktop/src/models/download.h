// Model downloads: where the models directory is, and the SHA-256 test of
// downloaded engine archives and model files.
//
//   auto dir = orvek::models::resolve_models_directory(config);
//   if (auto ok = orvek::models::verify_sha256(path, pin); !ok)
//     return std::unexpected(std::move(ok.error()));
//
// The file is read as a stream (never whole in memory) and never changed.
// Failure texts, with {name} the path's last component (or "archive" when
// that is not valid UTF-8):
//   "SHA-256 digest is empty; refusing to install unverified archive {name}"
//   "SHA-256 digest is not a valid 64-char hex string"
//   "SHA-256 mismatch for {name}: expected {trimmed expected}, got {computed}"
//   "cannot open {name}: {reason}" / "cannot read {name}: {reason}"
// Safe to call from any thread. Tested by tests/models/digest_test.cpp and
// tests/models/models_dir_test.cpp.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "models/error.h"

namespace orvek::models {

// The models directory, in this order: $ORVEK_MODELS__DIRECTORY, else
// $MODEL_PATH (trimmed; a blank ORVEK_MODELS__DIRECTORY skips MODEL_PATH);
// an absolute models.directory; the application root joined with it when
// that holds registry.json, ocr/ or gliner/; the data models directory when
// it holds one of those; else the application-root candidate. Never fails,
// creates nothing.
[[nodiscard]] std::filesystem::path resolve_models_directory(const config::AppConfig& config);

// Checks the file's SHA-256 against `expected` (64 hex digits in either
// case, white space around them ignored).
[[nodiscard]] std::expected<void, Error> verify_sha256(const std::filesystem::path& file, std::string_view expected);

// The file's SHA-256 as 64 lower-case hex digits.
[[nodiscard]] std::expected<std::string, Error> sha256_file(const std::filesystem::path& file);

// The name shown for `file` in failure texts.
[[nodiscard]] std::string display_name(const std::filesystem::path& file);

}  // namespace orvek::models
