// ZIP archives written in memory for the DOCX writer (libzip); reading goes
// through docx_package.h. Internal.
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

}  // namespace orvek::documents::masking_export::detail
