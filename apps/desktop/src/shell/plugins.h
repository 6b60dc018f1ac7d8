// The plug-in calls of the page that need no window: files (inside the
// scope), paths and the application's identity. Names are the part after
// "plugin:": "fs|read_text_file", "path|join", "app|version".
//
//   PluginContext ctx{scope, temp_dir, user_dirs};
//   if (auto answer = call_plugin(ctx, "fs|exists", {{"path", "/home/u/a.txt"}})) reply(*answer);
//
// Dialogs and the link opener need the window and are answered there.
// No GTK here. Thread-safe; file calls block, so run them off the GUI thread.
// Tested by tests/shell/plugins_test.cpp.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/answer.h"
#include "scope.h"

namespace orvek::shell {

inline constexpr std::string_view kProductName = "ORVEK";
inline constexpr std::string_view kIdentifier = "com.ORVEK.app";

struct PluginContext {
  const FileScope& scope;
  std::filesystem::path temp_dir;
  // "home", "document", "desktop", "download" → folder
  std::map<std::string, std::filesystem::path> user_dirs;
};

// True for the calls call_plugin answers (fs|…, path|…, app|…).
[[nodiscard]] bool is_plain_plugin(std::string_view name);

// The answer of one call, or none when `name` is not one of them.
[[nodiscard]] std::optional<commands::Answer> call_plugin(const PluginContext& ctx, std::string_view name,
                                                          const nlohmann::json& args);

// Dialog options as the page sends them: flat or wrapped as {options: {...}}.
[[nodiscard]] nlohmann::json dialog_options(const nlohmann::json& args);

}  // namespace orvek::shell
