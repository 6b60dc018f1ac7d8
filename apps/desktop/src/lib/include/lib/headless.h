// The command-line runner over the router: the same start-up, state and
// commands as the window, with no window and no display. One JSON object per
// input line, {"id": text, "command": name, "args": object}; one line per
// answer, {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":…}, and
// one per event, {"event": name, "payload": …}. Answers may come out of
// order; at end of input every answer is awaited. A line nested deeper than
// the workers accept, or that is no request, is answered as an error for
// the id it names (null when none can be read). Findings that a command only
// hands on to a worker stay the line's own bytes, checked (commands/call.h).
// Native dialogs answer as cancelled. Logs go to standard error.
// Tested by tests/lib/headless_test.cpp.
#pragma once

#include <iosfwd>
#include <memory>

#include "commands/commands.h"

namespace orvek::lib {

// Serves `in` until its end through `router`, writing lines to `out`; returns 0.
int serve_lines(commands::Router& router, std::istream& in, std::ostream& out);

// An application handle that writes events as lines to `out`.
[[nodiscard]] std::shared_ptr<commands::AppHandle> line_app(std::ostream& out, commands::AppDirs dirs);

// The program: logging to standard error, setup, background start, then
// serve_lines on standard input and output. Ends the process with
// serve_lines' code once every answer is written (no exit handlers run).
[[noreturn]] void run_headless();

}  // namespace orvek::lib
