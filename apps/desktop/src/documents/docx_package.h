// Bounded reading of an Office package (a ZIP archive), internal to
// orvek_documents; used by DOCX import and the masked DOCX export.
//
//   auto pkg = docx::Package::open(path);            // every entry checked
//   if (!pkg) return map(pkg.error());
//   auto xml = pkg->read("word/document.xml");     // bytes, at most the limit
//   pkg->stream_at(i, [&](std::string_view piece) { ...; return true; });
//
// `open` opens the file once (utils::OpenedFile: no link, FIFO or device,
// at most `max_file_mb`) and reads the archive from that descriptor, never
// past the size it was checked at. It reads the central directory and
// visits every entry before anything is decompressed: more than
// `max_entries` entries, an entry that cannot be opened, or an entry that
// declares more than `max_entry_bytes` fails the whole package, and so does
// a name given to two entries (as part names compare, without regard to
// ASCII case): readers differ on which of them is the part. `read` never returns more than `max_entry_bytes`, even
// when an entry's stream holds more than it declared. Not thread-safe per object. Tested by
// tests/documents/docx_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "utils/file_read.h"

struct zip_source;  // libzip's

namespace orvek::documents::docx {

struct PackageLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_entry_bytes = 52428800;  // 50 MiB
  // The file itself, as the path check reads documents.max_size_mb; the
  // default sets none beyond the file's own size.
  std::uint64_t max_file_mb = std::numeric_limits<std::uint64_t>::max();
};

struct PackageError {
  enum class Kind {
    Open,            // the file could not be opened or is no regular file: `read`, `system`
    NotZip,          // the central directory could not be read
    TooManyEntries,  // value: entry count
    CorruptEntry,    // an entry could not be opened
    EntryTooLarge,   // value: declared size
    MissingEntry,    // the named entry is absent or cannot be opened
    ReadFailed,      // decompression failed or the entry grew past the limit
    DuplicateEntry,  // two entries of one name (ASCII case aside): `name`
  };
  Kind kind = Kind::NotZip;
  std::error_code system;
  std::uint64_t value = 0;
  utils::ReadError read;  // Open: why
  std::string name;       // DuplicateEntry: the name
};

// The error text of a package with two entries named `name`.
[[nodiscard]] std::string duplicate_entry_text(std::string_view name);

struct PackageEntry {
  std::string name;
  std::uint64_t size = 0;  // declared uncompressed size
};

class Package {
 public:
  [[nodiscard]] static std::expected<Package, PackageError> open(const std::filesystem::path& path,
                                                                 PackageLimits limits = {});
  // A package held in memory (an entry of another one), checked as `open`
  // checks a file; the package keeps the bytes.
  [[nodiscard]] static std::expected<Package, PackageError> from_bytes(std::string bytes, PackageLimits limits = {});
  Package(Package&&) noexcept;
  Package& operator=(Package&&) noexcept;
  ~Package();

  [[nodiscard]] const PackageLimits& limits() const noexcept;
  // In central-directory order.
  [[nodiscard]] const std::vector<PackageEntry>& entries() const noexcept;
  // The entry named exactly `name` (case-sensitive), decompressed.
  [[nodiscard]] std::expected<std::string, PackageError> read(std::string_view name) const;
  // The index in entries() of the entry named exactly `name`.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const;
  // The entry at `index` of entries(), decompressed: whole, or handed to
  // `sink` in pieces of at most 64 KiB (a false from `sink` stops the read
  // with ReadFailed). The same bound applies.
  [[nodiscard]] std::expected<std::string, PackageError> read_at(std::size_t index) const;
  [[nodiscard]] std::expected<void, PackageError> stream_at(std::size_t index,
                                                            const std::function<bool(std::string_view)>& sink) const;

 private:
  struct Impl;
  explicit Package(std::unique_ptr<Impl> impl);
  static std::expected<Package, PackageError> from_source(zip_source* source, std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvek::documents::docx
