// The command layer of ORVEK, without any window: the table of the
// commands the page invokes (kCommandCount of them), their argument
// decoding, and the router that runs each call as its own task on the
// asynchronous runtime.
//
//   commands::Router router(pool.get_executor(), state, app);
//   bool handled = router.dispatch("chunk_info", nlohmann::json::object(),
//                                  [](commands::Answer a) { /* a.ok, a.json */ });
//   if (!handled) reply(Answer::error(commands::not_found_text(name)));
//
// Names match byte for byte: no prefix, case-folded or trimmed match. The
// reply is called exactly once, on a runtime thread; dispatch never waits.
// A command body is `asio::awaitable<Answer> body(Context&, const Args&)`.
// Each group file (engine, document, export, settings, runtime and rule
// commands) ends with the entries of its commands, body, arguments and
// result type side by side; table.cpp joins them in the handler's order.
// Tested by tests/commands/router_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "commands/answer.h"
#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/state.h"

namespace orvek::commands {

// What a command receives besides its arguments.
struct Context {
  std::string_view command;
  AppState& state;
  AppHandle& app;
};

using Body = asio::awaitable<Answer> (*)(Context&, const Args&);

// The shared objects a command declares (documentation and checks).
enum Needs : std::uint8_t {
  kNone = 0,
  kPython = 1 << 0,     // P PythonManager
  kSidecar = 1 << 1,    // N NativeSidecarManager
  kConfig = 1 << 2,     // C AppConfig
  kDocuments = 1 << 3,  // D DocumentManager
  kRegex = 1 << 4,      // R RegexEngine
  kApp = 1 << 5,        // A the application handle
};

struct CommandEntry {
  std::size_t position;  // in the handler's order, from 0
  std::string_view name;
  std::uint8_t needs;
  std::span<const ArgSpec> args;
  Body body;  // never null (the table's first look checks it)
  // The answer's type as the page sees it, a TypeScript type over the record
  // types of the page's generated bindings ("ReplyEnvelope", "OcrConfig",
  // "RuleSummary[]", "string | null").
  std::string_view result;
};

inline constexpr std::size_t kCommandCount = 53;

// Every command, in the handler's order.
[[nodiscard]] std::span<const CommandEntry> command_table();
// The entry whose name equals `name` exactly, or null.
[[nodiscard]] const CommandEntry* find_command(std::string_view name);

// "Command NAME not found"
[[nodiscard]] std::string not_found_text(std::string_view name);

using Reply = std::move_only_function<void(Answer)>;

class Router {
 public:
  Router(asio::any_io_executor executor, std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app);

  // Starts the named command as a task and returns true, or returns false
  // (reply untouched) when no command has that name. Arguments are decoded
  // inside the task; an exception that escapes a body rejects the call with
  // its message.
  bool dispatch(std::string_view name, nlohmann::json args, Reply reply);

  [[nodiscard]] AppState& state() { return *state_; }
  [[nodiscard]] AppHandle& app() { return *app_; }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<AppHandle> app_;
};

}  // namespace orvek::commands
