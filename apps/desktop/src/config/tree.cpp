// The merged configuration tree: folding, merging, TOML and environment layers.
// Tested by tests/config/reading_test.cpp and tests/config/loader_test.cpp.
#include "tree.h"

#include <charconv>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <orvek/tomlcheck/tomlcheck.h>
#include <toml++/toml.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "number_text.h"
#include "utils/env.h"

namespace orvek::config::detail {

// Builds the configuration as a tree of Value nodes and lets later layers override earlier ones.
// parse_toml turns a file's text into such a tree through from_toml, and environment_layer builds
// one from prefixed environment variables through typed_env_value and set_path. Both pass names
// through fold_name first, because find compares names byte for byte. merge_into then joins two
// trees, and because each leaf carries its origin, a replaced value brings the origin of the layer
// it came from.
Value Value::make_table(std::optional<std::string> origin) {
  Value v;
  v.kind = Kind::Table;
  v.origin = std::move(origin);
  return v;
}

Value Value::make_text(std::string text, std::optional<std::string> origin) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(text);
  v.origin = std::move(origin);
  return v;
}

// Linear search that returns the first match. The returned pointer points into `items`, so a later
// add to the same table may leave it dangling.
const Value* Value::find(std::string_view name) const {
  if (kind != Kind::Table) return nullptr;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return &items[i];
  }
  return nullptr;
}

Value* Value::find(std::string_view name) { return const_cast<Value*>(static_cast<const Value*>(this)->find(name)); }

// Both vectors must grow together, since names[i] belongs to items[i]. The returned reference
// holds only until the next add to this table. Callers use find first when a name must stay
// unique.
Value& Value::add(std::string name, Value value) {
  names.push_back(std::move(name));
  items.push_back(std::move(value));
  return items.back();
}

// Pure ASCII names, the empty one included, are folded by hand; a single byte of 0x80 or above
// sends the whole name through ICU instead.
std::string fold_name(std::string_view name) {
  bool ascii = true;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.reserve(name.size());
    for (char c : name) out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // The root locale keeps the result the same on every machine. Under a Turkish locale "I" would
  // fold to a dotless i and the name would no longer match.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

// `layer` is taken by value so that its names and items can be moved out. With base {a: 1, b: {c:
// 2}} and layer {b: {d: 3}} the result is {a: 1, b: {c: 2, d: 3}}. Lists are not joined: the
// layer's list replaces the whole list in base.
void merge_into(Value& base, Value layer) {
  if (base.kind == Value::Kind::Table && layer.kind == Value::Kind::Table) {
    for (std::size_t i = 0; i < layer.names.size(); ++i) {
      if (Value* existing = base.find(layer.names[i])) {
        merge_into(*existing, std::move(layer.items[i]));
      } else {
        base.add(std::move(layer.names[i]), std::move(layer.items[i]));
      }
    }
    // When both are tables, base keeps its own origin; only the entries below it change.
    return;
  }
  base = std::move(layer);
}

void set_path(Value& root, const std::vector<std::string>& path, Value value) {
  Value* current = &root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A scalar or list in the way is dropped here, because find and add need a table to work on.
    if (current->kind != Value::Kind::Table) *current = Value::make_table();
    Value* child = current->find(path[i]);
    if (child == nullptr) {
      // The last name starts as a Nil placeholder, which the merge below overwrites; names before
      // it start as empty tables to descend into.
      child = &current->add(path[i], i + 1 == path.size() ? Value{} : Value::make_table());
    }
    current = child;
  }
  // Merging rather than assigning keeps the other entries when both the old and the new value are
  // tables.
  merge_into(*current, std::move(value));
}

std::string file_origin(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return path.string();
  // Dropping empty and "." parts lets the two paths be compared part by part. ".." parts stay,
  // since they cannot be removed without knowing about links.
  const auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p) {
      if (!part.empty() && part != ".") out.push_back(part);
    }
    return out;
  };
  const auto file = parts(path.is_absolute() ? path : cwd / path);
  const auto base = parts(cwd);
  // With the working directory /home/u/app and the file /home/u/cfg/default.toml, the parts "/",
  // "home" and "u" are common. The one part left in the base gives "..", and the rest of the
  // file's parts give "../cfg/default.toml".
  std::size_t common = 0;
  while (common < file.size() && common < base.size() && file[common] == base[common]) ++common;
  fs::path relative;
  for (std::size_t i = common; i < base.size(); ++i) {
    if (base[i] == "..") return path.string();  // no relative form through a ".." of the base
    relative /= "..";
  }
  for (std::size_t i = common; i < file.size(); ++i) relative /= file[i];
  return relative.string();
}

namespace {

Value from_toml(const toml::node& node, const std::string& origin) {
  Value v;
  v.origin = origin;
  if (const auto* t = node.as_table()) {
    v.kind = Value::Kind::Table;
    for (const auto& [key, child] : *t) {
      Value folded = from_toml(child, origin);
      std::string name = fold_name(key.str());
      // Two keys of one table can differ only in case and so fold to the same name. They are
      // merged here, so tables combine and for other values the one visited later wins.
      if (Value* existing = v.find(name)) {
        merge_into(*existing, std::move(folded));
      } else {
        v.add(std::move(name), std::move(folded));
      }
    }
  } else if (const auto* a = node.as_array()) {
    v.kind = Value::Kind::List;
    // List elements have no names, so `names` stays empty and only `items` is filled. Tables
    // inside a list still get folded keys.
    for (const auto& child : *a) v.items.push_back(from_toml(child, origin));
  } else if (const auto* s = node.as_string()) {
    v.kind = Value::Kind::String;
    v.text = s->get();
  } else if (const auto* i = node.as_integer()) {
    v.kind = Value::Kind::Integer;
    v.integer = i->get();
  } else if (const auto* f = node.as_floating_point()) {
    v.kind = Value::Kind::Float;
    v.real = f->get();
  } else if (const auto* b = node.as_boolean()) {
    v.kind = Value::Kind::Boolean;
    v.boolean = b->get();
  } else {
    // Dates and times arrive as their TOML text.
    std::ostringstream out;
    if (const auto* d = node.as_date())
      out << d->get();
    else if (const auto* tm = node.as_time())
      out << tm->get();
    else if (const auto* dt = node.as_date_time())
      out << dt->get();
    v.kind = Value::Kind::String;
    v.text = out.str();
  }
  return v;
}

}  // namespace

std::expected<Value, ConfigError> parse_toml(std::string_view text, const std::string& origin) {
  // The parser and from_toml recurse once per level: refuse deep files first.
  if (auto deep = orvek::tomlcheck::too_deep(text))
    return std::unexpected(ConfigError(fmt::format("TOML parse error at line {}, column {}: {} in {}", deep->line,
                                                   deep->column, deep->description, origin)));
  // toml::parse reports bad syntax by throwing; it is turned into a ConfigError here so that
  // callers deal with one kind of failure.
  try {
    toml::table table = toml::parse(text, origin);
    return from_toml(table, origin);
  } catch (const toml::parse_error& err) {
    const auto& where = err.source().begin;
    return std::unexpected(ConfigError(fmt::format("TOML parse error at line {}, column {}: {} in {}", where.line,
                                                   where.column, err.description(), origin)));
  }
}

// The order of the attempts decides the type: "TRUE" becomes a boolean, "5" an integer rather than
// a float, "0.5" a float, and whatever no parser accepts stays text with its case kept.
Value typed_env_value(std::string_view text) {
  Value v;
  v.origin = "the environment";
  const std::string lower = fold_name(text);
  if (lower == "true" || lower == "false") {
    v.kind = Value::Kind::Boolean;
    v.boolean = lower == "true";
  } else if (auto i = parse_i64(text)) {
    v.kind = Value::Kind::Integer;
    v.integer = *i;
  } else if (auto f = parse_f64(text)) {
    v.kind = Value::Kind::Float;
    v.real = *f;
  } else {
    v.kind = Value::Kind::String;
    v.text = std::string(text);
  }
  return v;
}

Value environment_layer() {
  Value root = Value::make_table();
  constexpr std::string_view kPrefix = "orvek__";
  for (const auto& [name, value] : utils::env_entries()) {
    const std::string lower = fold_name(name);
    // The name is compared after folding, so the prefix matches in any case. A name that is just
    // the prefix has nothing after it and is skipped too.
    if (lower.size() <= kPrefix.size() || lower.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::vector<std::string> path;
    std::string_view rest = std::string_view(lower).substr(kPrefix.size());
    bool empty_piece = false;
    // Splits at each double underscore; a single one stays in the name. ORVEK__OCR__MAX_PAGES
    // gives "ocr" and "max_pages", while ORVEK__A____B gives an empty piece between "a" and "b"
    // and is skipped below.
    while (true) {
      const auto sep = rest.find("__");
      const auto piece = rest.substr(0, sep);
      if (piece.empty()) empty_piece = true;
      path.emplace_back(piece);
      if (sep == std::string_view::npos) break;
      rest = rest.substr(sep + 2);
    }
    if (empty_piece) continue;  // such a name addresses no key
    // Entries apply in the order env_entries gives them. If A=1 comes before A__B=2, the number is
    // replaced by a table holding b; in the reverse order the number replaces the table.
    set_path(root, path, typed_env_value(value));
  }
  return root;
}

}  // namespace orvek::config::detail
