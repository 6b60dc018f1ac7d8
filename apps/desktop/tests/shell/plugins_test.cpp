// File, path and identity calls of the page, inside a scope.
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <filesystem>
#include <fstream>

#include "plugins.h"

namespace orvek::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base_ / "home");
    fs::create_directories(base_ / "tmp");
    scope_ = std::make_unique<FileScope>(std::vector<fs::path>{base_ / "home", base_ / "tmp"});
  }
  commands::Answer call(std::string_view name, const json& args) {
    PluginContext ctx{*scope_, base_ / "tmp", {{"home", base_ / "home"}}};
    auto a = call_plugin(ctx, name, args);
    EXPECT_TRUE(a) << name;
    return a ? *a : commands::Answer::error("none");
  }
  std::string home(const char* rel) { return (base_ / "home" / rel).string(); }
  orvek::testkit::ScratchDir base_{"orvek-plugins"};
  std::unique_ptr<FileScope> scope_;
};

TEST_F(PluginsTest, TextAndBytesRoundTrip) {
  EXPECT_EQ(call("fs|exists", {{"path", home("a.txt")}}).json, "false");
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("a.txt")}, {"contents", "نص\nline"}}).ok);
  EXPECT_EQ(call("fs|exists", {{"path", home("a.txt")}}).json, "true");
  EXPECT_EQ(call("fs|read_text_file", {{"path", home("a.txt")}}).json, json("نص\nline").dump());

  EXPECT_TRUE(call("fs|write_file", {{"path", home("b.bin")}, {"contents", {0, 255, 10, 37}}}).ok);
  EXPECT_EQ(call("fs|read_file", {{"path", home("b.bin")}}).json, "[0,255,10,37]");
  EXPECT_EQ(fs::file_size(base_ / "home/b.bin"), 4u);
}

TEST_F(PluginsTest, RefusalsAndErrors) {
  struct Case {
    const char* name;
    json args;
    const char* starts;
  };
  const Case cases[] = {
      {"fs|read_text_file", {{"path", "/etc/hostname"}}, "\"forbidden: "},
      {"fs|write_text_file", {{"path", home("../escape.txt")}, {"contents", "x"}}, "\"forbidden: "},
      {"fs|write_text_file", {{"path", home("c.txt")}}, "\"missing or invalid argument `contents`"},
      {"fs|write_file", {{"path", home("d.bin")}, {"contents", {1, 256}}}, "\"invalid argument `contents`"},
      {"fs|read_text_file", {{"path", home("missing.txt")}}, "\"failed to read missing.txt: "},
      {"fs|exists", {{"path", 5}}, "\"missing or invalid argument `path`"},
      {"path|resolve_directory", {{"directory", "config"}}, "\"unknown directory `config`"},
  };
  for (const Case& c : cases) {
    auto a = call(c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_TRUE(a.json.starts_with(c.starts)) << c.name << " " << a.json;
  }
  EXPECT_FALSE(fs::exists(base_ / "escape.txt"));
  // Bytes that are not UTF-8 are no text: refused, not passed on broken.
  std::ofstream(base_ / "home/latin1.txt") << "caf\xe9";
  auto latin1 = call("fs|read_text_file", {{"path", home("latin1.txt")}});
  EXPECT_FALSE(latin1.ok);
  EXPECT_EQ(latin1.json, "\"failed to read latin1.txt: the file is not UTF-8 text\"");
  std::ofstream(base_ / "home/image.bin") << "\xfa\x00\x01";
  EXPECT_EQ(call("fs|read_text_file", {{"path", home("image.bin")}}).json,
            "\"failed to read image.bin: the file is not UTF-8 text\"");
}

// Writes land where the scope check says, never through a link that leads out.
TEST_F(PluginsTest, WritesDoNotEscapeThroughLinks) {
  fs::create_directories(base_ / "outside");
  fs::create_symlink(base_ / "outside/dropped.txt", base_ / "home/dangling");
  fs::create_symlink(base_ / "home/dangling", base_ / "home/chain");
  for (const char* name : {"dangling", "chain"}) {
    EXPECT_FALSE(call("fs|write_text_file", {{"path", home(name)}, {"contents", "x"}}).ok) << name;
    EXPECT_FALSE(call("fs|write_file", {{"path", home(name)}, {"contents", {1}}}).ok) << name;
  }
  EXPECT_FALSE(fs::exists(base_ / "outside/dropped.txt"));
  // A link to a place inside is followed, and the file is made at its target.
  fs::create_symlink(base_ / "home/real.txt", base_ / "home/alias");
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("alias")}, {"contents", "y"}}).ok);
  EXPECT_EQ(call("fs|read_text_file", {{"path", home("real.txt")}}).json, "\"y\"");
}

TEST_F(PluginsTest, DirectoriesPathsAndIdentity) {
  EXPECT_TRUE(call("fs|mkdir", {{"path", home("x/y")}, {"recursive", true}}).ok);
  EXPECT_FALSE(call("fs|mkdir", {{"path", home("p/q")}}).ok);  // parent missing, not recursive
  auto listing = json::parse(call("fs|read_dir", {{"path", home("x")}}).json);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0]["name"], "y");
  EXPECT_EQ(listing[0]["isDirectory"], true);
  EXPECT_EQ(call("path|resolve_directory", {{"directory", "temp"}}).json, json((base_ / "tmp").string()).dump());
  EXPECT_EQ(call("path|join", {{"paths", {"/a/b", "c", "../d.txt"}}}).json, "\"/a/b/d.txt\"");
  EXPECT_EQ(call("app|version", json::object()).json, "\"0.12.5\"");
  EXPECT_EQ(call("app|identifier", json::object()).json, "\"com.ORVEK.app\"");
  PluginContext ctx{*scope_, base_ / "tmp", {}};
  EXPECT_FALSE(call_plugin(ctx, "fs|remove", {{"path", home("x")}}));  // not offered
  EXPECT_FALSE(call_plugin(ctx, "shell|execute", json::object()));
  EXPECT_EQ(dialog_options({{"options", {{"multiple", true}}}}), json({{"multiple", true}}));
  EXPECT_EQ(dialog_options({{"multiple", true}}), json({{"multiple", true}}));
}

}  // namespace
}  // namespace orvek::shell
