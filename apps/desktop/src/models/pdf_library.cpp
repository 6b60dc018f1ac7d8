// The PDF library's per-user cache and its download.
// Tested by tests/models/pdf_library_test.cpp (against a loopback server).
#include "models/pdf_library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "models/download.h"
#include "models/http.h"
#include "orvek/pins.h"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;

// Finds the PDF library in a per-user cache, or downloads an archive, checks its hash and takes
// one member out of it. default_pdf_library_options fills the options from the environment and the
// pins, and load_cached_pdf_library acts on them. A cached copy with the right hash ends the work
// early; otherwise fetch, verify_sha256, unpack_member and a rename run in that order. Both
// intermediate files carry ".part" names, so the final name appears only after the steps before it
// succeeded.
constexpr std::uint64_t kMaxArchiveBytes = 512ull << 20;
constexpr const char* kArchiveName = "pdfium-linux-x64.tgz";
constexpr const char* kMember = "lib/libpdfium.so";

// Plain http passes only for loopback hosts. The ':' or '/' after the name is part of the match,
// so a longer host name that merely begins with "localhost" is refused. The comparison is
// case-sensitive.
bool address_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  for (std::string_view loopback :
       {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/", "http://[::1]:"}) {
    if (url.starts_with(loopback)) return true;
  }
  return false;
}

// write may take fewer bytes than offered, so the view shrinks by what was taken until it is
// empty. An interrupted call is repeated; empty input succeeds without a write.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

std::expected<void, std::string> fetch(const std::string& url, const fs::path& out) {
  std::error_code ec;
  // O_EXCL below fails on an existing name, so a leftover from an interrupted run has to go first.
  fs::remove(out, ec);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(fmt::format("cannot create {}: {}", out.filename().string(), std::strerror(errno)));
  auto client = HttpClient::create({});
  if (!client) {
    ::close(fd);
    return std::unexpected(std::string("HTTP client unavailable"));
  }
  std::uint64_t written = 0;
  bool too_large = false;
  bool write_failed = false;
  auto head = client->get(
      url, {}, [](const HttpHead& h) { return h.status == 200; },
      [&](std::string_view chunk) {
        // Checked before writing, so the file never grows past the limit of 536,870,912 bytes:
        // with 536,870,000 written, a chunk of 1,000 is refused, while one of 912 just fits.
        if (written + chunk.size() > kMaxArchiveBytes) {
          too_large = true;
          return false;
        }
        if (!write_all(fd, chunk)) {
          write_failed = true;
          return false;
        }
        written += chunk.size();
        return true;
      });
  const bool closed = ::close(fd) == 0;
  // The callback's own reasons are tested before head, so the caller reads why the transfer was
  // stopped and not whatever get reports for a stopped one.
  if (too_large) return std::unexpected(std::string("archive larger than 512 MiB"));
  if (write_failed) return std::unexpected(std::string("download failed: cannot write the file"));
  if (!head) return std::unexpected(fmt::format("download failed: {}", head.error().message));
  if (head->status != 200) return std::unexpected(fmt::format("download failed: HTTP status {}", head->status));
  if (!closed) return std::unexpected(std::string("download failed: cannot finish the file"));
  return {};
}

std::expected<void, std::string> unpack_member(const fs::path& archive_path, const fs::path& out) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    std::string why = archive_error_string(a) ? archive_error_string(a) : "unreadable";
    archive_read_free(a);
    return std::unexpected("cannot unpack archive: " + why);
  }
  struct archive_entry* entry = nullptr;
  // Starts out as the failure, so running off the end of the archive without a match needs no
  // further handling.
  std::expected<void, std::string> result = std::unexpected(fmt::format("archive has no member {}", kMember));
  while (true) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      result = std::unexpected(
          fmt::format("cannot unpack archive: {}", archive_error_string(a) ? archive_error_string(a) : "bad header"));
      break;
    }
    std::string_view name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (name.starts_with("./")) name.remove_prefix(2);
    // A folder or link bearing the member's name is passed over; only a regular file is written
    // out.
    if (name != kMember || archive_entry_filetype(entry) != AE_IFREG) continue;
    std::error_code ec;
    fs::remove(out, ec);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
      result = std::unexpected(fmt::format("cannot create {}: {}", out.filename().string(), std::strerror(errno)));
      break;
    }
    char buf[1 << 16];
    bool ok = true;
    while (true) {
      const la_ssize_t got = archive_read_data(a, buf, sizeof buf);
      if (got == 0) break;
      if (got < 0 || ::write(fd, buf, static_cast<size_t>(got)) != got) {
        ok = false;
        break;
      }
    }
    // close stands first in the condition so that it runs even when ok is already false.
    ok = ::close(fd) == 0 && ok;
    result = ok ? std::expected<void, std::string>{}
                : std::unexpected(std::string("cannot unpack archive: member truncated"));
    break;
  }
  archive_read_free(a);
  return result;
}

}  // namespace

// The first usable variable wins. ORVEK_PDFIUM_CACHE_DIR is taken as it is, while XDG_CACHE_HOME
// and HOME count only when absolute: HOME=/home/u gives /home/u/.cache/orvek-pdfium. Setting
// ORVEK_PDFIUM_NO_DOWNLOAD to anything, even to nothing, switches downloads off.
PdfLibraryOptions default_pdf_library_options() {
  PdfLibraryOptions o;
  if (const char* dir = std::getenv("ORVEK_PDFIUM_CACHE_DIR"); dir != nullptr && *dir != '\0') {
    o.cache_root = fs::path(dir);
  } else if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    o.cache_root = fs::path(xdg) / "orvek-pdfium";
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    o.cache_root = fs::path(home) / ".cache" / "orvek-pdfium";
  }
  // Without a per-user cache folder there is no cache: a shared temporary
  // folder could hold a library planted by someone else.
  o.allow_download = std::getenv("ORVEK_PDFIUM_NO_DOWNLOAD") == nullptr;
  o.url = std::string(pins::kPdfiumArchive.url);
  o.sha256 = std::string(pins::kPdfiumArchive.archive_sha256);
  o.library_sha256 = std::string(pins::kPdfiumArchive.library_sha256);
  return o;
}

std::expected<std::filesystem::path, std::string> load_cached_pdf_library(const PdfLibraryOptions& options) {
  if (!options.cache_root) return std::unexpected(std::string("no per-user cache folder"));
  // Each release has its own folder, so a changed release pin never meets the library of the old
  // one.
  const fs::path dir = *options.cache_root / std::string(pins::kPdfiumArchive.release);
  const fs::path library = dir / "libpdfium.so";
  std::error_code ec;
  // The cached file is hashed again on every call. A mismatch is no error: it leads on to the
  // download, whose rename replaces the file. Without a pinned library hash the cache is never
  // used.
  if (fs::is_regular_file(library, ec) && !options.library_sha256.empty() &&
      verify_sha256(library, options.library_sha256)) {
    return library;
  }
  if (!options.allow_download) return std::unexpected(std::string("no cached library and downloads are switched off"));
  if (options.url.empty() || options.sha256.empty()) {
    return std::unexpected(std::string("no cached library and no pinned download configured"));
  }
  if (!address_allowed(options.url)) return std::unexpected(std::string("download address must use https"));
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create the cache folder: {}", ec.message()));
  ::chmod(options.cache_root->c_str(), 0700);
  ::chmod(dir.c_str(), 0700);
  const fs::path archive = dir / (std::string(kArchiveName) + ".part");
  if (auto ok = fetch(options.url, archive); !ok) {
    fs::remove(archive, ec);
    return std::unexpected(ok.error());
  }
  if (auto ok = verify_sha256(archive, options.sha256); !ok) {
    fs::remove(archive, ec);
    return std::unexpected(ok.error().message());
  }
  // Same folder as the final name, so the rename stays within one file system and swaps the
  // library in as a single step.
  const fs::path part = dir / "libpdfium.so.part";
  auto unpacked = unpack_member(archive, part);
  fs::remove(archive, ec);
  if (!unpacked) {
    fs::remove(part, ec);
    return std::unexpected(unpacked.error());
  }
  fs::rename(part, library, ec);
  if (ec) {
    fs::remove(part, ec);
    return std::unexpected(fmt::format("cannot place the library: {}", ec.message()));
  }
  return library;
}

}  // namespace orvek::models
