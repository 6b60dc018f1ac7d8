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

// The default window icon's raw RGBA pixels, packed in the same blob.
struct WindowIconEntry {
  unsigned width;
  unsigned height;
  std::size_t offset;
  std::size_t packed_size;
  std::size_t size;  // width * height * 4
};

extern const AssetEntry kAssetTable[];
extern const std::size_t kAssetCount;
extern const WindowIconEntry kWindowIcon;
extern const char* const kScriptDigests[];  // ends with nullptr
const unsigned char* asset_blob();
const char* asset_source();

}  // namespace orvek::shell::detail
