// libzip in memory. Tested through tests/documents/masking_export_docx_test.cpp.
#include "documents/masking_export_zip.h"

#include <zip.h>

namespace orvek::documents::masking_export::detail {
namespace {

std::string error_text(zip_error_t* err) {
  const char* s = zip_error_strerror(err);
  return s != nullptr ? s : "ZIP error";
}

}  // namespace

ZipWriter::ZipWriter(zip_source* source, zip* archive, std::time_t mtime)
    : source_(source), archive_(archive), mtime_(mtime) {}

ZipWriter::ZipWriter(ZipWriter&& o) noexcept
    : source_(o.source_), archive_(o.archive_), mtime_(o.mtime_), contents_(std::move(o.contents_)) {
  o.source_ = nullptr;
  o.archive_ = nullptr;
}

ZipWriter::~ZipWriter() {
  if (archive_ != nullptr) zip_discard(archive_);    // drops the archive's hold on the source
  if (source_ != nullptr) zip_source_free(source_);  // and ours
}

std::expected<ZipWriter, std::string> ZipWriter::create(std::time_t mtime) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) {
    std::string text = error_text(&err);
    zip_error_fini(&err);
    return std::unexpected(text);
  }
  zip_source_keep(src);  // outlives the archive: its bytes are the result
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    std::string text = error_text(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    zip_source_free(src);
    return std::unexpected(text);
  }
  zip_error_fini(&err);
  return ZipWriter(src, za, mtime);
}

std::expected<void, std::string> ZipWriter::add(std::string_view name, std::string bytes) {
  contents_.push_back(std::move(bytes));
  const std::string& data = contents_.back();
  zip_source_t* part = zip_source_buffer(archive_, data.data(), data.size(), 0);
  if (part == nullptr) return std::unexpected(std::string(zip_strerror(archive_)));
  const std::string entry(name);
  zip_int64_t index = zip_file_add(archive_, entry.c_str(), part, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(part);
    return std::unexpected(std::string(zip_strerror(archive_)));
  }
  auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, 6) != 0 ||
      zip_file_set_mtime(archive_, i, mtime_, 0) != 0 ||
      zip_file_set_external_attributes(archive_, i, 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0)
    return std::unexpected(std::string(zip_strerror(archive_)));
  return {};
}

std::expected<std::string, std::string> ZipWriter::finish() {
  if (zip_close(archive_) != 0) return std::unexpected(std::string(zip_strerror(archive_)));
  archive_ = nullptr;
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(source_, &st) != 0 || zip_source_open(source_) != 0)
    return std::unexpected(std::string(zip_error_strerror(zip_source_error(source_))));
  out.resize(static_cast<size_t>(st.size));
  zip_int64_t got = zip_source_read(source_, out.data(), out.size());
  zip_source_close(source_);
  if (got < 0 || static_cast<size_t>(got) != out.size())
    return std::unexpected(std::string("failed reading the written archive"));
  return out;
}

}  // namespace orvek::documents::masking_export::detail
