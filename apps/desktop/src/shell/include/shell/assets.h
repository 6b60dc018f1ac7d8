// The web page carried inside the program: every file of the built page,
// stored brotli-compressed and served decompressed, and the content policy
// sent with it. Nothing is read from disk at run time.
//
//   auto page = orvek::shell::load_asset("/index.html");   // bytes + MIME type
//   std::string csp = orvek::shell::content_security_policy();
//   auto icon = orvek::shell::default_window_icon();       // raw RGBA pixels
//
// No GTK here. Tested by tests/shell/assets_test.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::shell {

struct Asset {
  std::string mime;
  std::string bytes;
};

// Looks up the key as the page asks for it: "/" or "" means "/index.html";
// a query or fragment is ignored. None when no asset has that key.
[[nodiscard]] std::optional<Asset> load_asset(std::string_view path);

[[nodiscard]] std::vector<std::string> asset_keys();

// The 'sha256-…' entries of the page's scripts, computed at build time.
[[nodiscard]] std::vector<std::string> script_digests();

// The Content-Security-Policy header value of every page response.
[[nodiscard]] std::string content_security_policy();

// The folder the page was built from (the page's dist/ or the placeholder).
[[nodiscard]] std::string asset_source();

// The default window icon, made from the page's brand mark when the program
// was built (halved down to at most 256 x 256, the largest icon the window
// system takes): raw RGBA pixels, 4 bytes each, rows top to bottom, no
// padding, not premultiplied.
struct WindowIcon {
  unsigned width = 0;
  unsigned height = 0;
  std::string rgba;  // width * height * 4 bytes
};
[[nodiscard]] std::optional<WindowIcon> default_window_icon();

}  // namespace orvek::shell
