// The plug-in calls of the page that need no window: files (inside the
// scope), paths and the application's identity. Names are the part after
// "plugin:": "fs|read_text_file", "path|join", "app|version".
//
//   PluginContext ctx{scope, temp_dir, user_dirs};
//   if (auto answer = call_plugin(ctx, "fs|exists", {{"path", "/home/u/a.txt"}})) reply(*answer);
//   call_plugin(ctx, "fs|write_file", {{"path", "/home/u/a.bin"}}, "AAH/");   // bytes 00 01 ff
//
// Bytes travel as standard Base64 text both ways: "fs|write_file" takes its
// `contents` as Base64 (checked whole before the file is opened, so a bad
// call leaves the file as it was), "fs|read_file" answers Base64 text.
// A write replaces the file whole: the contents go to a new file beside it,
// which is flushed and renamed over it only when complete, so a write that
// fails (a full disk) leaves no file where there was none and the earlier
// file whole where there was one.
// Large contents travel in pieces (the bridge cuts them, see
// bridge_script.cpp): the first piece of a write of `size` bytes in all
// carries {"size": n}, each later one {"size": n, "append": true, "at": k},
// `at` being the bytes before it; the file is replaced when the pieces
// reach `size` bytes, and a piece that is not the next one ("failed to
// write <name>: the file changed while it was written") or that fails ends
// the write, removing what it had written. Writes in pieces are kept in
// PluginContext::writes (a write left unfinished for a minute is dropped).
// Without `size`, a write with `append` true adds to the end of the file
// itself, and with `at` only when the file ends at `at` bytes; a read with
// `length` (and `offset`, default 0) answers
//   {"contents": <Base64 or text>, "size": <the whole file's>, "next": <offset after the piece>, "stamp": <text>}
// (to the page the contents come after that JSON and one line break), where
// `next` is offset + length (or the size), a text piece holds the characters
// that start in [offset, next) whole, so that pieces asked for side by side
// (even at once) join into the text, and a read that passes the first
// piece's `stamp` fails when the file is no longer the one it read.
// A read stops at the size the file had when it was opened. Reads and writes
// are bounded by PluginContext::max_file_bytes (kMaxFileBytes):
//   "failed to read <name>: the file is <n> bytes; the limit is 256 MiB"
//   "failed to read <name>: the file changed while it was read"
//   "invalid argument `contents`: <n> bytes; the limit is 256 MiB"
//   "invalid argument `contents`: not Base64 text" (an array of numbers too)
//   "invalid argument `contents`: not UTF-8 text"   (fs|write_text_file)
//
// Dialogs and the link opener need the window and are answered there.
// No GTK here. Thread-safe; file calls block, so run them off the GUI thread.
// Tested by tests/shell/plugins_test.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/answer.h"
#include "scope.h"
#include "utils/file_io.h"

namespace orvek::shell {

inline constexpr std::string_view kProductName = "ORVEK";
inline constexpr std::string_view kIdentifier = "com.ORVEK.app";

// The largest file a call reads or writes (the bound of a masking answer).
inline constexpr std::uint64_t kMaxFileBytes = 256ull << 20;

// The writes in pieces under way: each a new file beside its target, until
// its last piece arrives. Thread-safe; what is left is removed on destruction.
class PendingWrites {
 public:
  PendingWrites() = default;
  PendingWrites(const PendingWrites&) = delete;
  PendingWrites& operator=(const PendingWrites&) = delete;
  ~PendingWrites();

  struct Write {
    utils::FileReplacement file;
    std::uint64_t size = 0;
    std::chrono::steady_clock::time_point touched;
  };
  // Starts `write` for `target`: one already under way for it is dropped,
  // and so are those left untouched for a minute, and the oldest beyond a few.
  void start(const std::filesystem::path& target, Write write);
  // The write under way for `target`, taken out (none: there is none).
  std::optional<Write> take(const std::filesystem::path& target);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, Write> writes_;
};

struct PluginContext {
  const FileScope& scope;
  std::filesystem::path temp_dir;
  // "home", "document", "desktop", "download" → folder
  std::map<std::string, std::filesystem::path> user_dirs;
  // The largest file a call reads or writes, in bytes.
  std::uint64_t max_file_bytes = kMaxFileBytes;
  // Where writes in pieces wait for their next piece; none: a write must
  // come in one piece.
  PendingWrites* writes = nullptr;
};

// True for the calls call_plugin answers (fs|…, path|…, app|…).
[[nodiscard]] bool is_plain_plugin(std::string_view name);

// The answer of one call, or none when `name` is not one of them. A file
// write takes `contents` when it is given (the bridge sends a write's
// contents beside its arguments, so that they are never parsed as JSON),
// else the argument `contents`. Likewise a read of a piece leaves the
// piece's contents in `apart` when it is given, for the bridge to send
// after the answer's JSON, instead of in the answer's `contents`.
[[nodiscard]] std::optional<commands::Answer> call_plugin(const PluginContext& ctx, std::string_view name,
                                                          const nlohmann::json& args,
                                                          std::optional<std::string_view> contents = std::nullopt,
                                                          std::optional<std::string>* apart = nullptr);

// Dialog options as the page sends them: flat or wrapped as {options: {...}}.
[[nodiscard]] nlohmann::json dialog_options(const nlohmann::json& args);

}  // namespace orvek::shell
