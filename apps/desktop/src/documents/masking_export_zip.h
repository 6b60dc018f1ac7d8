// ZIP archives in memory for the DOCX writer (libzip). Internal.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct zip;
struct zip_source;

namespace orvek::documents::masking_export::detail {

// Every entry is stored with Deflate at level 6, as a regular file with
// permissions 644 and the one modification time given at creation.
class ZipWriter {
 public:
  [[nodiscard]] static std::expected<ZipWriter, std::string> create(std::time_t mtime);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();

  [[nodiscard]] std::expected<void, std::string> add(std::string_view name, std::string bytes);
  // The archive's bytes; the writer is spent afterwards.
  [[nodiscard]] std::expected<std::string, std::string> finish();

 private:
  ZipWriter(zip_source* source, zip* archive, std::time_t mtime);
  zip_source* source_;
  zip* archive_;
  std::time_t mtime_;
  std::deque<std::string> contents_;  // libzip reads them at finish
};

// Read access to an archive held in memory.
class ZipReader {
 public:
  // nullopt-like failure: "not a valid DOCX/ZIP".
  [[nodiscard]] static std::expected<ZipReader, std::string> open(std::string_view bytes);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;
  ~ZipReader();

  [[nodiscard]] uint64_t size() const;
  [[nodiscard]] std::string name(uint64_t index) const;
  // The entry's bytes: "corrupt DOCX ZIP entry", "DOCX ZIP entry exceeds size
  // limit" (above `limit` bytes as recorded), "failed reading {name}".
  [[nodiscard]] std::expected<std::string, std::string> read(uint64_t index, uint64_t limit) const;

 private:
  explicit ZipReader(zip* archive) : archive_(archive) {}
  zip* archive_;
};

}  // namespace orvek::documents::masking_export::detail
