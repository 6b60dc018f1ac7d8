// A configuration file whose keys or headers nest tens of thousands of levels
// deep is refused as unparsable before the parser could overflow the stack,
// both when it is read and when a preference is written into it.
#include <string>

#include <gtest/gtest.h>

#include "config/user_prefs.h"
#include "test_support.h"
#include "tree.h"

namespace orvek::config {
namespace {

std::string parts(std::size_t n) {
  std::string s = "a";
  for (std::size_t i = 1; i < n; ++i) s += ".a";
  return s;
}

TEST(DeepToml, ReadingRefusesItAsAParseError) {
  for (const std::string& text : {parts(50000) + " = 1\n", "[app]\nname = \"n\"\n[" + parts(50000) + "]\n"}) {
    auto tree = detail::parse_toml(text, "deep.toml");
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().message().rfind("TOML parse error at line ", 0), 0u) << tree.error().message();
    EXPECT_NE(tree.error().message().find("tables nest deeper than 128 levels in deep.toml"), std::string::npos)
        << tree.error().message();
  }
  EXPECT_TRUE(detail::parse_toml("[a.b.c]\nd.e = {f.g = 1}\n", "ok.toml"));
}

class DeepUserToml : public test::IsolatedTest {};

TEST_F(DeepUserToml, WritingLeavesTheFileAlone) {
  const auto dir = root() / "user";
  set_env("ORVEK_USER_CONFIG_DIR", dir.string());
  const std::string deep = parts(50000) + " = 1\n";
  test::write_file(dir / "user.toml", deep);
  auto result = user_prefs::set_appearance_config({.theme = "dark"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid TOML in " + (dir / "user.toml").string());
  EXPECT_EQ(test::read_file(dir / "user.toml"), deep);
}

}  // namespace
}  // namespace orvek::config
