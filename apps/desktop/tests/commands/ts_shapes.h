// A checker of JSON values against the TypeScript types of the page's
// bindings (the subset commands.gen.ts uses: string, number, boolean, null,
// unknown, never, unions, T[] and (…)[], object literals with optional keys,
// Record<string, T>, and named types with defaulted type parameters).
//
//   TsShapes ts(typescript_bindings());
//   auto problems = ts.check(to_json(doc), "Document");   // empty when it fits
//
// Objects are checked both ways: a key the value holds must be declared, and
// a key declared without "?" must be there; with Keys::AnyMore, keys the
// type does not declare are let through (a record of the fields a reader
// uses, of a value that holds more). The checker also remembers,
// per named object type, which declared keys some checked value held, so a
// test can ask for keys no writer wrote (never_seen). For the tests only.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvek::commands::testing {

class TsShapes {
 public:
  using Json = nlohmann::ordered_json;

  // Reads every "export type Name = …;" line of the module.
  explicit TsShapes(std::string_view module) {
    constexpr std::string_view kExport = "export type ";
    std::size_t at = 0;
    while ((at = module.find(kExport, at)) != std::string_view::npos) {
      const std::size_t end = module.find(";\n", at);
      const std::string_view line = module.substr(at + kExport.size(), end - at - kExport.size());
      // The name, with its type parameter in <…> when it has one, ends at the first " = " after it.
      const std::size_t lt = line.find('<');
      const std::size_t eq = line.find(" = ", lt < line.find(" = ") ? line.find('>') : 0);
      std::string_view head = line.substr(0, eq);
      Def def;
      def.body = std::string(line.substr(eq + 3));
      if (lt < eq) {
        // <T = unknown>: one parameter with its default.
        const std::string_view param = trim(head.substr(lt + 1, head.size() - lt - 2));
        const std::size_t d = param.find('=');
        def.param = std::string(trim(param.substr(0, d)));
        def.param_default = d == std::string_view::npos ? "unknown" : std::string(trim(param.substr(d + 1)));
        head = head.substr(0, lt);
      }
      defs_.emplace(std::string(head), std::move(def));
      at = end;
    }
  }

  [[nodiscard]] bool has(std::string_view name) const { return defs_.contains(std::string(name)); }

  enum class Keys { Declared, AnyMore };

  // The ways `value` does not fit `type`, each with its path; empty when it fits.
  [[nodiscard]] std::vector<std::string> check(const Json& value, std::string_view type, Keys keys = Keys::Declared) {
    std::vector<std::string> problems;
    any_more_ = keys == Keys::AnyMore;
    fits(value, type, "$", "", problems);
    return problems;
  }

  // The keys of named object type `name` that no checked value held.
  [[nodiscard]] std::set<std::string> never_seen(std::string_view name) const {
    std::set<std::string> out;
    const auto def = defs_.find(std::string(name));
    if (def == defs_.end()) return {std::string("<no type ") + std::string(name) + ">"};
    const auto seen = seen_.find(std::string(name));
    for (const Field& f : fields_of(def->second.body))
      if (seen == seen_.end() || !seen->second.contains(f.key)) out.insert(f.key);
    return out;
  }

 private:
  struct Def {
    std::string body;
    std::string param;  // empty: no type parameter
    std::string param_default;
  };
  struct Field {
    std::string key;
    bool optional = false;
    std::string type;
  };

  static std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  }

  // `s` cut at each `sep` outside brackets of any kind.
  static std::vector<std::string_view> split_top(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '{' || c == '(' || c == '<' || c == '[') ++depth;
      if (c == '}' || c == ')' || c == '>' || c == ']') --depth;
      if (c == sep && depth == 0) {
        parts.push_back(trim(s.substr(from, i - from)));
        from = i + 1;
      }
    }
    parts.push_back(trim(s.substr(from)));
    return parts;
  }

  // True when `s` is one bracketed group from its first to its last character.
  static bool wrapped(std::string_view s, char open, char close) {
    if (s.size() < 2 || s.front() != open || s.back() != close) return false;
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == open) ++depth;
      if (s[i] == close && --depth == 0 && i + 1 != s.size()) return false;
    }
    return true;
  }

  static std::vector<Field> fields_of(std::string_view object_type) {
    std::vector<Field> out;
    if (!wrapped(object_type, '{', '}')) return out;
    for (std::string_view part : split_top(object_type.substr(1, object_type.size() - 2), ';')) {
      if (part.empty()) continue;
      const std::size_t colon = part.find(':');
      std::string_view key = trim(part.substr(0, colon));
      Field f;
      f.optional = key.ends_with('?');
      if (f.optional) key.remove_suffix(1);
      f.key = std::string(key);
      f.type = std::string(trim(part.substr(colon + 1)));
      out.push_back(std::move(f));
    }
    return out;
  }

  // `body` with the word `param` replaced by `arg`.
  static std::string substitute(std::string_view body, std::string_view param, std::string_view arg) {
    std::string out;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t i = 0; i < body.size();) {
      if (body.substr(i, param.size()) == param && (i == 0 || !word(body[i - 1])) &&
          (i + param.size() == body.size() || !word(body[i + param.size()]))) {
        out += arg;
        i += param.size();
      } else {
        out += body[i++];
      }
    }
    return out;
  }

  void fits(const Json& v, std::string_view type, const std::string& path, const std::string& named,
            std::vector<std::string>& problems) {
    type = trim(type);
    if (const auto alternatives = split_top(type, '|'); alternatives.size() > 1) {
      for (std::string_view alt : alternatives) {
        std::vector<std::string> inner;
        fits(v, alt, path, named, inner);
        if (inner.empty()) return;
      }
      problems.push_back(fmt::format("{}: {} is none of {}", path, v.dump(), type));
      return;
    }
    if (wrapped(type, '(', ')')) return fits(v, type.substr(1, type.size() - 2), path, named, problems);
    if (type.ends_with("[]")) {
      if (!v.is_array()) return problems.push_back(fmt::format("{}: {} is not an array", path, v.dump()));
      for (std::size_t i = 0; i < v.size(); ++i)
        fits(v[i], type.substr(0, type.size() - 2), fmt::format("{}[{}]", path, i), "", problems);
      return;
    }
    if (type == "unknown") return;
    auto primitive = [&](bool ok) {
      if (!ok) problems.push_back(fmt::format("{}: {} is not {}", path, v.dump(), type));
    };
    if (type == "string") return primitive(v.is_string());
    if (type == "number") return primitive(v.is_number());
    if (type == "boolean") return primitive(v.is_boolean());
    if (type == "null") return primitive(v.is_null());
    if (type == "never") return primitive(false);
    if (type.starts_with("Record<string, ")) {
      if (!v.is_object()) return problems.push_back(fmt::format("{}: {} is not an object", path, v.dump()));
      const std::string_view item = type.substr(15, type.size() - 16);
      for (const auto& [key, value] : v.items()) fits(value, item, path + "." + key, "", problems);
      return;
    }
    if (wrapped(type, '{', '}')) return fits_object(v, type, path, named, problems);

    // A named type, with its one type argument when it takes one.
    std::string_view name = type;
    std::string_view arg;
    if (const std::size_t lt = type.find('<'); lt != std::string_view::npos && type.ends_with('>')) {
      name = type.substr(0, lt);
      arg = type.substr(lt + 1, type.size() - lt - 2);
    }
    const auto def = defs_.find(std::string(name));
    if (def == defs_.end()) return problems.push_back(fmt::format("{}: no type named {}", path, name));
    std::string body = def->second.body;
    if (!def->second.param.empty())
      body = substitute(body, def->second.param, arg.empty() ? std::string_view(def->second.param_default) : arg);
    fits(v, body, path, std::string(name), problems);
  }

  void fits_object(const Json& v, std::string_view type, const std::string& path, const std::string& named,
                   std::vector<std::string>& problems) {
    if (!v.is_object()) return problems.push_back(fmt::format("{}: {} is not an object", path, v.dump()));
    const std::vector<Field> fields = fields_of(type);
    for (const auto& [key, value] : v.items()) {
      const auto f = std::find_if(fields.begin(), fields.end(), [&](const Field& x) { return x.key == key; });
      if (f == fields.end()) {
        if (any_more_) continue;
        problems.push_back(
            fmt::format("{}: key \"{}\" is not declared in {}", path, key, named.empty() ? type : named));
        continue;
      }
      if (!named.empty()) seen_[named].insert(key);
      fits(value, f->type, path + "." + key, "", problems);
    }
    for (const Field& f : fields)
      if (!f.optional && !v.contains(f.key))
        problems.push_back(fmt::format("{}: declared key \"{}\" is missing", path, f.key));
  }

  std::map<std::string, Def> defs_;
  std::map<std::string, std::set<std::string>> seen_;
  bool any_more_ = false;
};

}  // namespace orvek::commands::testing
