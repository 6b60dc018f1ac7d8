// The command-line runner as a user drives it: a call whose arguments are
// not an object is refused for its id and changes nothing; the next call is
// served.
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "headless_pipe.h"

namespace orvek::lib {
namespace {

// Feeds the built runner five request lines through a pipe, four with `args` of a wrong JSON type
// and one sound read, then looks at what it wrote. The answers go to a file that is read only
// after `pclose` has waited for the exit, and they are looked up by id, so their order does not
// matter. Byte equality of user.toml at the end shows that no refused write got through.
TEST(HeadlessBinary, ArgumentsThatAreNotAnObjectAreRefusedAndChangeNothing) {
  // Declared ahead of the `setenv` calls, here and in `start_headless`, because they change this
  // test process's own environment.
  orvek::testkit::SavedEnvironment environment;
  orvek::testkit::ScratchDir dir{"orvek-headless-args"};
  const auto user_dir = dir / "user";
  std::filesystem::create_directories(user_dir);
  ::setenv("ORVEK_USER_CONFIG_DIR", user_dir.c_str(), 1);
  // The theme is "light" while the refused requests ask for "dark", so an applied one would show.
  // The comment line in the text would also reveal a file that was parsed and written anew.
  const std::string saved = "# the user's own\n[appearance]\ntheme = \"light\"\n";
  const auto user_toml = dir.write("user/user.toml", saved);

  const auto output = dir / "out.jsonl";
  FILE* in = test::start_headless(dir, output);
  ASSERT_NE(in, nullptr);
  std::fputs(R"({"id":"text","command":"set_appearance_config","args":"dark"})"
             "\n"
             R"({"id":"list","command":"set_appearance_config","args":["dark"]})"
             "\n"
             R"({"id":"null","command":"set_appearance_config","args":null})"
             "\n"
             R"({"id":"number","command":"get_appearance_config","args":7})"
             "\n"
             R"({"id":"next","command":"get_appearance_config","args":{}})"
             "\n",
             in);
  ASSERT_EQ(::pclose(in), 0);

  std::map<std::string, nlohmann::json> by_id;
  std::istringstream lines(orvek::testkit::read_file(output));
  for (std::string line; std::getline(lines, line);) {
    auto value = nlohmann::json::parse(line);
    // Lines without an id, such as events, are left out.
    if (value.contains("id")) by_id[value["id"].get<std::string>()] = value;
  }
  const std::map<std::string, std::string> refusals = {
      {"text",
       R"(invalid args `args` for command `set_appearance_config`: invalid type: string "dark", expected a map)"},
      {"list", "invalid args `args` for command `set_appearance_config`: invalid type: sequence, expected a map"},
      {"null", "invalid args `args` for command `set_appearance_config`: invalid type: null, expected a map"},
      {"number", "invalid args `args` for command `get_appearance_config`: invalid type: integer `7`, expected a map"},
  };
  // `contains` is asserted first because `operator[]` would insert a null entry for a missing id.
  for (const auto& [id, text] : refusals) {
    ASSERT_TRUE(by_id.contains(id)) << id;
    EXPECT_EQ(by_id[id]["ok"], false) << id;
    EXPECT_EQ(by_id[id]["error"], text) << id;
  }
  ASSERT_TRUE(by_id.contains("next"));
  EXPECT_EQ(by_id["next"]["ok"], true);
  EXPECT_EQ(by_id["next"]["value"]["theme"], "light");
  EXPECT_EQ(orvek::testkit::read_file(user_toml), saved);
}

}  // namespace
}  // namespace orvek::lib
