// File, path and identity calls of the page. Tested by tests/shell/plugins_test.cpp.
#include "plugins.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <orvek/version.h>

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

// Through the scope's own open, so a link swapped in after the check is not
// followed out of it.
Answer write_bytes(const PluginContext& ctx, const fs::path& p, std::string_view bytes) {
  auto file = ctx.scope.open_file(p, FileScope::Access::Write);
  if (!file) return Answer::error(file.error());
  while (!bytes.empty()) {
    const ssize_t n = ::write(file->fd(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return io_error(p, "write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Answer::value(json(nullptr));
}

std::expected<std::string, Answer> read_bytes(const PluginContext& ctx, const fs::path& p) {
  auto file = ctx.scope.open_file(p, FileScope::Access::Read);
  if (!file) return std::unexpected(Answer::error(file.error()));
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file->fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_error(p, "read"));
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<Answer> fs_call(const PluginContext& ctx, std::string_view cmd, const json& args) {
  if (cmd == "exists") {
    auto p = scoped_path(ctx, args);
    if (!p) return p.error();
    std::error_code ec;
    return Answer::value(json(fs::exists(*p, ec)));
  }
  if (cmd == "read_text_file" || cmd == "read_file") {
    auto p = scoped_path(ctx, args);
    if (!p) return p.error();
    auto bytes = read_bytes(ctx, *p);
    if (!bytes) return bytes.error();
    if (cmd == "read_text_file") {
      if (!orvek::text::is_valid_utf8(*bytes))
        return Answer::error(fmt::format("failed to read {}: the file is not UTF-8 text", shown(*p)));
      return Answer::value(json(*bytes));
    }
    json arr = json::array();
    for (unsigned char c : *bytes) arr.push_back(c);
    return Answer::value(arr);
  }
  if (cmd == "write_text_file") {
    auto p = scoped_path(ctx, args);
    if (!p) return p.error();
    auto contents = text_arg(args, "contents");
    if (!contents) return contents.error();
    return write_bytes(ctx, *p, *contents);
  }
  if (cmd == "write_file") {
    auto p = scoped_path(ctx, args);
    if (!p) return p.error();
    const json* c = args.contains("contents") ? &args["contents"] : nullptr;
    if (c == nullptr || !c->is_array()) return Answer::error("missing or invalid argument `contents`");
    std::string bytes;
    bytes.reserve(c->size());
    for (const auto& b : *c) {
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
        return Answer::error("invalid argument `contents`: bytes must be integers 0..255");
      bytes.push_back(static_cast<char>(b.get<std::int64_t>()));
    }
    return write_bytes(ctx, *p, bytes);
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

bool is_plain_plugin(std::string_view name) {
  return name.starts_with("fs|") || name.starts_with("path|") || name.starts_with("app|");
}

std::optional<Answer> call_plugin(const PluginContext& ctx, std::string_view name, const json& args) {
  auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view plugin = name.substr(0, bar), cmd = name.substr(bar + 1);
  if (plugin == "fs") return fs_call(ctx, cmd, args);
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
