// Bounded ZIP reading over libzip. Tested by tests/documents/docx_test.cpp.
#include "docx_package.h"

#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include <orvek/text/text.h>

#include <zip.h>

namespace orvek::documents::docx {
namespace {

// Opens a ZIP archive from a file or from memory, checks its directory against the limits, and
// then reads entries by name or index. Both open and from_bytes build a libzip source and pass it
// to from_source, which returns a Package only after every entry has passed its checks. Reads by
// name go through find, read_at and stream_at, the last of which counts the bytes really unpacked.
// The archive handle, the limits and the entry list live in one Impl that these methods share.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Covers the failures that carry at most a number; those with a system error, read error or entry
// name build their PackageError in place.
std::unexpected<PackageError> failure(PackageError::Kind kind, std::uint64_t value = 0) {
  return std::unexpected(PackageError{kind, {}, value, {}, {}});
}

}  // namespace

// Kept on the heap so that moving a Package moves just the pointer, and the address libzip holds
// into `bytes` stays good. A moved-from Package has no Impl, so its accessors must not be called.
struct Package::Impl {
  explicit Impl(PackageLimits l) : limits(l) {}
  std::string bytes;  // from_bytes: what the archive is read from (declared before `zip`, freed after it)
  std::unique_ptr<zip_t, ZipCloser> zip;
  PackageLimits limits;
  std::vector<PackageEntry> entries;
};

std::string duplicate_entry_text(std::string_view name) {
  return "DOCX has two ZIP entries named " + orvek::text::to_valid_utf8(name);
}

Package::Package(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

const std::vector<PackageEntry>& Package::entries() const noexcept { return impl_->entries; }
const PackageLimits& Package::limits() const noexcept { return impl_->limits; }

std::expected<Package, PackageError> Package::open(const std::filesystem::path& path, PackageLimits limits) {
  auto file = utils::OpenedFile::open(path, utils::SizeLimit::mebibytes(limits.max_file_mb));
  if (!file) return std::unexpected(PackageError{PackageError::Kind::Open, file.error().system, 0, file.error(), {}});
  // libzip reads through the stream, within the checked size only (a
  // length of 0 would mean the whole file as it is then: an empty file is
  // no archive anyway).
  if (file->size() == 0) return failure(PackageError::Kind::NotZip);
  const auto size = static_cast<zip_int64_t>(file->size());
  // On success the stream takes over the descriptor, hence the release below; without it the
  // descriptor would be closed twice. If fdopen fails, `file` still owns it.
  FILE* stream = ::fdopen(file->fd(), "rb");
  if (stream == nullptr) {
    const utils::ReadError failed{utils::ReadError::Kind::System, std::error_code(errno, std::generic_category())};
    return std::unexpected(PackageError{PackageError::Kind::Open, failed.system, 0, failed, {}});
  }
  (void)file->release();  // the stream owns it now
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(stream, 0, size, &error);  // closes the stream when freed
  zip_error_fini(&error);
  if (source == nullptr) {
    // No source was made to take the stream, so it has to be closed here.
    std::fclose(stream);
    return failure(PackageError::Kind::NotZip);
  }
  return from_source(source, std::make_unique<Impl>(limits));
}

std::expected<Package, PackageError> Package::from_bytes(std::string bytes, PackageLimits limits) {
  if (bytes.empty()) return failure(PackageError::Kind::NotZip);
  auto impl = std::make_unique<Impl>(limits);
  impl->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  // The pointer is taken after the move into Impl, as a short string may change address when
  // moved. The 0 tells libzip not to free the buffer, which Impl owns.
  zip_source_t* source = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return failure(PackageError::Kind::NotZip);
  return from_source(source, std::move(impl));
}

std::expected<Package, PackageError> Package::from_source(zip_source* source, std::unique_ptr<Impl> impl) {
  const PackageLimits limits = impl->limits;
  zip_error_t error;
  zip_error_init(&error);
  zip_t* raw = zip_open_from_source(source, ZIP_RDONLY, &error);  // takes the source on success
  zip_error_fini(&error);
  if (raw == nullptr) {
    // A failed open leaves the source with the caller; freeing it also closes the stream behind a
    // source made by open.
    zip_source_free(source);
    return failure(PackageError::Kind::NotZip);
  }
  impl->zip.reset(raw);
  const zip_int64_t count = zip_get_num_entries(raw, 0);
  if (count < 0) return failure(PackageError::Kind::NotZip);
  // Checked before the reserve and the loop, so an oversized count costs neither memory nor time.
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return failure(PackageError::Kind::TooManyEntries, static_cast<std::uint64_t>(count));
  }
  impl->entries.reserve(static_cast<std::size_t>(count));
  std::unordered_set<std::string> seen;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(raw, static_cast<zip_uint64_t>(i), 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0) {
      return failure(PackageError::Kind::CorruptEntry);
    }
    // This is the size the archive declares; stream_at applies the same limit to the bytes that
    // come out.
    if (st.size > limits.max_entry_bytes) {
      return failure(PackageError::Kind::EntryTooLarge, st.size);
    }
    // Opened just to learn whether libzip can open the entry, and closed again at the end of this
    // pass; no content is read here.
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(raw, static_cast<zip_uint64_t>(i), 0));
    if (!file) return failure(PackageError::Kind::CorruptEntry);
    // Names that differ only in ASCII case count as duplicates: "word/document.xml" and
    // "Word/Document.xml" cannot both be present.
    if (!seen.insert(orvek::text::ascii_lower(st.name)).second) {
      return std::unexpected(PackageError{PackageError::Kind::DuplicateEntry, {}, 0, {}, st.name});
    }
    // Each pass either adds one entry or fails the whole open, so a position in `entries` is also
    // the libzip index. read_at and stream_at rely on that.
    impl->entries.push_back({st.name, st.size});
  }
  return Package(std::move(impl));
}

std::optional<std::size_t> Package::find(std::string_view name) const {
  const std::string key(name);
  // The lookup is case-sensitive, unlike the duplicate check, and compares the name bytes as
  // stored in the archive.
  const zip_int64_t index = zip_name_locate(impl_->zip.get(), key.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return static_cast<std::size_t>(index);
}

std::expected<std::string, PackageError> Package::read(std::string_view name) const {
  const auto index = find(name);
  if (!index) return failure(PackageError::Kind::MissingEntry);
  return read_at(*index);
}

std::expected<std::string, PackageError> Package::read_at(std::size_t index) const {
  std::string out;
  // The declared size is only a hint for the reserve, already held to max_entry_bytes by
  // from_source; an index out of range is left for stream_at to refuse.
  if (index < impl_->entries.size()) out.reserve(static_cast<std::size_t>(impl_->entries[index].size));
  auto read = stream_at(index, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

// Hands the entry to `sink` in pieces of at most 65536 bytes, each valid only during that call. If
// `sink` returns false, reading stops with ReadFailed, and pieces already delivered are not taken
// back. An empty entry succeeds without a call.
std::expected<void, PackageError> Package::stream_at(std::size_t index,
                                                     const std::function<bool(std::string_view)>& sink) const {
  if (index >= impl_->entries.size()) return failure(PackageError::Kind::MissingEntry);
  std::unique_ptr<zip_file_t, ZipFileCloser> file(
      zip_fopen_index(impl_->zip.get(), static_cast<zip_uint64_t>(index), 0));
  if (!file) return failure(PackageError::Kind::MissingEntry);
  std::uint64_t total = 0;
  char buf[65536];
  while (true) {
    const zip_int64_t got = zip_fread(file.get(), buf, sizeof buf);
    if (got < 0) return failure(PackageError::Kind::ReadFailed);
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // The total is tested before `sink` runs, so the piece that crosses the limit is not
    // delivered. An entry of exactly max_entry_bytes still passes.
    if (total > impl_->limits.max_entry_bytes || !sink(std::string_view(buf, static_cast<std::size_t>(got)))) {
      return failure(PackageError::Kind::ReadFailed);
    }
  }
  return {};
}

}  // namespace orvek::documents::docx
