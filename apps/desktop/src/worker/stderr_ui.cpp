// Worker standard-error capture. Tested by tests/worker/stderr_ui_test.cpp.
#include "worker/stderr_ui.h"

#include "line_reader.h"
#include "orvek/protocol/protocol.h"
#include "worker/log.h"

namespace orvek::worker {
namespace {

// Byte length of the first `chars` scalar values of valid UTF-8 text, or
// npos when the text has no more than that many.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == chars) return i;
    ++count;
  }
  return std::string_view::npos;
}

}  // namespace

StderrBuffer new_stderr_buffer() { return std::make_shared<runtime::Locked<StderrLines>>(); }

std::string truncate_stderr_line(std::string_view line) {
  std::size_t cut = prefix_bytes(line, kStderrLineChars);
  if (cut == std::string_view::npos) return std::string(line);
  std::string out(line.substr(0, cut));
  out += "\u2026";
  return out;
}

std::string sanitize_stderr_for_ui(const StderrLines& lines) {
  std::size_t first = lines.size() > kStderrSnapshotLines ? lines.size() - kStderrSnapshotLines : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += truncate_stderr_line(lines[i]);
  }
  return out;
}

runtime::Task<std::string> stderr_snapshot(StderrBuffer buffer) {
  auto lines = co_await buffer->lock();
  co_return sanitize_stderr_for_ui(*lines);
}

std::string with_stderr_suffix(std::string text, std::string_view snapshot) {
  if (snapshot.empty()) return text;
  text += kStderrMarker;
  text += snapshot;
  return text;
}

void push_stderr_line(StderrLines& lines, std::string_view line) {
  while (lines.size() >= kStderrBufferLines) lines.pop_front();
  lines.push_back(truncate_stderr_line(line));
}

runtime::Task<void> read_worker_stderr(runtime::PipeReader pipe, StderrBuffer buffer, std::string target,
                                       std::optional<runtime::OneshotSender<bool>> ended) {
  // A lone "\r" (a progress bar redrawn) ends a line too; a line is kept to
  // its first 64 KiB, the rest dropped up to its end.
  detail::WorkerLineReader reader(std::move(pipe),
                                  {.max_bytes = kStderrLogBytes, .cut_longer = true, .lone_cr_ends = true});
  for (;;) {
    auto line = co_await reader.next_line();
    if (!line || !*line) co_return;
    if (!orvek::text::is_valid_utf8(**line)) {
      ended.reset();  // nothing more is kept
      break;
    }
    if (detail::log_enabled(target, spdlog::level::debug)) detail::log_event(target, spdlog::level::debug, **line);
    auto lines = co_await buffer->lock();
    push_stderr_line(*lines, **line);
  }
  // Bad bytes: nothing more is kept, but the pipe is drained to its end.
  co_await reader.discard_to_end();
}

}  // namespace orvek::worker
