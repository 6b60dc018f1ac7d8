// The DOCX writer's ZIP archives over libarchive's streaming ZIP writer.
// Tested through tests/documents/masking_export_docx_test.cpp.
#include "documents/masking_export_zip.h"

#include <archive.h>
#include <archive_entry.h>

namespace orvek::documents::masking_export::detail {
namespace {

// Writes a ZIP archive into a string in memory, entry by entry. create() sets up libarchive's
// writer, add() runs begin(), write() and end() for a single entry, and finish() closes the
// archive and hands over its bytes. All of them share the Impl, where append_bytes collects what
// libarchive puts out and two counters hold each entry to the size declared for it. After finish()
// the writer must not be used again.
la_ssize_t append_bytes(archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

std::string error_text(archive* a) {
  // libarchive returns null when it has set no message, and a std::string must not be built from
  // null.
  const char* s = archive_error_string(a);
  return s != nullptr ? s : "ZIP writer failed";
}

}  // namespace

struct ZipWriter::Impl {
  archive* writer = nullptr;
  std::time_t mtime = 0;
  std::string out;  // compressed bytes so far
  bool open_entry = false;
  std::uint64_t expected = 0, written = 0;

  // Freeing an unfinished writer may still close it and call append_bytes. That works because
  // `out` is destroyed only after this body.
  ~Impl() {
    if (writer != nullptr) archive_write_free(writer);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Only the pointer changes hands, so the address of `out` given to libarchive stays good. The
// writer moved from has no Impl and can only be destroyed.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

std::expected<ZipWriter, std::string> ZipWriter::create(std::time_t mtime) {
  auto impl = std::make_unique<Impl>();
  impl->mtime = mtime;
  impl->writer = archive_write_new();
  if (impl->writer == nullptr) return std::unexpected(std::string("ZIP writer could not be made"));
  archive* a = impl->writer;
  // The string outlives the writer: both belong to impl, which is never moved.
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_format_option(a, "zip", "compression", "deflate") != ARCHIVE_OK ||
      archive_write_set_format_option(a, "zip", "compression-level", "6") != ARCHIVE_OK ||
      archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK ||
      archive_write_open(a, &impl->out, nullptr, append_bytes, nullptr) != ARCHIVE_OK)
    return std::unexpected(error_text(a));
  return ZipWriter(std::move(impl));
}

std::expected<void, std::string> ZipWriter::begin(std::string_view name, std::uint64_t size) {
  // An entry left open is closed first, so one that came out short fails here, before the new
  // header is written.
  if (impl_->open_entry) {
    if (auto ended = end(); !ended) return ended;
  }
  // A trailing slash makes the entry a directory. Its size is recorded as 0 whatever the caller
  // passes, so a write of even one byte to it fails.
  const bool directory = name.ends_with('/');
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  const std::string path(name);
  archive_entry_set_pathname_utf8(entry.get(), path.c_str());
  archive_entry_set_filetype(entry.get(), directory ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(entry.get(), directory ? 0755 : 0644);
  archive_entry_set_size(entry.get(), directory ? 0 : static_cast<la_int64_t>(size));
  archive_entry_set_mtime(entry.get(), impl_->mtime, 0);
  if (archive_write_header(impl_->writer, entry.get()) != ARCHIVE_OK) return std::unexpected(error_text(impl_->writer));
  impl_->open_entry = true;
  impl_->expected = directory ? 0 : size;
  impl_->written = 0;
  return {};
}

std::expected<void, std::string> ZipWriter::write(std::string_view piece) {
  if (!impl_->open_entry) return std::unexpected(std::string("no ZIP entry is open"));
  // Counted before anything is passed on: with 10 declared and 8 written, a piece of 5 makes 13
  // and is refused whole.
  impl_->written += piece.size();
  if (impl_->written > impl_->expected) return std::unexpected(std::string("ZIP entry is longer than declared"));
  while (!piece.empty()) {
    la_ssize_t n = archive_write_data(impl_->writer, piece.data(), piece.size());
    // libarchive may take less than offered, hence the loop. Zero counts as failure, or the loop
    // would never end.
    if (n <= 0) return std::unexpected(error_text(impl_->writer));
    piece.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, std::string> ZipWriter::end() {
  // No open entry is a success, so finish() can call this without asking.
  if (!impl_->open_entry) return {};
  impl_->open_entry = false;
  if (impl_->written != impl_->expected) return std::unexpected(std::string("ZIP entry is shorter than declared"));
  if (archive_write_finish_entry(impl_->writer) != ARCHIVE_OK) return std::unexpected(error_text(impl_->writer));
  return {};
}

std::expected<void, std::string> ZipWriter::add(std::string_view name, std::string_view bytes) {
  if (auto begun = begin(name, bytes.size()); !begun) return begun;
  if (!name.ends_with('/')) {
    if (auto wrote = write(bytes); !wrote) return wrote;
  }
  return end();
}

std::expected<std::string, std::string> ZipWriter::finish() {
  if (auto ended = end(); !ended) return std::unexpected(ended.error());
  // Closing writes the ZIP's central directory through append_bytes, so it must come before `out`
  // is moved away.
  if (archive_write_close(impl_->writer) != ARCHIVE_OK) return std::unexpected(error_text(impl_->writer));
  archive_write_free(impl_->writer);
  // Keeps Impl's destructor from freeing the writer a second time.
  impl_->writer = nullptr;
  return std::move(impl_->out);
}

}  // namespace orvek::documents::masking_export::detail
