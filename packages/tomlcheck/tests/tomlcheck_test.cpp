// The nesting pre-check: deep keys, headers and values are caught where the
// parser would recurse; ordinary files, strings and comments are not.
#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "orvek/tomlcheck/tomlcheck.h"

using orvek::tomlcheck::too_deep;

namespace {

std::string parts(std::size_t n) {
  std::string s = "a";
  for (std::size_t i = 1; i < n; ++i) s += ".a";
  return s;
}

TEST(TomlCheck, OrdinaryFilesPass) {
  const std::string text = R"(# shipped defaults
[slm]
enabled = true
temperature = 0.1
target_entities = ["شخص", "a.b.c.d", 'x.y', """multi
line. with. dots."""]
nested = {a.b = 1, c = {d.e = [1.5, 2.5, {f = 3}]}}

[[models.list]]
"quoted.key.with.dots" = 'v' # a.b.c.d comment
[models.slm]
path = "/opt/models/slm.v1.2.gguf"
)";
  ASSERT_NO_THROW((void)toml::parse(text));
  EXPECT_EQ(too_deep(text), std::nullopt);
  // Exactly at the limit passes; one more level is refused.
  EXPECT_EQ(too_deep(parts(128) + " = 1\n"), std::nullopt);
  EXPECT_NE(too_deep(parts(129) + " = 1\n"), std::nullopt);
}

TEST(TomlCheck, DeepNestingIsFoundWithItsPlace) {
  struct Case {
    std::string text;
    std::size_t line;
  } cases[] = {
      {parts(50000) + " = 1\n", 1},
      {"x = 1\n[" + parts(50000) + "]\n", 2},
      {"[[" + parts(200) + "]]\n", 1},
      {"[" + parts(100) + "]\n" + parts(40) + " = 1\n", 2},         // header and key add up
      {"x = {" + parts(100) + " = {" + parts(40) + " = 1}}\n", 1},  // so do inline tables
      {"x = " + std::string(200, '[') + std::string(200, ']') + "\n", 1},
      {"s = \"\"\"\n\n\"\"\"\n" + parts(300) + " = 2\n", 4},
  };
  for (const auto& c : cases) {
    auto fault = too_deep(c.text);
    ASSERT_TRUE(fault) << c.text.substr(0, 60);
    EXPECT_EQ(fault->line, c.line) << c.text.substr(0, 60);
    EXPECT_EQ(fault->description, "tables nest deeper than 128 levels");
  }
  // Dots inside strings, comments and values never count.
  EXPECT_EQ(too_deep("k = \"" + parts(5000) + "\"\n# " + parts(5000) + "\nf = [" + std::string(3000, '1') + ".5]\n"),
            std::nullopt);
}

}  // namespace
