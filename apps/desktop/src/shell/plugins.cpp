// File, path and identity calls of the page. Tested by tests/shell/plugins_test.cpp.
#include "plugins.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <orvek/version.h>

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

Answer write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return io_error(p, "open");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return io_error(p, "write");
  return Answer::value(json(nullptr));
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
    std::ifstream in(*p, std::ios::binary);
    if (!in) return io_error(*p, "read");
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (cmd == "read_text_file") return Answer::value(json(bytes));  // rejects text that is not UTF-8
    json arr = json::array();
    for (unsigned char c : bytes) arr.push_back(c);
    return Answer::value(arr);
  }
  if (cmd == "write_text_file") {
    auto p = scoped_path(ctx, args);
    if (!p) return p.error();
    auto contents = text_arg(args, "contents");
    if (!contents) return contents.error();
    return write_bytes(*p, *contents);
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
    return write_bytes(*p, bytes);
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
