// File, path and identity calls of the page. Tested by tests/shell/plugins_test.cpp.
#include "plugins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <orvek/version.h>

#include "crypto/base64.h"
#include "orvek/text/text.h"
#include "security/path_security.h"

namespace orvek::shell {
namespace fs = std::filesystem;
using commands::Answer;
using nlohmann::json;

namespace {

std::expected<std::string, Answer> text_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    return std::unexpected(Answer::error(fmt::format("missing or invalid argument `{}`", key)));
  return args[key].get<std::string>();
}

std::expected<fs::path, Answer> scoped_path(const PluginContext& ctx, const json& args) {
  auto text = text_arg(args, "path");
  if (!text) return std::unexpected(text.error());
  auto path = ctx.scope.check_path(*text);
  if (!path) return std::unexpected(Answer::error(path.error()));
  return *path;
}

// Error texts name only a path's last component.
std::string shown(const fs::path& p) { return security::path_basename_for_display(p.native()); }

Answer io_error(const fs::path& p, const std::string& what) {
  return Answer::error(fmt::format("failed to {} {}: {}", what, shown(p), std::strerror(errno)));
}

std::string too_large(const PluginContext& ctx, std::uint64_t n) {
  if (ctx.max_file_bytes % (1u << 20) == 0)
    return fmt::format("{} bytes; the limit is {} MiB", n, ctx.max_file_bytes >> 20);
  return fmt::format("{} bytes; the limit is {} bytes", n, ctx.max_file_bytes);
}

// Base64 is decoded this many characters at a time (a multiple of 4), so a
// large write never holds all its bytes at once.
constexpr std::size_t kBase64Slice = std::size_t{4} << 20;

// Calls `sink` with the bytes of each slice of strict standard Base64, in
// order; false, after the slices before it, when the text is not Base64.
template <class Sink>
bool for_each_decoded(std::string_view text, Sink&& sink) {
  if (text.size() % 4 != 0) return false;
  for (std::size_t at = 0; at < text.size(); at += kBase64Slice) {
    const std::string_view slice = text.substr(at, kBase64Slice);
    // Padding belongs to the end of the whole text, not of a slice.
    if (at + slice.size() < text.size() && slice.back() == '=') return false;
    auto bytes = crypto::base64_decode(slice);
    if (!bytes || !sink(std::string_view(*bytes))) return false;
  }
  return true;
}

std::uint64_t decoded_size(std::string_view text) {
  std::uint64_t n = text.size() / 4 * 3;
  if (text.ends_with("==")) return n - 2;
  return text.ends_with('=') ? n - 1 : n;
}

// Whether a write adds to the end of the file, and where that end must be;
// with `size`, one piece of a write of that many bytes in all.
struct Appending {
  bool on = false;
  std::optional<std::uint64_t> at;
  std::optional<std::uint64_t> size;
};

Answer write_failed(const fs::path& p, int err) {
  return Answer::error(fmt::format("failed to write {}: {}", shown(p), std::strerror(err != 0 ? err : EIO)));
}

// A write that replaces the file: whole, or one piece of a write of
// `append.size` bytes (the first without `append`, the others with `at`).
// The new file is renamed over the target when it holds every byte; until
// then it waits in ctx.writes.
template <class Body>
Answer write_replacing(const PluginContext& ctx, const fs::path& p, const Appending& append, std::uint64_t adding,
                       Body&& write_all) {
  const auto changed = [&] {
    return Answer::error(fmt::format("failed to write {}: the file changed while it was written", shown(p)));
  };
  const std::uint64_t size = append.size.value_or(adding);
  if (size > ctx.max_file_bytes) return Answer::error("invalid argument `contents`: " + too_large(ctx, size));
  std::optional<PendingWrites::Write> write;
  if (append.on) {
    if (ctx.writes != nullptr) write = ctx.writes->take(p);
    // Dropped (and its new file removed) when this piece is not its next one.
    if (!write || write->size != size || append.at != write->file.written()) return changed();
  } else {
    if (ctx.writes != nullptr) (void)ctx.writes->take(p);  // a newer write of the file replaces an unfinished one
    auto begun = ctx.scope.replace_file(p);
    if (!begun) return Answer::error(begun.error());
    write = PendingWrites::Write{std::move(*begun), size, {}};
  }
  if (write->file.written() + adding > size) return changed();
  int err = 0;
  auto put = [&](std::string_view bytes) {
    auto wrote = write->file.write(bytes);
    if (!wrote) err = wrote.error();
    return wrote.has_value();
  };
  if (!write_all(put)) return write_failed(p, err);
  if (write->file.written() < size) {
    if (ctx.writes == nullptr) return Answer::error("invalid argument `size`");
    write->touched = std::chrono::steady_clock::now();
    ctx.writes->start(p, std::move(*write));
    return Answer::value(json(nullptr));
  }
  if (auto done = write->file.commit(); !done) return write_failed(p, done.error());
  return Answer::value(json(nullptr));
}

// Through the scope's own open, so a link swapped in after the check is not
// followed out of it. `write_all` gets a function that writes one piece and
// says whether it went; `adding` bytes in all, which with what an appended
// file holds stay within the bound. A write replaces the file (above); only
// an append without `size` adds to the file itself, and with `at` only
// where the file ends at `at` bytes.
template <class Body>
Answer write_through(const PluginContext& ctx, const fs::path& p, const Appending& append, std::uint64_t adding,
                     Body&& write_all) {
  if (!append.on || append.size) return write_replacing(ctx, p, append, adding, std::forward<Body>(write_all));
  auto file = ctx.scope.open_file(p, FileScope::Access::Append);
  if (!file) return Answer::error(file.error());
  if (append.at && file->size() != *append.at)
    return Answer::error(fmt::format("failed to write {}: the file changed while it was written", shown(p)));
  if (file->size() + adding > ctx.max_file_bytes)
    return Answer::error("invalid argument `contents`: " + too_large(ctx, file->size() + adding));
  const int fd = file->fd();
  auto put = [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  if (!write_all(put)) return io_error(p, "write");
  return Answer::value(json(nullptr));
}

// The contents of a write: given beside the arguments, or the text argument.
std::expected<std::string_view, Answer> contents_of(const json& args, std::optional<std::string_view> given) {
  if (given) return *given;
  if (args.is_object() && args.contains("contents") && args["contents"].is_string())
    return std::string_view(args["contents"].get_ref<const std::string&>());
  if (args.is_object() && args.contains("contents") && args["contents"].is_array())
    return std::unexpected(Answer::error("invalid argument `contents`: not Base64 text"));
  return std::unexpected(Answer::error("missing or invalid argument `contents`"));
}

// A write of text, or of bytes as Base64; with `append` the contents go after
// what the file holds (a write the bridge sends in pieces).
Answer write_contents(const PluginContext& ctx, const fs::path& p, std::string_view contents, bool base64,
                      const Appending& append) {
  if (!base64) {
    if (contents.size() > ctx.max_file_bytes)
      return Answer::error("invalid argument `contents`: " + too_large(ctx, contents.size()));
    if (!orvek::text::is_valid_utf8(contents)) return Answer::error("invalid argument `contents`: not UTF-8 text");
    return write_through(ctx, p, append, contents.size(), [contents](auto& put) { return put(contents); });
  }
  const std::uint64_t n = decoded_size(contents);
  if (contents.size() % 4 == 0 && n > ctx.max_file_bytes)
    return Answer::error("invalid argument `contents`: " + too_large(ctx, n));
  // The whole text is checked before the file is opened (and so truncated).
  if (!for_each_decoded(contents, [](std::string_view) { return true; }))
    return Answer::error("invalid argument `contents`: not Base64 text");
  return write_through(ctx, p, append, n, [contents](auto& put) { return for_each_decoded(contents, put); });
}

// What tells one state of a file from another: device, inode, size, change time.
std::string stamp_of(const struct stat& st, std::uint64_t size) {
  return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Bytes of a file from `offset`, at most `length` of them and never past the
// size the file had when it was opened; with `stamp`, only from that state
// of the file.
struct ReadPiece {
  std::uint64_t offset = 0;
  std::uint64_t length = UINT64_MAX;
  std::optional<std::string> stamp;
};
struct ReadBytes {
  std::string bytes;
  std::uint64_t size = 0;  // the whole file's, as checked at open
  std::string stamp;
};

std::expected<ReadBytes, Answer> read_bytes(const PluginContext& ctx, const fs::path& p, const ReadPiece& piece) {
  auto file = ctx.scope.open_file(p, FileScope::Access::Read);
  if (!file) return std::unexpected(Answer::error(file.error()));
  const std::uint64_t size = file->size();
  if (size > ctx.max_file_bytes)
    return std::unexpected(
        Answer::error(fmt::format("failed to read {}: the file is {}", shown(p), too_large(ctx, size))));
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return std::unexpected(io_error(p, "read"));
  ReadBytes out{{}, size, stamp_of(st, size)};
  if (piece.stamp && *piece.stamp != out.stamp)
    return std::unexpected(
        Answer::error(fmt::format("failed to read {}: the file changed while it was read", shown(p))));
  const std::uint64_t from = std::min(piece.offset, size);
  out.bytes.resize(static_cast<std::size_t>(std::min(size - from, piece.length)));
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    const ssize_t n =
        ::pread(file->fd(), out.bytes.data() + got, out.bytes.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error(p, "read"));
    if (n == 0) break;  // it shrank since
    got += static_cast<std::size_t>(n);
  }
  out.bytes.resize(got);
  return out;
}

// The piece a read asks for: `offset` and `length` (both or neither) and the
// `stamp` of the first piece's answer.
std::expected<std::optional<ReadPiece>, Answer> piece_of(const json& args) {
  if (!args.contains("length")) return std::nullopt;
  const json& offset = args.value("offset", json(std::uint64_t{0}));
  const json& length = args["length"];
  if (!offset.is_number_unsigned() || !length.is_number_unsigned() || length.get<std::uint64_t>() < 4)
    return std::unexpected(Answer::error("invalid argument `offset` or `length`"));
  ReadPiece piece{offset.get<std::uint64_t>(), length.get<std::uint64_t>(), std::nullopt};
  if (args.contains("stamp")) {
    if (!args["stamp"].is_string()) return std::unexpected(Answer::error("invalid argument `stamp`"));
    piece.stamp = args["stamp"].get<std::string>();
  }
  return piece;
}

// Text pieces hold whole characters, and each can be read on its own: the
// piece asked for as [offset, offset + length) starts at the first character
// that starts in it and ends where the first character starting at or after
// offset + length starts, so that pieces asked for side by side join into
// the text. `bytes` were read from `offset` with a few bytes more than
// `length`, for the last character.
constexpr std::uint64_t kCharacterTail = 3;

void keep_text_piece(std::string& bytes, std::uint64_t offset, std::uint64_t length) {
  const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
  std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes.size()));
  for (std::size_t more = 0; more < kCharacterTail && end < bytes.size() && continues(end); ++more) ++end;
  bytes.resize(end);
  std::size_t begin = 0;
  while (offset > 0 && begin < kCharacterTail && begin < bytes.size() && continues(begin)) ++begin;
  bytes.erase(0, begin);
}

// "fs|read_file" (Base64) and "fs|read_text_file" (UTF-8 text): the whole
// file as a JSON string, or, when a piece is asked for,
// {"contents", "size", "next", "stamp"}, the contents left in `apart`
// instead when it is given.
Answer read_contents(const PluginContext& ctx, const fs::path& p, const json& args, bool text,
                     std::optional<std::string>* apart) {
  auto piece = piece_of(args);
  if (!piece) return piece.error();
  ReadPiece asked = piece->value_or(ReadPiece{});
  if (text && *piece) asked.length = std::max(asked.length, asked.length + kCharacterTail);  // not past the top
  auto read = read_bytes(ctx, p, asked);
  if (!read) return read.error();
  std::string& bytes = read->bytes;
  std::uint64_t next = read->size;
  if (*piece) {
    const std::uint64_t from = std::min((*piece)->offset, read->size);
    next = from + std::min((*piece)->length, read->size - from);
    if (text) keep_text_piece(bytes, from, (*piece)->length);
  }
  if (text && !orvek::text::is_valid_utf8(bytes))
    return Answer::error(fmt::format("failed to read {}: the file is not UTF-8 text", shown(p)));
  std::string contents = text ? std::move(bytes) : crypto::base64_encode(bytes);
  bytes = std::string();
  if (!*piece) return Answer::value(json(std::move(contents)));
  nlohmann::ordered_json out;
  if (apart != nullptr)
    *apart = std::move(contents);
  else
    out["contents"] = std::move(contents);
  out["size"] = read->size;
  out["next"] = next;
  out["stamp"] = read->stamp;
  return Answer::value(out);
}

std::optional<Answer> fs_call(const PluginContext& ctx, std::string_view cmd, const json& args,
                              std::optional<std::string_view> contents, std::optional<std::string>* apart) {
  if (cmd == "exists") {
    auto p = scoped_path(ctx, args);
    if (!p) return p.error();
    std::error_code ec;
    return Answer::value(json(fs::exists(*p, ec)));
  }
  if (cmd == "read_text_file" || cmd == "read_file") {
    auto p = scoped_path(ctx, args);
    if (!p) return p.error();
    return read_contents(ctx, *p, args, cmd == "read_text_file", apart);
  }
  if (cmd == "write_text_file" || cmd == "write_file") {
    auto p = scoped_path(ctx, args);
    if (!p) return p.error();
    auto given = contents_of(args, contents);
    if (!given) return given.error();
    Appending append;
    append.on = args.contains("append") && args["append"].is_boolean() && args["append"].get<bool>();
    if (args.contains("at")) {
      if (!args["at"].is_number_unsigned()) return Answer::error("invalid argument `at`");
      append.at = args["at"].get<std::uint64_t>();
    }
    if (args.contains("size")) {
      if (!args["size"].is_number_unsigned()) return Answer::error("invalid argument `size`");
      append.size = args["size"].get<std::uint64_t>();
    }
    return write_contents(ctx, *p, *given, cmd == "write_file", append);
  }
  if (cmd == "mkdir") {
    auto p = scoped_path(ctx, args);
    if (!p) return p.error();
    std::error_code ec;
    bool recursive = args.value("recursive", false);
    if (recursive)
      fs::create_directories(*p, ec);
    else
      fs::create_directory(*p, ec);
    if (ec) return Answer::error(fmt::format("failed to create {}: {}", shown(*p), ec.message()));
    return Answer::value(json(nullptr));
  }
  if (cmd == "read_dir") {
    auto p = scoped_path(ctx, args);
    if (!p) return p.error();
    std::error_code ec;
    json out = json::array();
    for (fs::directory_iterator it(*p, ec), end; !ec && it != end; it.increment(ec)) {
      auto st = it->symlink_status();
      out.push_back({{"name", it->path().filename().string()},
                     {"isDirectory", fs::is_directory(st)},
                     {"isFile", fs::is_regular_file(st)},
                     {"isSymlink", fs::is_symlink(st)}});
    }
    if (ec) return Answer::error(fmt::format("failed to read {}: {}", shown(*p), ec.message()));
    return Answer::value(out);
  }
  return std::nullopt;
}

std::optional<Answer> path_call(const PluginContext& ctx, std::string_view cmd, const json& args) {
  if (cmd == "resolve_directory") {
    auto which = text_arg(args, "directory");
    if (!which) return which.error();
    if (*which == "temp") return Answer::value(json(ctx.temp_dir.string()));
    auto it = ctx.user_dirs.find(*which);
    if (it == ctx.user_dirs.end() || it->second.empty())
      return Answer::error(fmt::format("unknown directory `{}`", *which));
    return Answer::value(json(it->second.string()));
  }
  if (cmd == "join") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array())
      return Answer::error("missing or invalid argument `paths`");
    fs::path out;
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) return Answer::error("invalid argument `paths`: texts expected");
      out /= part.get<std::string>();
    }
    return Answer::value(json(out.lexically_normal().string()));
  }
  return std::nullopt;
}

}  // namespace

PendingWrites::~PendingWrites() = default;

void PendingWrites::start(const fs::path& target, Write write) {
  constexpr auto kIdle = std::chrono::minutes(1);
  constexpr std::size_t kAtOnce = 8;
  std::map<fs::path, Write> dropped;  // removed after the lock is let go
  std::lock_guard lock(mutex_);
  for (auto it = writes_.begin(); it != writes_.end();) {
    const bool drop = it->first == target || write.touched - it->second.touched > kIdle;
    if (drop) {
      dropped.insert(writes_.extract(it++));
    } else {
      ++it;
    }
  }
  while (writes_.size() >= kAtOnce) {
    auto oldest = std::min_element(writes_.begin(), writes_.end(),
                                   [](const auto& a, const auto& b) { return a.second.touched < b.second.touched; });
    dropped.insert(writes_.extract(oldest));
  }
  writes_.emplace(target, std::move(write));
}

std::optional<PendingWrites::Write> PendingWrites::take(const fs::path& target) {
  std::lock_guard lock(mutex_);
  auto node = writes_.extract(target);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

bool is_plain_plugin(std::string_view name) {
  return name.starts_with("fs|") || name.starts_with("path|") || name.starts_with("app|");
}

std::optional<Answer> call_plugin(const PluginContext& ctx, std::string_view name, const json& args,
                                  std::optional<std::string_view> contents, std::optional<std::string>* apart) {
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view plugin = name.substr(0, bar), cmd = name.substr(bar + 1);
  if (plugin == "fs") return fs_call(ctx, cmd, args, contents, apart);
  if (plugin == "path") return path_call(ctx, cmd, args);
  if (plugin == "app") {
    if (cmd == "version") return Answer::value(json(std::string(kVersion)));
    if (cmd == "name") return Answer::value(json(std::string(kProductName)));
    if (cmd == "identifier") return Answer::value(json(std::string(kIdentifier)));
  }
  return std::nullopt;
}

json dialog_options(const json& args) {
  if (args.is_object() && args.contains("options") && args["options"].is_object()) return args["options"];
  return args.is_object() ? args : json::object();
}

}  // namespace orvek::shell
