// The user preference writers: argument checks, then one locked
// read-edit-verify-replace of user.toml. Tested by tests/config/user_prefs_test.cpp.
#include "config/user_prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <variant>

#include <fmt/format.h>
#include <orvek/tomlcheck/tomlcheck.h>
#include <toml++/toml.h>

#include <orvek/text/text.h>
#include "checks.h"
#include "config/app_config.h"
#include "config/loader.h"
#include "security/path_security.h"
#include "text_util.h"
#include "toml_edit.h"
#include "utils/file_io.h"
#include "utils/file_read.h"

namespace fs = std::filesystem;

namespace orvek::config::user_prefs {
namespace {

// Serialises every read-modify-write of user.toml in this process.
std::mutex g_write_lock;

using Text = std::vector<std::string>;
using PrefValue = std::variant<bool, std::int64_t, double, std::string, Text>;

// One step of an edit: make sure a table exists, or set one key in it.
struct Step {
  std::vector<std::string> table;
  std::optional<std::string> key;  // none: only ensure the table
  // Ignored when `key` is none; such steps carry false as a filler.
  PrefValue value;
};

WriteResult fail(std::string message) { return std::unexpected(ConfigError(std::move(message))); }

// The cause becomes the inner error and the context is added on top, so a message can name the
// file as well as what went wrong with it.
WriteResult fail_over(std::string context, std::string cause) {
  return std::unexpected(ConfigError(std::move(cause)).with_context(std::move(context)));
}

// Gives the text that goes into the file, while assign puts the same value into the parsed copy.
// The two must agree in type and value for each alternative, or the comparison at the end of apply
// refuses the edit.
std::string render(const PrefValue& value) {
  struct Visitor {
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return fmt::format("{}", i); }
    // A whole number has to come out as "1.0": written as "1" it would parse back as an integer
    // and no longer equal the double that assign stored.
    std::string operator()(double d) const { return detail::toml_float(d); }
    std::string operator()(const std::string& s) const { return detail::toml_string(s); }
    std::string operator()(const Text& items) const { return detail::toml_string_array(items); }
  };
  return std::visit(Visitor{}, value);
}

void assign(toml::table& table, const std::string& key, const PrefValue& value) {
  struct Visitor {
    toml::table& t;
    const std::string& k;
    void operator()(bool b) const { t.insert_or_assign(k, b); }
    void operator()(std::int64_t i) const { t.insert_or_assign(k, i); }
    void operator()(double d) const { t.insert_or_assign(k, d); }
    void operator()(const std::string& s) const { t.insert_or_assign(k, s); }
    void operator()(const Text& items) const {
      toml::array arr;
      for (const auto& item : items) arr.push_back(item);
      t.insert_or_assign(k, std::move(arr));
    }
  };
  std::visit(Visitor{table, key}, value);
}

// Walks down from the root and creates the tables that are missing, as add_table does in the text.
// A name that exists must already be a table, because get_as gives null for other kinds; apply
// gets here only after the editor has accepted the path.
toml::table& table_at(toml::table& root, const std::vector<std::string>& path) {
  toml::table* current = &root;
  for (const auto& name : path) {
    if (!current->contains(name)) current->insert(name, toml::table{});
    current = current->get_as<toml::table>(name);
  }
  return *current;
}

std::string dotted(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& p : path) out += (out.empty() ? "" : ".") + p;
  return out;
}

// Writes `data` to a fresh file beside `target` and renames it into place.
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view data,
                                              std::optional<mode_t> mode) {
  std::optional<unsigned> bits;
  if (mode) bits = static_cast<unsigned>(*mode);
  if (auto ok = utils::replace_file(target, data, bits); !ok)
    return std::unexpected(orvek::text::os_error_text(ok.error()));
  return {};
}

// A link to the file is followed, so the linked file is the one replaced.
fs::path link_target(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    // If the link cannot be resolved, for example because its target is gone, canonical sets `ec`
    // and the path itself is used.
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) return resolved;
  }
  return path;
}

std::expected<std::string, utils::ReadError> read_config_file(const fs::path& target) {
  return utils::read_whole_file(target, utils::SizeLimit::bytes(loader::kMaxConfigFileBytes), utils::Links::Follow);
}

// The file's bytes, or none when it does not exist.
std::expected<std::optional<std::string>, ConfigError> read_if_present(const fs::path& target,
                                                                       const std::string& shown) {
  auto bytes = read_config_file(target);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Only a missing file counts as "none". Other failures, such as denied access, remain errors, so
  // callers do not mistake an unreadable file for an absent one.
  if (bytes.error().os_code() == ENOENT) return std::optional<std::string>();
  return std::unexpected(ConfigError(bytes.error().text()).with_context("failed reading " + shown));
}

// Carries out the steps twice, once on the text through the editor and once on a parsed copy, and
// writes only if both end up as the same document. Each failure before replace_file returns with
// the file on disk untouched.
WriteResult apply(const std::vector<Step>& steps) {
  auto path = user_toml_path();
  if (!path) return std::unexpected(std::move(path).error());
  const std::string shown = path->string();

  // Held from before the link is resolved until the new file is in place. If it were released
  // between reading and replacing, another writer in this process could save a change that this
  // one would then overwrite.
  std::lock_guard lock(g_write_lock);
  const fs::path target = link_target(*path);

  std::string text;
  std::optional<mode_t> mode;
  struct stat st {};
  // A missing file is not an error: `text` stays empty, `mode` stays none, and the edit starts
  // from an empty document.
  if (::stat(target.c_str(), &st) == 0) {
    // Keeps the permission, set-id and sticky bits and drops the file type. The replacement is a
    // new file, so the old mode has to be handed on explicitly.
    mode = st.st_mode & 07777;
    auto bytes = read_config_file(target);
    if (!bytes) return fail_over("failed reading " + shown, bytes.error().text());
    text = std::move(*bytes);
    if (!orvek::text::is_valid_utf8(text))
      return fail_over("failed reading " + shown, "stream did not contain valid UTF-8");
  } else if (errno != ENOENT) {
    return fail_over("failed reading " + shown, orvek::text::os_error_text(errno));
  }

  // The intended result: it starts as the current document and receives each step alongside the
  // editor.
  toml::table expected;
  // Must come before toml::parse, which recurses with the nesting depth and could exhaust the
  // stack on a deeply nested file.
  if (auto deep = orvek::tomlcheck::too_deep(text))
    return fail_over("invalid TOML in " + shown,
                     fmt::format("{} at line {}, column {}", deep->description, deep->line, deep->column));
  try {
    expected = toml::parse(text, shown);
  } catch (const toml::parse_error& err) {
    return fail_over("invalid TOML in " + shown, fmt::format("{} at line {}, column {}", err.description(),
                                                             err.source().begin.line, err.source().begin.column));
  }
  // `text` is moved into the editor, so it must not be read after this; the parsing above had to
  // come first.
  auto editor = detail::TomlEditor::open(std::move(text));
  if (!editor) return fail_over("invalid TOML in " + shown, editor.error());

  // Order matters: plan_of puts the step that ensures a table ahead of the steps that set its
  // keys.
  for (const auto& step : steps) {
    if (!step.key) {
      switch (editor->table_state(step.table)) {
        // The user's file uses this name for something else, such as a plain value. The edit stops
        // rather than overwrite it.
        case detail::TomlEditor::TableState::NotATable:
          return fail(dotted(step.table) + " must be a table");
        case detail::TomlEditor::TableState::Missing:
          if (auto ok = editor->add_table(step.table); !ok) return fail_over("failed writing " + shown, ok.error());
          break;
        case detail::TomlEditor::TableState::StandardTable:
          break;
      }
      (void)table_at(expected, step.table);
      continue;
    }
    if (auto ok = editor->set(step.table, *step.key, render(step.value)); !ok) {
      return fail_over("failed writing " + shown, ok.error());
    }
    // Runs only once the editor has accepted the change, so both copies stay in step.
    assign(table_at(expected, step.table), *step.key, step.value);
  }

  // The edited text must parse and hold exactly the intended document.
  const std::string& out = editor->text();
  try {
    const toml::table written = toml::parse(out, shown);
    // Compares parsed content, not bytes, so comments and spacing play no part. It catches an edit
    // that landed in the wrong table or changed another key, before anything is written.
    if (written != expected)
      return fail_over("failed writing " + shown, "the edited document differs from the intended change");
  } catch (const toml::parse_error& err) {
    return fail_over("failed writing " + shown,
                     fmt::format("the edited document does not parse: {}", err.description()));
  }
  if (auto ok = replace_file(target, out, mode); !ok) return fail_over("failed writing " + shown, ok.error());
  return {};
}

// Turns an optional member into one of the PrefValue alternatives; an unset member stays none and
// later produces no step.
template <class T>
std::optional<PrefValue> pref_value(const std::optional<T>& value) {
  if (!value) return std::nullopt;
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, Text>) {
    return PrefValue(*value);
  } else if constexpr (std::is_same_v<T, float>) {
    // Widened once, here, so that render and assign both start from the same double.
    return PrefValue(static_cast<double>(*value));
  } else {
    // All remaining member types land here and must convert to a 64-bit integer without loss.
    return PrefValue(static_cast<std::int64_t>(*value));
  }
}

// "a.b" gives {"a", "b"}, and a name without a dot gives a single element. Quoting is not
// understood, so a table name that itself contains a dot cannot be expressed.
std::vector<std::string> table_path(std::string_view dotted_name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = dotted_name.find('.', start);
    out.emplace_back(dotted_name.substr(start, dot == std::string_view::npos ? dotted_name.npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// The steps that write the given members of `prefs` (see pref_fields).
template <class P>
std::vector<Step> plan_of(const P& prefs) {
  struct Row {
    std::string_view table;
    std::string_view key;
    std::optional<PrefValue> value;
  };
  std::vector<Row> rows;
  // The fold runs left to right, so the rows keep the order of pref_fields. The grouping below
  // relies on that: rows of one table must be neighbours to count as one run.
  std::apply(
      [&](const auto&... f) {
        (rows.push_back(Row{f.table, f.key, pref_value(prefs.*(f.member))}), ...);
      },
      pref_fields(std::type_identity<P>{}));
  std::vector<Step> steps;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // True at the first row of each run of equal table names. For the rows (a, x, unset), (a, y,
    // 3), (b, z, unset) the plan is: ensure a, set y in a; b is left out.
    if (i == 0 || rows[i].table != rows[i - 1].table) {
      // The first table counts as given even if none of its members are set, so it is created
      // regardless. Later tables are touched only when at least one of their members has a value.
      bool given = i == 0;
      for (std::size_t j = i; j < rows.size() && rows[j].table == rows[i].table; ++j) given = given || rows[j].value;
      // Moves to the last row of the run, and the outer loop's own increment then steps onto the
      // next table.
      if (!given) {
        while (i + 1 < rows.size() && rows[i + 1].table == rows[i].table) ++i;
        continue;
      }
      steps.push_back(Step{table_path(rows[i].table), std::nullopt, false});
    }
    // The last step always belongs to this row's table, because the ensuring step was pushed when
    // the run began and skipped runs never reach this line.
    if (rows[i].value) steps.push_back(Step{steps.back().table, std::string(rows[i].key), *rows[i].value});
  }
  return steps;
}

}  // namespace

// Creates the configuration directory as a side effect, also when the caller only wants to read. A
// directory that already exists is not an error; the file itself is not created.
std::expected<fs::path, ConfigError> user_toml_path() {
  auto dir = loader::user_config_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) {
    return std::unexpected(ConfigError(fmt::format("{} (os error {})", ec.message(), ec.value()))
                               .with_context("failed creating " + dir->string()));
  }
  return *dir / "user.toml";
}

// Takes the same lock as the writers, so it does not run in the middle of an edit made by this
// process. The result has the form that restore_user_toml expects as `previous`.
std::expected<std::optional<std::string>, ConfigError> read_user_toml() {
  auto path = user_toml_path();
  if (!path) return std::unexpected(std::move(path).error());
  std::lock_guard lock(g_write_lock);
  return read_if_present(link_target(*path), path->string());
}

// Undoes an earlier write, but only while the file still holds exactly `written`. Returns true
// when the old state is back and false when the file has changed or vanished; errors are kept for
// failed reads and writes.
std::expected<bool, ConfigError> restore_user_toml(std::string_view written,
                                                   const std::optional<std::string>& previous) {
  auto path = user_toml_path();
  if (!path) return std::unexpected(std::move(path).error());
  const std::string shown = path->string();
  std::lock_guard lock(g_write_lock);
  const fs::path target = link_target(*path);
  auto now = read_if_present(target, shown);
  if (!now) return std::unexpected(std::move(now).error());
  if (!*now || **now != written) return false;  // changed since: leave it
  // No previous text means the file did not exist before, so going back means deleting it. If it
  // is already gone by then, that counts as success.
  if (!previous) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(ConfigError(orvek::text::os_error_text(errno)).with_context("failed writing " + shown));
    return true;
  }
  std::optional<mode_t> mode;
  struct stat st {};
  // Takes the mode of the file as it is now; if stat fails, none is passed on.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (auto ok = replace_file(target, *previous, mode); !ok)
    return std::unexpected(ConfigError(ok.error()).with_context("failed writing " + shown));
  return true;
}

// Refuses the first given value that fails its check, else writes them all.
template <class P>
WriteResult checked_write(const P& p) {
  // The check covers all members before the plan is made, so one bad value means that none of them
  // is written.
  if (auto refused = detail::first_refusal(p)) return fail(std::string(*refused));
  return apply(plan_of(p));
}

// These writers differ only in the preference type, which selects the checks in first_refusal and
// the tables and keys in pref_fields.
WriteResult set_ocr_config(const OcrPrefs& p) { return checked_write(p); }
WriteResult set_slm_config(const SlmPrefs& p) { return checked_write(p); }

// Does not go through checked_write because the text to store may differ from the text given: the
// checks see the caller's model name, while the plan is made from a copy holding the coerced one.
WriteResult set_gliner_config(const GlinerPrefs& p) {
  if (auto refused = detail::first_refusal(p)) return fail(std::string(*refused));
  GlinerPrefs written = p;
  if (p.model) written.model = coerce_gliner_model(*p.model);
  return apply(plan_of(written));
}

WriteResult set_fusion_config(const FusionPrefs& p) { return checked_write(p); }
WriteResult set_masking_config(const MaskingPrefs& p) { return checked_write(p); }
WriteResult set_privacy_config(const PrivacyPrefs& p) { return checked_write(p); }
WriteResult set_appearance_config(const AppearancePrefs& p) { return checked_write(p); }

WriteResult set_ai_engine_dir(std::string_view path) {
  // The trimmed text is what gets checked and also what gets stored, so " /opt/engine " is saved
  // as "/opt/engine".
  const std::string trimmed(orvek::text::trim(path));
  if (trimmed.empty()) return fail("ai_engine_dir must not be empty");
  if (!fs::path(trimmed).is_absolute()) return fail("ai_engine_dir must be an absolute path");
  // An absolute path can still climb with "..", as in "/opt/../etc", so this check is needed on
  // top of the one above.
  if (auto ok = security::reject_parent_dir_components(trimmed); !ok) {
    return fail(std::string(security::message(ok.error())));
  }
  // Written by hand instead of through plan_of, but in the same order: ensure the table, then set
  // the key.
  return apply({Step{{"desktop"}, std::nullopt, false}, Step{{"desktop"}, std::string("ai_engine_dir"), trimmed}});
}

}  // namespace orvek::config::user_prefs
