// Engine archives made at test time with libarchive's writer: gzip tars and
// ZIP files holding exactly the entries a test lists, hostile ones included.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvek::python::test {

struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink, Sparse } kind = File;
  std::string path;
  std::string data;  // file bytes (a sparse file's first ones), or the link target
  int mode = 0644;
  long mtime = 1700000000;
  std::uint64_t size = 0;  // Sparse: the file's size; all after `data` is one hole
};

inline Entry file(std::string p, std::string data = "x", int mode = 0644) {
  return {Entry::File, std::move(p), std::move(data), mode};
}
inline Entry dir(std::string p) { return {Entry::Dir, std::move(p), "", 0755}; }
inline Entry symlink(std::string p, std::string target) {
  return {Entry::Symlink, std::move(p), std::move(target), 0777};
}
inline Entry hardlink(std::string p, std::string target) {
  return {Entry::Hardlink, std::move(p), std::move(target), 0644};
}
// `data` at the start and a hole up to `size` (stored as a sparse member).
inline Entry sparse(std::string p, std::string data, std::uint64_t size) {
  return {Entry::Sparse, std::move(p), std::move(data), 0644, 1700000000, size};
}

// Writes `entries` in order as a gzip tar (zip = false) or a ZIP file.
inline void write_archive(const std::filesystem::path& out, const std::vector<Entry>& entries, bool zip = false) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_open_filename(a, out.c_str());
  for (const auto& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.path.c_str());
    archive_entry_set_mtime(ae, e.mtime, 0);
    archive_entry_set_perm(ae, static_cast<mode_t>(e.mode));
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Dir:
        archive_entry_set_filetype(ae, AE_IFDIR);
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(ae, AE_IFLNK);
        archive_entry_set_symlink(ae, e.data.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_hardlink(ae, e.data.c_str());
        break;
      case Entry::Sparse:
        archive_entry_set_filetype(ae, AE_IFREG);
        archive_entry_set_size(ae, static_cast<la_int64_t>(e.size));
        archive_entry_sparse_add_entry(ae, 0, static_cast<la_int64_t>(e.data.size()));
        break;
    }
    archive_write_header(a, ae);
    if (e.kind == Entry::File || e.kind == Entry::Sparse) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace orvek::python::test
