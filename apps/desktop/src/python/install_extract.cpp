// Confined extraction of the engine archive, the tree test and flattening.
// Tested by tests/install/extract_test.cpp.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "models/util.h"
#include "orvek/protocol/protocol.h"
#include "python/engine_install.h"
#include "python/install.h"

namespace fs = std::filesystem;

namespace orvek::python {
namespace {

using models::Error;
using models::detail::os_failure;

constexpr std::size_t kTarReadBuffer = 32 * 1024;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

Error archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  return Error(text ? text : "archive read error");
}

// True when `p` equals `root` or lies below it, component by component.
bool within(const fs::path& p, const fs::path& root) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator of the root
    if (q == p.end() || *q != *r) return false;
  }
  return true;
}

std::string shown(const fs::path& p) { return models::detail::path_text(p); }

// What one archive may still write: entries and bytes (a file's holes count).
struct Budget {
  std::uint64_t entries_left;
  std::uint64_t bytes_left;

  [[nodiscard]] std::expected<void, Error> take_entry() {
    if (entries_left == 0) return std::unexpected(beyond());
    --entries_left;
    return {};
  }
  [[nodiscard]] std::expected<void, Error> take_bytes(std::uint64_t n) {
    if (n > bytes_left) return std::unexpected(beyond());
    bytes_left -= n;
    return {};
  }
  static Error beyond() { return Error("archive expands beyond limit"); }
};

// The size the archive records for the entry, holes included; none when it
// records none.
std::optional<std::uint64_t> declared_size(archive_entry* entry) {
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) return std::nullopt;
  return static_cast<std::uint64_t>(archive_entry_size(entry));
}

// Writes the entry's data blocks to `fd`, then makes the file the size the
// archive declares: a sparse member's last hole has no block of its own.
// The declared size counts against the budget before anything is written.
std::expected<void, Error> copy_data(archive* a, int fd, std::optional<std::uint64_t> declared, Budget& budget) {
  if (declared && *declared > budget.bytes_left) return std::unexpected(Budget::beyond());
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  std::uint64_t extent = 0;  // the file's size so far, holes included
  while (true) {
    const int r = archive_read_data_block(a, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_OK) return std::unexpected(archive_failure(a));
    if (offset < 0) return std::unexpected(archive_failure(a));
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
    if (end > extent) {
      if (auto ok = budget.take_bytes(end - extent); !ok) return ok;
      extent = end;
    }
    if (::lseek(fd, offset, SEEK_SET) < 0) return std::unexpected(os_failure(errno));
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
      const ssize_t n = ::write(fd, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_failure(errno));
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
  }
  if (!declared || *declared <= extent) return {};
  if (auto ok = budget.take_bytes(*declared - extent); !ok) return ok;
  if (::ftruncate(fd, static_cast<off_t>(*declared)) != 0) return std::unexpected(os_failure(errno));
  return {};
}

// Removes whatever sits at `p` (never following a link) so that a new entry
// is created rather than written through an old one.
std::expected<void, Error> clear_entry(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) return std::unexpected(os_failure(ec));
    return {};
  }
  if (::unlink(p.c_str()) != 0) return std::unexpected(os_failure(errno));
  return {};
}

// Creates a regular file afresh with `mode` and copies the entry into it
// (or writes `text`, a ZIP link's target).
std::expected<void, Error> write_file_entry(archive* a, archive_entry* entry, const fs::path& out, mode_t mode,
                                            const std::string* text, Budget& budget) {
  if (auto ok = clear_entry(out); !ok) return ok;
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(os_failure(errno));
  std::expected<void, Error> r;
  if (text) {
    r = budget.take_bytes(text->size());
    const ssize_t n = r ? ::write(fd, text->data(), text->size()) : 0;
    if (r && n != static_cast<ssize_t>(text->size())) r = std::unexpected(os_failure(n < 0 ? errno : EIO));
  } else {
    r = copy_data(a, fd, declared_size(entry), budget);
  }
  if (::close(fd) != 0 && r) r = std::unexpected(os_failure(errno));
  return r;
}

// The refusals of one archive format, each followed by the entry's name.
struct Format {
  std::string_view unsafe;   // a name the name rule refuses
  std::string_view escapes;  // an entry that would land outside the destination
};
constexpr Format kZip{"zip entry has unsafe path (ZipSlip): ", "zip entry escapes destination: "};
constexpr Format kTar{"tar entry has unsafe path: ", "tar entry escapes destination: "};

Error refusal(std::string_view text, std::string_view name) { return Error(fmt::format("{}{}", text, name)); }

// The one name rule of both formats: a relative, non-empty name without NUL
// and without a ".." component anywhere, even one that would stay inside.
bool name_safe(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos) return false;
  for (const auto& part : fs::path(std::string(name)))
    if (part == "..") return false;
  return true;
}

// Reads the archive `file` entry by entry through the checks both formats
// share (the entry budget, the name rule, a place lexically inside `dest`)
// and hands each entry, its name and its place `dest / name` to `write`.
template <typename Write>
std::expected<void, Error> for_each_entry(archive* a, const fs::path& file, const fs::path& dest, const Format& format,
                                          Budget& budget, Write&& write) {
  if (archive_read_open_filename(a, file.c_str(), kTarReadBuffer) != ARCHIVE_OK)
    return std::unexpected(archive_failure(a));
  const fs::path normal_dest = dest.lexically_normal();
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return std::unexpected(archive_failure(a));
    if (auto ok = budget.take_entry(); !ok) return ok;
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    if (!name_safe(name)) return std::unexpected(refusal(format.unsafe, name));
    const fs::path out = dest / fs::path(name);
    if (!within(out.lexically_normal(), normal_dest)) return std::unexpected(refusal(format.escapes, name));
    if (auto ok = write(entry, name, out); !ok) return ok;
  }
}

// A ZIP entry: a folder when its name ends in "/", else a file; a link is
// written as a file holding its target.
std::expected<void, Error> extract_zip(const fs::path& zip, const fs::path& dest, Budget& budget) {
  ArchivePtr a(archive_read_new());
  archive_read_support_format_zip(a.get());
  return for_each_entry(
      a.get(), zip, dest, kZip, budget,
      [&](archive_entry* entry, const std::string& name, const fs::path& place) -> std::expected<void, Error> {
        const fs::path out = place.lexically_normal();
        std::error_code ec;
        if (name.back() == '/') {
          fs::create_directories(out, ec);
          if (ec) return std::unexpected(os_failure(ec));
          return {};
        }
        fs::create_directories(out.parent_path(), ec);
        if (ec) return std::unexpected(os_failure(ec));
        if (archive_entry_filetype(entry) == AE_IFLNK) {
          const char* target = archive_entry_symlink(entry);
          const std::string text = target ? target : "";
          return write_file_entry(a.get(), entry, out, 0666, &text, budget);
        }
        return write_file_entry(a.get(), entry, out, 0666, nullptr, budget);
      });
}

void apply_times(const fs::path& out, archive_entry* entry, bool is_link) {
  timespec times[2];
  times[0].tv_sec = archive_entry_mtime(entry);
  times[0].tv_nsec = archive_entry_mtime_nsec(entry);
  times[1] = times[0];
  ::utimensat(AT_FDCWD, out.c_str(), times, is_link ? AT_SYMLINK_NOFOLLOW : 0);
}

// A tar entry keeps its mode (without set-id bits), times and kind (folder,
// file, symbolic or hard link); its folder must really lie inside, so no
// entry is written through a link an earlier one made.
std::expected<void, Error> extract_tar_gz(const fs::path& tgz, const fs::path& dest, Budget& budget) {
  std::error_code ec;
  const fs::path canon_dest = fs::canonical(dest, ec);
  if (ec) return std::unexpected(os_failure(ec));
  ArchivePtr a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  return for_each_entry(
      a.get(), tgz, dest, kTar, budget,
      [&](archive_entry* entry, const std::string& name, const fs::path& out) -> std::expected<void, Error> {
        const Error escapes = refusal(kTar.escapes, name);
        const fs::path target_path = out.has_filename() ? out : out.parent_path();
        const fs::path parent = fs::canonical(target_path.parent_path(), ec);
        if (ec) return std::unexpected(os_failure(ec));
        if (!within(parent, canon_dest)) return std::unexpected(escapes);
        const fs::path place = parent / target_path.filename();

        const mode_t mode = archive_entry_perm(entry) & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
        const char* hardlink = archive_entry_hardlink(entry);
        if (hardlink != nullptr) {
          const fs::path link_target = fs::canonical(dest / fs::path(hardlink), ec);
          if (ec)
            return std::unexpected(Error(fmt::format("tar entry {}: hard link to {}: {}", name, hardlink,
                                                     orvek::text::os_error_text(ec.value()))));
          if (!within(link_target, canon_dest)) return std::unexpected(escapes);
          if (auto ok = clear_entry(place); !ok) return ok;
          if (::link(link_target.c_str(), place.c_str()) != 0) return std::unexpected(os_failure(errno));
          return {};
        }
        switch (archive_entry_filetype(entry)) {
          case AE_IFDIR: {
            struct stat st {};
            if (::lstat(place.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
              if (auto ok = clear_entry(place); !ok) return ok;
            }
            if (::mkdir(place.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_failure(errno));
            if (::chmod(place.c_str(), mode) != 0) return std::unexpected(os_failure(errno));
            apply_times(place, entry, false);
            return {};
          }
          case AE_IFREG: {
            if (auto ok = write_file_entry(a.get(), entry, place, 0600, nullptr, budget); !ok) return ok;
            if (::chmod(place.c_str(), mode) != 0) return std::unexpected(os_failure(errno));
            apply_times(place, entry, false);
            return {};
          }
          case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (auto ok = clear_entry(place); !ok) return ok;
            if (::symlink(target ? target : "", place.c_str()) != 0) return std::unexpected(os_failure(errno));
            apply_times(place, entry, true);
            return {};
          }
          default:
            return std::unexpected(Error(fmt::format("tar entry has unsupported type: {}", name)));
        }
      });
}

std::expected<void, Error> walk(const fs::path& dir, const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(os_failure(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(os_failure(ec));
    const fs::path p = it->path();
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return std::unexpected(os_failure(ec));
    if (fs::is_symlink(st)) {
      const std::string name = p.filename().string();
      const Error escaping(fmt::format("archive contains symlink escaping extract root: {}",
                                       orvek::text::is_valid_utf8(name) ? name : std::string("link")));
      const fs::path target = fs::read_symlink(p, ec);
      if (ec) return std::unexpected(os_failure(ec));
      const fs::path joined = target.is_absolute() ? target : dir / target;
      fs::path resolved;
      if (fs::exists(joined, ec)) {
        resolved = fs::canonical(joined, ec);
      } else {
        resolved = fs::canonical(joined.parent_path(), ec);
        if (!ec) resolved /= joined.filename();
      }
      const fs::path canon_root = fs::canonical(root, ec);
      if (ec || !within(resolved, canon_root)) return std::unexpected(escaping);
    }
    fs::path canon = fs::canonical(p, ec);
    if (ec) canon = p;
    if (!within(canon, root))
      return std::unexpected(Error(fmt::format("archive entry escapes extract root: {}", shown(p))));
    if (fs::is_directory(st)) {
      if (auto ok = walk(p, root); !ok) return ok;
    }
  }
  return {};
}

fs::path sibling(const fs::path& dest, std::string_view suffix) {
  fs::path p = dest;
  p += std::string(suffix);
  return p;
}

// Removes whatever sits at `p`, links not followed; nothing there is fine.
std::expected<void, Error> remove_tree(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec || st.type() == fs::file_type::not_found) return {};
  fs::remove_all(p, ec);
  if (ec) return std::unexpected(os_failure(ec));
  return {};
}

// The folder to move into place: the staging folder, or its single
// top-level folder when that holds the engine and the staging folder does not.
fs::path engine_root_in(const fs::path& staging) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (entries.size() != 1) return staging;
  const fs::path only = entries.front();
  if (!fs::is_directory(fs::symlink_status(only, ec)) || !looks_like_engine_root(only) ||
      looks_like_engine_root(staging))
    return staging;
  return only;
}

// Puts `ready` at `dest`, moving a previous folder aside first and removing
// it only once the new one is in place.
std::expected<void, Error> move_into_place(const fs::path& ready, const fs::path& dest) {
  const fs::path previous = sibling(dest, ".previous-tmp");
  if (auto ok = remove_tree(previous); !ok) return ok;
  std::error_code ec;
  const auto st = fs::symlink_status(dest, ec);
  const bool had_previous = !ec && st.type() != fs::file_type::not_found;
  if (had_previous) {
    fs::rename(dest, previous, ec);
    if (ec) return std::unexpected(os_failure(ec).with_context(fmt::format("failed clearing {}", shown(dest))));
  }
  fs::rename(ready, dest, ec);
  if (ec) {
    std::error_code back;
    if (had_previous) fs::rename(previous, dest, back);
    return std::unexpected(os_failure(ec));
  }
  if (had_previous) (void)remove_tree(previous);
  return {};
}

}  // namespace

std::expected<void, Error> assert_extracted_tree_safe(const fs::path& destination) {
  std::error_code ec;
  const fs::path root = fs::canonical(destination, ec);
  if (ec)
    return std::unexpected(
        os_failure(ec).with_context(fmt::format("cannot canonicalize extract dest {}", shown(destination))));
  if (auto ok = walk(root, root); !ok) {
    std::error_code rm;
    fs::remove_all(destination, rm);
    return ok;
  }
  return {};
}

std::expected<void, Error> extract_archive(const fs::path& archive_path, const fs::path& destination,
                                           const ArchiveLimits& limits) {
  // Everything is unpacked and tested in a fresh folder beside the
  // destination; the destination changes only when all of it passed.
  const fs::path staging = sibling(destination, ".extract-tmp");
  for (const fs::path& leftover : {staging, sibling(destination, ".flatten-tmp")}) {
    if (auto ok = remove_tree(leftover); !ok)
      return std::unexpected(std::move(ok.error()).with_context(fmt::format("failed clearing {}", shown(leftover))));
  }
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(os_failure(ec));

  const std::string name = archive_path.filename().string();
  const bool zip = orvek::text::is_valid_utf8(name) && name.ends_with(".zip");
  Budget budget{limits.max_entries, limits.max_bytes};
  auto ok = zip ? extract_zip(archive_path, staging, budget) : extract_tar_gz(archive_path, staging, budget);
  if (ok) ok = assert_extracted_tree_safe(staging);
  if (ok) {
    const fs::path ready = engine_root_in(staging);
    ok = move_into_place(ready, destination);
  }
  (void)remove_tree(staging);
  return ok;
}

}  // namespace orvek::python
