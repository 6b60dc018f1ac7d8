// Serving the embedded page. Tested by tests/shell/assets_test.cpp.
#include "shell/assets.h"

#include <brotli/decode.h>

#include "assets_table.h"

namespace orvek::shell {

namespace {

// The `size` bytes packed at `offset` of the blob, or none when they do not unpack to that size.
std::optional<std::string> unpack(std::size_t offset, std::size_t packed_size, std::size_t size) {
  // The buffer gets its full length first, because the decoder writes into it in place. `out` goes
  // in as the room available and comes back as the bytes written.
  std::string bytes(size, '\0');
  std::size_t out = size;
  // A size of 0 skips the decoder and yields an empty string. Data that unpacks to more than
  // `size` does not fit the buffer and fails here; data that unpacks to less is caught by the
  // comparison below.
  if (size > 0 && BrotliDecoderDecompress(packed_size, detail::asset_blob() + offset, &out,
                                          reinterpret_cast<uint8_t*>(bytes.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    return std::nullopt;
  if (out != size) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<Asset> load_asset(std::string_view path) {
  // The cut must come before the empty test: "/app.js?v=2#top" becomes "/app.js", and "?v=2"
  // becomes "" and so the index page. Without either mark the whole path stays.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < detail::kAssetCount; ++i) {
    const auto& e = detail::kAssetTable[i];
    if (path != e.key) continue;
    auto bytes = unpack(e.offset, e.packed_size, e.size);
    if (!bytes) return std::nullopt;
    return Asset{e.mime, std::move(*bytes)};
  }
  return std::nullopt;
}

std::optional<WindowIcon> default_window_icon() {
  const auto& e = detail::kWindowIcon;
  // `width` is widened before multiplying, so the product is computed in size_t. A 256 x 256 icon
  // must have 256 * 256 * 4 = 262144 bytes.
  if (e.width == 0 || e.height == 0 || e.size != std::size_t{e.width} * e.height * 4) return std::nullopt;
  auto rgba = unpack(e.offset, e.packed_size, e.size);
  if (!rgba) return std::nullopt;
  return WindowIcon{e.width, e.height, std::move(*rgba)};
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
  // Digests are added as they stand, so the table must hold them with their single quotes. With
  // none, only 'self' remains and inline scripts do not run.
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
