// The generated asset table (see tools/embed_assets.cpp); read it through
// assets.h.
#pragma once

#include <cstddef>

namespace orvek::shell::detail {

struct AssetEntry {
  const char* key;   // "/index.html"
  const char* mime;  // "text/html"
  std::size_t offset;
  std::size_t packed_size;
  std::size_t size;
};

extern const AssetEntry kAssetTable[];
extern const std::size_t kAssetCount;
extern const char* const kScriptDigests[];  // ends with nullptr
const unsigned char* asset_blob();
const char* asset_source();

}  // namespace orvek::shell::detail
