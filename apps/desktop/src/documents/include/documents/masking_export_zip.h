// ZIP archives written in memory for the DOCX writer; reading goes through
// docx_package.h. Each entry is compressed and appended as it is written,
// so only the archive's compressed bytes stay in memory.
//
//   auto zip = ZipWriter::create(std::time(nullptr));
//   zip->add("word/document.xml", xml);            // a whole entry
//   zip->begin("word/media/a.png", size);          // or one in pieces:
//   zip->write(piece); ... zip->end();             // exactly `size` bytes
//   auto bytes = zip->finish();
//
// Every entry is stored with Deflate at level 6, as a regular file with
// permissions 644 (a name ending in "/" as a directory) and the one
// modification time given at creation. Errors are libarchive's texts.
// Internal; not thread-safe per object.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvek::documents::masking_export::detail {

class ZipWriter {
 public:
  [[nodiscard]] static std::expected<ZipWriter, std::string> create(std::time_t mtime);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();

  [[nodiscard]] std::expected<void, std::string> add(std::string_view name, std::string_view bytes);
  // An entry of `size` bytes written in pieces; end() fails when fewer or
  // more were written.
  [[nodiscard]] std::expected<void, std::string> begin(std::string_view name, std::uint64_t size);
  [[nodiscard]] std::expected<void, std::string> write(std::string_view piece);
  [[nodiscard]] std::expected<void, std::string> end();
  // The archive's bytes; the writer is spent afterwards.
  [[nodiscard]] std::expected<std::string, std::string> finish();

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvek::documents::masking_export::detail
