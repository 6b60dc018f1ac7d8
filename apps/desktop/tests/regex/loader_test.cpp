// Rule files: directories, layered load, size limits, disabled ids, the rule
// shape limits and the atomic writers.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "regex/loader.h"
#include "test_support.h"

namespace orvek::regex {
namespace {

using testing::LogCapture;
using testing::rule_yaml;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// Keeps order and duplicates, so a comparison checks the position of each rule as well as its
// presence.
std::vector<std::string> ids_of(const std::vector<RegexRule>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r.id);
  return out;
}

TEST(Loader, Directories) {
  EXPECT_EQ(loader::resolve_rules_dir("/etc/rules", "/app"), fs::path("/etc/rules"));
  // A relative path is joined to the root without being normalised. Path equality compares element
  // by element, so the "." has to be in the expected value too.
  EXPECT_EQ(loader::resolve_rules_dir("./config/regex", "/app"), fs::path("/app/./config/regex"));
  ScratchDir dir;
  write_file(dir / "user/custom.yaml", "[]");
  // The user's copy is chosen when it exists. Otherwise the path in the rules directory is
  // returned, even though no disabled.yaml exists there either.
  EXPECT_EQ(loader::overlay_file(dir / "user", dir.path(), "custom.yaml"), dir / "user/custom.yaml");
  EXPECT_EQ(loader::overlay_file(dir / "user", dir.path(), "disabled.yaml"), dir.path() / "disabled.yaml");
}

TEST(Loader, MissingAndEmptyDirectories) {
  ScratchDir dir;
  auto missing = loader::load_rules_layered(dir / "nope", dir / "nope", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "rules directory not found: " + (dir / "nope").string());
  // A folder without any rule file is a valid, empty rule set; only a missing folder is an error.
  auto empty = loader::load_rules_layered(dir.path(), dir.path(), true);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rules.empty());
  EXPECT_TRUE(empty->disabled.empty());
  write_file(dir / "builtin.yaml", "  []  \n");
  EXPECT_TRUE(loader::load_rule_list(dir / "builtin.yaml")->empty());
}

TEST(Loader, FileSizeLimit) {
  ScratchDir dir;
  std::string text = rule_yaml("big", "x");
  // The 3 stands for the "# " before the padding and the newline after it, which brings the file
  // to exactly 262,144 bytes. As a YAML comment the padding leaves the one rule intact.
  text += "# " + std::string(loader::kMaxYamlBytes - text.size() - 3, 'p') + "\n";
  ASSERT_EQ(text.size(), loader::kMaxYamlBytes);
  write_file(dir / "builtin.yaml", text);
  EXPECT_EQ(loader::load_rule_list(dir / "builtin.yaml")->size(), 1U);
  // One more byte and the whole file is skipped: the result is a success with no rules plus a log
  // entry, not an error and not a shortened file.
  write_file(dir / "builtin.yaml", text + " ");
  LogCapture log;
  EXPECT_TRUE(loader::load_rule_list(dir / "builtin.yaml")->empty());
  EXPECT_TRUE(log.contains("skipping oversized rules YAML"));
  EXPECT_TRUE(log.contains("bytes=262145"));
}

TEST(Loader, BadBuiltinFailsBadCustomIsSkipped) {
  ScratchDir dir;
  // A built-in rule without a category makes the whole load fail, with an error that names the
  // file.
  write_file(dir / "builtin.yaml", "- id: a\n");
  auto bad = loader::load_rules_layered(dir.path(), dir.path(), true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), RegexError::Kind::Yaml);
  EXPECT_TRUE(bad.error().text().starts_with("failed to parse YAML " + (dir / "builtin.yaml").string() +
                                             ": missing field `category`"));
  // The byte 0xFF cannot occur in UTF-8. Every field the parser asks for is present, so the bytes
  // alone cause the failure, and it is reported as Io rather than Yaml.
  write_file(dir / "builtin.yaml", std::string("- id: a\n  category: EMAIL\n  pattern: \"\xff\"\n"));
  auto invalid_utf8 = loader::load_rules_layered(dir.path(), dir.path(), true);
  ASSERT_FALSE(invalid_utf8);
  EXPECT_EQ(invalid_utf8.error().kind(), RegexError::Kind::Io);

  write_file(dir / "builtin.yaml", rule_yaml("a", "x"));
  // The custom file is broken in its syntax, yet the built-in rules still load: a user's mistake
  // costs only the custom rules.
  write_file(dir / "custom.yaml", "- id: [oops");
  LogCapture log;
  auto loaded = loader::load_rules_layered(dir.path(), dir.path(), true);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(ids_of(loaded->rules), std::vector<std::string>{"a"});
  EXPECT_TRUE(log.contains("skipping custom rules"));
}

TEST(Loader, CustomOverridesAndOverlay) {
  ScratchDir dir;
  const fs::path user = dir / "user";
  // The repeated "a" is deliberate: duplicates within the built-in file are kept, unlike those
  // within the custom file.
  write_file(dir / "builtin.yaml", rule_yaml("a", "1") + rule_yaml("b", "2") + rule_yaml("a", "3"));
  // Only in the rules directory: used.
  write_file(dir / "custom.yaml", rule_yaml("b", "20", 7) + rule_yaml("c", "30") + rule_yaml("c", "31"));
  auto loaded = loader::load_rules_layered(dir.path(), user, true);
  ASSERT_TRUE(loaded);
  // The custom "b" takes the place of the built-in one at index 1 instead of being appended. "c"
  // is new and goes to the end, once, with the later of its two patterns: "31".
  EXPECT_EQ(ids_of(loaded->rules), (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_EQ(loaded->rules[1].pattern, "20");
  EXPECT_EQ(loaded->rules[1].priority, 7);
  EXPECT_EQ(loaded->rules[3].pattern, "31");
  // The user directory's copy shadows it.
  write_file(user / "custom.yaml", rule_yaml("d", "4"));
  // The two custom files are not merged: "c", which stands only in the rules directory's copy, is
  // gone.
  loaded = loader::load_rules_layered(dir.path(), user, true);
  EXPECT_EQ(ids_of(loaded->rules), (std::vector<std::string>{"a", "b", "a", "d"}));
  // Without custom rules.
  loaded = loader::load_rules_layered(dir.path(), user, false);
  EXPECT_EQ(ids_of(loaded->rules), (std::vector<std::string>{"a", "b", "a"}));
}

TEST(Loader, DisabledIds) {
  ScratchDir dir;
  write_file(dir / "builtin.yaml", rule_yaml("a", "1") + rule_yaml("b", "2"));
  struct Case {
    const char* text;
    std::vector<std::string> ids;
    bool warns;
  };
  // Ids may be plain strings or maps with an `id`, where other keys are ignored. A file mixing
  // both forms is rejected whole with a warning. "ghost" belongs to no rule but stays in the list.
  const Case cases[] = {
      {"- b\n- ghost\n", {"b", "ghost"}, false},
      {"- id: b\n  note: x\n- id: ghost\n", {"b", "ghost"}, false},
      {"- b\n- id: a\n", {}, true},
      {"[]", {}, false},
  };
  for (const Case& c : cases) {
    write_file(dir / "disabled.yaml", c.text);
    // A fresh capture for each case, so the warning of the mixed file cannot count for the case
    // after it.
    LogCapture log;
    // Applied even while custom rules are switched off.
    auto loaded = loader::load_rules_layered(dir.path(), dir.path(), false);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->disabled, c.ids) << c.text;
    const bool b_disabled = std::find(c.ids.begin(), c.ids.end(), "b") != c.ids.end();
    // "a" stays on even for the mixed file that names it, since nothing from a rejected file is
    // applied.
    EXPECT_TRUE(loaded->rules[0].enabled);
    EXPECT_EQ(loaded->rules[1].enabled, !b_disabled) << c.text;
    EXPECT_EQ(log.contains("skipping disabled.yaml"), c.warns) << c.text;
  }
  // Blank text one byte over the limit: the list comes back empty either way, so the log message
  // is what shows that the size check ran.
  write_file(dir / "disabled.yaml", std::string(loader::kMaxYamlBytes + 1, ' '));
  LogCapture log;
  EXPECT_TRUE(loader::load_disabled_ids(dir / "disabled.yaml").empty());
  EXPECT_TRUE(log.contains("skipping oversized disabled.yaml"));
}

TEST(Loader, RuleShapeLimits) {
  // Sets only the id and the pattern; the other fields keep defaults that pass, so each check
  // below fails for one reason.
  auto rule = [](std::string id, std::string pattern = "x") {
    RegexRule r;
    r.id = std::move(id);
    r.pattern = std::move(pattern);
    return r;
  };
  const std::string id64(64, 'i');
  // The letter takes two bytes in UTF-8, so this id is 128 bytes long but 64 characters.
  const std::string arabic64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "ع";
    return s;
  }();
  EXPECT_TRUE(loader::validate_rule_shape(rule(id64)));
  EXPECT_TRUE(loader::validate_rule_shape(rule(arabic64)));  // characters, not bytes
  // Surrounding blanks, the no-break space included, do not count towards the 64 characters.
  EXPECT_TRUE(loader::validate_rule_shape(rule("  " + id64 + "\u00a0")));
  EXPECT_EQ(loader::validate_rule_shape(rule(id64 + "i")).error().text(),
            "regex limit exceeded (id): rule id exceeds maximum length of 64");
  EXPECT_EQ(loader::validate_rule_shape(rule("   ")).error().text(),
            "regex limit exceeded (id): rule id must not be empty");
  EXPECT_EQ(loader::validate_rule_shape(rule("r", " \t")).error().text(),
            "invalid regex pattern for rule 'r': pattern must not be empty");
  EXPECT_TRUE(loader::validate_rule_shape(rule("r", std::string(2000, 'a'))));
  // The message quotes the id as written, leading space included, although its length is judged
  // without it.
  EXPECT_EQ(loader::validate_rule_shape(rule(" r", std::string(2001, 'a'))).error().text(),
            "regex limit exceeded (pattern): pattern for rule ' r' exceeds maximum length of 2000");

  RegexRule r = rule("r");
  r.description = std::string(500, 'd');
  EXPECT_TRUE(loader::validate_rule_shape(r));
  r.description += "d";
  EXPECT_EQ(loader::validate_rule_shape(r).error().limit_kind(), "description");
  // Put back within its limit before the next field is tried; otherwise a later failure could come
  // from the description.
  r.description.clear();
  // Both ends of the range are allowed; 10001 below is the first value above it.
  for (const int p : {-1000, 10000}) {
    r.priority = p;
    EXPECT_TRUE(loader::validate_rule_shape(r)) << p;
  }
  r.priority = 10001;
  EXPECT_EQ(loader::validate_rule_shape(r).error().text(),
            "regex limit exceeded (priority): priority for rule 'r' must be between -1000 and 10000");
  r.priority = 0;
  for (const float c : {0.0F, 1.0F}) {
    r.confidence = c;
    EXPECT_TRUE(loader::validate_rule_shape(r));
  }
  // NaN compares false with every bound, so a plain test for "below 0 or above 1" would let it
  // through; the rule has to ask for a finite value.
  for (const float c : {std::nanf(""), std::numeric_limits<float>::infinity(), -0.1F, 1.01F}) {
    r.confidence = c;
    ASSERT_FALSE(loader::validate_rule_shape(r)) << c;
    EXPECT_EQ(loader::validate_rule_shape(r).error().text(),
              "regex limit exceeded (confidence): confidence for rule 'r' must be a finite value between 0.0 and 1.0");
  }
  EXPECT_TRUE(loader::reject_oversized_yaml(std::string(262144, 'a')));
  EXPECT_EQ(loader::reject_oversized_yaml(std::string(262145, 'a')).error().text(),
            "regex limit exceeded (yaml_size): YAML exceeds maximum size of 262144 bytes (got 262145)");
}

TEST(Loader, WritersAreAtomicAndReadBack) {
  ScratchDir dir;
  // None of these three folders exists yet; the writer has to create them all.
  const fs::path user = dir / "deep/user/regex";
  // The pattern holds a backslash and both kinds of quotes, and the description is Arabic, so the
  // file reads back equal only if the writer quotes and escapes properly. 0.5 is exact in binary,
  // which makes comparing the float reliable.
  RegexRule r{"x", true, RegexCategory::Phone, 3, "وصف", R"((\d+)'")", ValidationKind::Luhn, 0.5F};
  ASSERT_TRUE(loader::write_custom_rules(user, {r}));
  ASSERT_TRUE(loader::write_disabled_ids(user, {"x", "y"}));
  EXPECT_EQ(*loader::load_rule_list(user / "custom.yaml"), std::vector<RegexRule>{r});
  EXPECT_EQ(loader::load_disabled_ids(user / "disabled.yaml"), (std::vector<std::string>{"x", "y"}));
  // An empty list is written as a file holding "[]", not by deleting the file.
  ASSERT_TRUE(loader::write_custom_rules(user, {}));
  EXPECT_EQ(testing::read_file(user / "custom.yaml"), "[]\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(user)) ++files;
  EXPECT_EQ(files, 2U);  // no temporary file left behind

  // A folder that cannot be created is an Io error naming it.
  write_file(dir / "blocker", "file");
  // The parent is a regular file, so creating the folder fails whatever rights the test runs with.
  auto blocked = loader::write_disabled_ids(dir / "blocker/sub", {"a"});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), RegexError::Kind::Io);
  EXPECT_TRUE(blocked.error().text().starts_with("failed to read rules file " + (dir / "blocker/sub").string()));
}

// Temporary files of writers killed mid-write are removed on the next write,
// but only those of processes that no longer run; the file keeps its mode.
TEST(Loader, WritersRemoveStaleTemporariesAndKeepTheMode) {
  ScratchDir dir;
  // Gives a pid that was real and has ended. The child leaves through `_exit`, which runs no exit
  // handlers and does not flush output buffers copied from the test process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // A failed fork returns -1, which `waitpid` would take to mean any child.
  ASSERT_GT(child, 0);
  // Waiting is needed: an ended child keeps its pid until it is reaped and would still look like a
  // process.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // its pid now names no process
  const std::string ended = std::to_string(child);
  const std::string self = std::to_string(::getpid());
  // The names have the form .file.pid.16 digits.tmp. They cover an ended process, this process,
  // pid 1, another target file, a pid that is no number and an unrelated name.
  for (const std::string& name :
       {".custom.yaml." + ended + ".00000000000000ab.tmp", ".custom.yaml." + self + ".0000000000000001.tmp",
        std::string(".custom.yaml.1.00000000000000cd.tmp"), ".disabled.yaml." + ended + ".0000000000000002.tmp",
        std::string(".custom.yaml.x1.0000000000000003.tmp"), std::string("notes.tmp")}) {
    write_file(dir / name, "partial");
  }
  write_file(dir / "custom.yaml", "[]\n");
  // Mode 0600 is narrower than what a new file usually gets, so a replacement that does not take
  // over the mode would show.
  ASSERT_EQ(::chmod((dir / "custom.yaml").c_str(), 0600), 0);
  ASSERT_TRUE(loader::write_custom_rules(dir.path(), {}));
  // A set, because a directory is listed in no particular order. The leftover with this process's
  // own pid is missing from the expected names: it is removed even though the process runs.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
  // pid 1 runs; another file's temporaries and names not of this form are not ours to remove.
  EXPECT_EQ(left, (std::set<std::string>{"custom.yaml", ".custom.yaml.1.00000000000000cd.tmp",
                                         ".disabled.yaml." + ended + ".0000000000000002.tmp",
                                         ".custom.yaml.x1.0000000000000003.tmp", "notes.tmp"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "custom.yaml").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0600U);
  ASSERT_TRUE(loader::write_disabled_ids(dir.path(), {"a"}));
  // The write of custom.yaml left this one alone; the write of disabled.yaml removes it, as each
  // write clears only the temporaries of its own target.
  EXPECT_FALSE(fs::exists(dir / (".disabled.yaml." + ended + ".0000000000000002.tmp")));
}

}  // namespace
}  // namespace orvek::regex
