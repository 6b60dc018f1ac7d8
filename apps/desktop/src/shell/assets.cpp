// Serving the embedded page. Tested by tests/shell/assets_test.cpp.
#include "shell/assets.h"

#include <brotli/decode.h>

#include "assets_table.h"

namespace orvek::shell {

std::optional<Asset> load_asset(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < detail::kAssetCount; ++i) {
    const auto& e = detail::kAssetTable[i];
    if (path != e.key) continue;
    Asset asset{e.mime, std::string(e.size, '\0')};
    std::size_t out = e.size;
    if (e.size > 0 &&
        BrotliDecoderDecompress(e.packed_size, detail::asset_blob() + e.offset, &out,
                                reinterpret_cast<uint8_t*>(asset.bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS)
      return std::nullopt;
    if (out != e.size) return std::nullopt;
    return asset;
  }
  return std::nullopt;
}

std::vector<std::string> asset_keys() {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < detail::kAssetCount; ++i) keys.emplace_back(detail::kAssetTable[i].key);
  return keys;
}

std::vector<std::string> script_digests() {
  std::vector<std::string> out;
  for (const char* const* d = detail::kScriptDigests; *d != nullptr; ++d) out.emplace_back(*d);
  return out;
}

std::string content_security_policy() {
  std::string script_src = "'self'";
  for (const auto& d : script_digests()) script_src += " " + d;
  return "default-src 'self' orvek:; "
         "script-src " +
         script_src +
         "; "
         "style-src 'unsafe-inline' 'self'; "
         "img-src 'self' data: blob:; "
         "font-src 'self' data:; "
         "connect-src ipc:; "
         "object-src 'none'; media-src 'none'; frame-src 'none'; worker-src 'none'; "
         "form-action 'none'; frame-ancestors 'none'; "
         "base-uri 'self'";
}

std::string asset_source() { return detail::asset_source(); }

}  // namespace orvek::shell
