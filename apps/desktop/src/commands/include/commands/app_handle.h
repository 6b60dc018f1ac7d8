// What a command may ask of the application around it: events to the page,
// the native open dialog and the application's directories. The window
// implements it in shell/, the command-line runner prints events, and tests
// record them. Implementations are safe for concurrent use by multiple
// threads.
// Tested through tests/commands (recording handle) and tests/shell.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

namespace orvek::commands {

struct FileFilter {
  std::string name;                     // "Documents"
  std::vector<std::string> extensions;  // without dots: "pdf", "docx"
};

struct OpenDialogOptions {
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> title;
  std::optional<std::filesystem::path> directory;
};

// The three directories the window framework resolves at start-up; each is
// none when it cannot be resolved.
struct AppDirs {
  std::optional<std::filesystem::path> resource_dir;  // beside the executable
  std::optional<std::filesystem::path> config_dir;    // $XDG_CONFIG_HOME/com.ORVEK.app
  std::optional<std::filesystem::path> data_dir;      // $XDG_DATA_HOME/com.ORVEK.app
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends one event with its payload (compact JSON text) to the page. Events
  // reach the page in the order of the calls, from whatever thread. False
  // when it could not be sent; callers ignore that.
  virtual bool emit_json(std::string_view event, std::string payload_json) = 0;

  // Opens the native open dialog and calls `done` once with the chosen paths
  // in the dialog's order (empty when cancelled), on any thread.
  virtual void open_dialog(OpenDialogOptions options, std::move_only_function<void(std::vector<std::string>)> done) = 0;

  [[nodiscard]] virtual AppDirs dirs() const = 0;

  // The shell's private temporary folder (pasted text goes there), or none
  // when the window framework has none.
  [[nodiscard]] virtual std::optional<std::filesystem::path> private_temp_dir() const { return std::nullopt; }

  bool emit(std::string_view event, const nlohmann::json& payload) {
    return emit_json(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  bool emit(std::string_view event, const nlohmann::ordered_json& payload) {
    return emit_json(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
};

// The dialog as an awaitable: resumes the calling coroutine on its own
// executor with the chosen paths (empty when cancelled). No thread waits.
inline asio::awaitable<std::vector<std::string>> open_dialog(AppHandle& app, OpenDialogOptions options) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::vector<std::string>)>(
      [&app](auto handler, OpenDialogOptions opts) {
        app.open_dialog(std::move(opts), [h = std::move(handler)](std::vector<std::string> paths) mutable {
          auto ex = asio::get_associated_executor(h);
          asio::dispatch(ex, [h = std::move(h), p = std::move(paths)]() mutable { std::move(h)(std::move(p)); });
        });
      },
      asio::use_awaitable, std::move(options));
}

}  // namespace orvek::commands
