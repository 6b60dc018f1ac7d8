// The most recent standard-error lines of a worker, kept for failure texts.
//
//   auto buffer = orvek::worker::new_stderr_buffer();        // one per manager
//   runtime::spawn(ex, read_worker_stderr(std::move(pipe), buffer, "zorvin"));
//   auto tail = co_await stderr_snapshot(buffer);            // last 3 lines, "\n"-joined
//   std::string text = with_stderr_suffix("python worker exited unexpectedly", tail);
//   // "...unexpectedly\n--- worker stderr ---\n<tail>" (no marker when tail is empty)
//
// Lines end at "\n", "\r\n" or a lone "\r". The buffer keeps the last 40
// lines, each cut to 200 characters (Unicode scalar values) plus "…" when
// longer; the log gets each line's first 64 KiB.
// The buffer is behind an AsyncMutex, held only for one append, clearing or
// snapshot. Tested by tests/worker/stderr_ui_test.cpp.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace orvek::worker {

inline constexpr std::size_t kStderrBufferLines = 40;
inline constexpr std::size_t kStderrLineChars = 200;
inline constexpr std::size_t kStderrSnapshotLines = 3;
inline constexpr std::string_view kStderrMarker = "\n--- worker stderr ---\n";
// The most of one standard-error line that is read (logged); the rest of a
// longer line is dropped.
inline constexpr std::size_t kStderrLogBytes = 64 * 1024;

using StderrLines = std::deque<std::string>;
using StderrBuffer = std::shared_ptr<runtime::Locked<StderrLines>>;

[[nodiscard]] StderrBuffer new_stderr_buffer();

// The line cut to 200 characters followed by "…", or unchanged when it has
// at most 200. Applying it twice changes nothing more.
[[nodiscard]] std::string truncate_stderr_line(std::string_view line);

// Every line cut, the last 3 kept, joined with "\n"; no lines give "".
[[nodiscard]] std::string sanitize_stderr_for_ui(const StderrLines& lines);

// sanitize_stderr_for_ui of the buffer, under its lock.
[[nodiscard]] runtime::Task<std::string> stderr_snapshot(StderrBuffer buffer);

// `text` alone when `snapshot` is empty, else text + marker + snapshot.
[[nodiscard]] std::string with_stderr_suffix(std::string text, std::string_view snapshot);

// Appends `line` (cut) to the buffer, dropping the oldest beyond 40.
void push_stderr_line(StderrLines& lines, std::string_view line);

// The standard-error reader of one worker process: logs each line at debug
// level under `target` ("zorvin" or "ai_engine") and keeps it in `buffer`.
// Ends at end of input or the first read error (bytes that are not UTF-8
// included) without a log line; after bad bytes it keeps reading and
// discarding to the end, so the worker never blocks on a full pipe. Drops
// `ended` (when given) once it has kept its last line, which closes that
// channel for whoever waits on it.
[[nodiscard]] runtime::Task<void> read_worker_stderr(runtime::PipeReader pipe, StderrBuffer buffer, std::string target,
                                                     std::optional<runtime::OneshotSender<bool>> ended = std::nullopt);

}  // namespace orvek::worker
