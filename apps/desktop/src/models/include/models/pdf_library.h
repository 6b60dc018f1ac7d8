// The PDF library's per-user cache and its download: the pinned PDFium
// release archive is fetched only when an address and its digest are
// configured, tested before it is unpacked, and only the library member is
// taken out of it. A cached library is used only when it matches its own
// pinned digest.
//
//   auto lib = orvek::models::load_cached_pdf_library(orvek::models::default_pdf_library_options());
//   if (lib) bind(*lib); else log(lib.error());   // "download failed: HTTP status 404", …
//
// The transfer goes through HttpClient (redirect rule, connect time-out and
// stall limit of the provisioning settings); the archive may hold 512 MiB.
// Blocking. Tested by tests/models/pdf_library_test.cpp (against a loopback server).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace orvek::models {

// The cache and download step, its settings given.
struct PdfLibraryOptions {
  std::optional<std::filesystem::path> cache_root;  // none: no cache, no download
  bool allow_download = true;
  std::string url;             // archive address; empty: no download
  std::string sha256;          // the archive's pinned digest; empty: no download
  std::string library_sha256;  // the unpacked library's digest; empty: a cached copy is not trusted
};

// Defaults: cache under $ORVEK_PDFIUM_CACHE_DIR, else $XDG_CACHE_HOME or
// ~/.cache joined with "orvek-pdfium"; downloads off when
// $ORVEK_PDFIUM_NO_DOWNLOAD is set; address and digests from the pin table.
[[nodiscard]] PdfLibraryOptions default_pdf_library_options();

// The library file inside the release folder of the cache, or an error
// text: a missing cache or download setting, an HTTP status, a transfer,
// digest or unpacking failure, a missing archive member.
[[nodiscard]] std::expected<std::filesystem::path, std::string> load_cached_pdf_library(
    const PdfLibraryOptions& options);

}  // namespace orvek::models
