// File, path and identity calls of the page, inside a scope.
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "crypto/base64.h"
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
  commands::Answer call(std::string_view name, const json& args,
                        std::optional<std::string_view> contents = std::nullopt) {
    PluginContext ctx{*scope_, base_ / "tmp", {{"home", base_ / "home"}}, max_file_bytes_, &writes_};
    auto a = call_plugin(ctx, name, args, contents);
    EXPECT_TRUE(a) << name;
    return a ? *a : commands::Answer::error("none");
  }
  std::string bytes_of(const char* rel) {
    std::ifstream in(base_ / "home" / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::uint64_t max_file_bytes_ = kMaxFileBytes;
  PendingWrites writes_;
  std::string home(const char* rel) { return (base_ / "home" / rel).string(); }
  orvek::testkit::ScratchDir base_{"orvek-plugins"};
  std::unique_ptr<FileScope> scope_;
};

TEST_F(PluginsTest, TextAndBytesRoundTrip) {
  EXPECT_EQ(call("fs|exists", {{"path", home("a.txt")}}).json, "false");
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("a.txt")}, {"contents", "نص\nline"}}).ok);
  EXPECT_EQ(call("fs|exists", {{"path", home("a.txt")}}).json, "true");
  EXPECT_EQ(call("fs|read_text_file", {{"path", home("a.txt")}}).json, json("نص\nline").dump());

  // Bytes travel as Base64 text, in the arguments or beside them.
  EXPECT_TRUE(call("fs|write_file", {{"path", home("b.bin")}, {"contents", "AP8KJQ=="}}).ok);
  EXPECT_EQ(bytes_of("b.bin"), std::string("\x00\xff\x0a\x25", 4));
  EXPECT_EQ(call("fs|read_file", {{"path", home("b.bin")}}).json, "\"AP8KJQ==\"");
  EXPECT_TRUE(call("fs|write_file", {{"path", home("c.bin")}}, "AAH/").ok);
  EXPECT_EQ(bytes_of("c.bin"), std::string("\x00\x01\xff", 3));
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("d.txt")}}, std::string_view("نص\0x", 7)).ok);
  EXPECT_EQ(bytes_of("d.txt"), std::string("نص\0x", 7));
  EXPECT_TRUE(call("fs|write_file", {{"path", home("empty.bin")}, {"contents", ""}}).ok);
  EXPECT_EQ(call("fs|read_file", {{"path", home("empty.bin")}}).json, "\"\"");
}

// A write larger than the slices Base64 is decoded in comes out whole, and
// reads back as the same text.
TEST_F(PluginsTest, LargeBytesRoundTripAcrossDecodeSlices) {
  std::string bytes(10'000'001, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string text = crypto::base64_encode(bytes);
  ASSERT_TRUE(text.ends_with('='));
  EXPECT_TRUE(call("fs|write_file", {{"path", home("big.bin")}}, text).ok);
  EXPECT_EQ(bytes_of("big.bin"), bytes);
  EXPECT_EQ(call("fs|read_file", {{"path", home("big.bin")}}).json, "\"" + text + "\"");
}

// A refused write leaves the file as it was: nothing is opened before the
// whole contents passed.
TEST_F(PluginsTest, RefusedWritesLeaveTheFileAlone) {
  std::string padded_mid_slice = crypto::base64_encode(std::string(3 << 20, 'a'));
  padded_mid_slice.replace(padded_mid_slice.size() - 4, 4, "YQ==");  // ends the first 4 MiB slice
  padded_mid_slice += "YWFh";
  ASSERT_EQ(padded_mid_slice.size(), std::size_t{4 << 20} + 4);
  max_file_bytes_ = std::uint64_t{4} << 20;
  struct Case {
    const char* name;
    json args;
    std::optional<std::string> contents;
    const char* error;
  };
  const Case cases[] = {
      {"fs|write_file", {{"contents", "not base64!"}}, {}, "invalid argument `contents`: not Base64 text"},
      {"fs|write_file", {{"contents", "AP8"}}, {}, "invalid argument `contents`: not Base64 text"},
      {"fs|write_file", {{"contents", "AP8=AP8="}}, {}, "invalid argument `contents`: not Base64 text"},
      {"fs|write_file", {{"contents", "AB=="}}, {}, "invalid argument `contents`: not Base64 text"},  // bits left
      {"fs|write_file", {{"contents", {0, 255}}}, {}, "invalid argument `contents`: not Base64 text"},
      {"fs|write_file", json::object(), padded_mid_slice, "invalid argument `contents`: not Base64 text"},
      {"fs|write_file", json::object(), crypto::base64_encode(std::string((4 << 20) + 1, 'x')),
       "invalid argument `contents`: 4194305 bytes; the limit is 4 MiB"},
      {"fs|write_text_file", json::object(), std::string((4 << 20) + 1, 'x'),
       "invalid argument `contents`: 4194305 bytes; the limit is 4 MiB"},
      {"fs|write_text_file", json::object(), std::string("caf\xe9"), "invalid argument `contents`: not UTF-8 text"},
      {"fs|write_file", json::object(), {}, "missing or invalid argument `contents`"},
  };
  std::ofstream(base_ / "home/kept.bin") << "before";
  for (const Case& c : cases) {
    json args = c.args;
    args["path"] = home("kept.bin");
    auto a = c.contents ? call(c.name, args, *c.contents) : call(c.name, args);
    EXPECT_FALSE(a.ok) << c.error;
    EXPECT_EQ(a.json, json(c.error).dump());
    EXPECT_EQ(bytes_of("kept.bin"), "before") << c.error;
  }
}

// Large contents travel in pieces: appended writes, and reads of pieces that
// hold whole characters and one state of the file.
TEST_F(PluginsTest, ContentsInPieces) {
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("p.txt")}}, "نص ").ok);
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("p.txt")}, {"append", true}}, "عربي").ok);
  EXPECT_TRUE(call("fs|write_file", {{"path", home("p.bin")}}, "AAE=").ok);
  EXPECT_TRUE(call("fs|write_file", {{"path", home("p.bin")}, {"append", true}}, "/w==").ok);
  EXPECT_EQ(bytes_of("p.txt"), "نص عربي");
  EXPECT_EQ(bytes_of("p.bin"), std::string("\x00\x01\xff", 3));
  // With `at`, an append goes only where the file ends (the bridge sends a few pieces at once).
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("at.txt")}}, "ab").ok);
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("at.txt")}, {"append", true}, {"at", 2u}}, "نص").ok);
  auto astray = call("fs|write_text_file", {{"path", home("at.txt")}, {"append", true}, {"at", 4u}}, "x");
  EXPECT_EQ(astray.json, json("failed to write at.txt: the file changed while it was written").dump());
  EXPECT_EQ(call("fs|write_file", {{"path", home("at.txt")}, {"append", true}, {"at", -1}}, "AAE=").json,
            json("invalid argument `at`").dump());
  EXPECT_EQ(bytes_of("at.txt"), "abنص");

  // "نص عربي" is 13 bytes of two-byte letters and a space: pieces of 4
  // bytes asked for side by side (in any order) join into it, each holding
  // the letters that start in it.
  auto piece = [&](const char* name, const char* rel, std::uint64_t offset, std::uint64_t length,
                   const std::optional<std::string>& stamp = std::nullopt) {
    json args = {{"path", home(rel)}, {"offset", offset}, {"length", length}};
    if (stamp) args["stamp"] = *stamp;
    return call(name, args);
  };
  auto first = json::parse(piece("fs|read_text_file", "p.txt", 0, 4).json);
  EXPECT_EQ(first["size"], 13);
  EXPECT_EQ(first["next"], 4);
  const std::string stamp = first["stamp"];
  std::vector<std::string> parts(4);
  for (std::uint64_t k : {3, 1, 2, 0}) {
    auto a = piece("fs|read_text_file", "p.txt", 4 * k, 4, stamp);
    ASSERT_TRUE(a.ok) << a.json;
    auto v = json::parse(a.json);
    EXPECT_EQ(v["next"], std::min<std::uint64_t>(4 * k + 4, 13));
    parts[k] = v["contents"];
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"نص", " عر", "بي", ""}));
  // Of "aنص", bytes [0, 4) end inside "ص": the piece takes it whole, the next leaves it.
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("cut.txt")}}, "aنص").ok);
  auto cut = json::parse(piece("fs|read_text_file", "cut.txt", 0, 4).json);
  EXPECT_EQ(cut["contents"], "aنص");
  EXPECT_EQ(cut["next"], 4);
  EXPECT_EQ(json::parse(piece("fs|read_text_file", "cut.txt", 4, 4).json)["contents"], "");
  EXPECT_EQ(json::parse(piece("fs|read_file", "p.bin", 1, 8).json)["contents"], "Af8=");
  // For the page, the piece's contents come apart from its JSON.
  std::optional<std::string> apart;
  PluginContext ctx{*scope_, base_ / "tmp", {{"home", base_ / "home"}}};
  auto split = call_plugin(ctx, "fs|read_text_file", {{"path", home("cut.txt")}, {"length", std::uint64_t{4}}},
                           std::nullopt, &apart);
  ASSERT_TRUE(split && split->ok) << (split ? split->json : "no answer");
  EXPECT_EQ(json::parse(split->json),
            json::parse(R"({"size":5,"next":4,"stamp":")" + cut["stamp"].get<std::string>() + R"("})"));
  EXPECT_EQ(apart, "aنص");

  // Another state of the file (rewritten since the first piece) is refused.
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("p.txt")}}, "نص عربي").ok);
  auto changed = piece("fs|read_text_file", "p.txt", 4, 4, stamp);
  EXPECT_FALSE(changed.ok);
  EXPECT_EQ(changed.json, json("failed to read p.txt: the file changed while it was read").dump());
  EXPECT_FALSE(piece("fs|read_text_file", "p.txt", 0, 3).ok);  // too short to hold a character

  // Appending past the bound is refused.
  max_file_bytes_ = 4;
  auto past = call("fs|write_file", {{"path", home("p.bin")}, {"append", true}}, "AAE=");
  EXPECT_EQ(past.json, json("invalid argument `contents`: 5 bytes; the limit is 4 bytes").dump());
  EXPECT_EQ(bytes_of("p.bin"), std::string("\x00\x01\xff", 3));
}

// A project file the page opens that is a FIFO or a link to /dev/zero is
// refused at once, and a write to it replaces nothing.
TEST_F(PluginsTest, AFileThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((base_ / "home/pipe.ORVEK.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", base_ / "home/zero.ORVEK.json");
  const std::pair<const char*, const char*> cases[] = {
      {"pipe.ORVEK.json", "forbidden: not a regular file: pipe.ORVEK.json"},
      {"zero.ORVEK.json", "forbidden: path is outside the allowed folders: zero.ORVEK.json"},
  };
  for (const auto& [name, refusal] : cases) {
    for (const char* call_name : {"fs|read_text_file", "fs|read_file", "fs|write_text_file"}) {
      SCOPED_TRACE(std::string(call_name) + " " + name);
      const auto started = std::chrono::steady_clock::now();
      auto a = call(call_name, {{"path", home(name)}}, std::string_view("{}"));
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
      EXPECT_EQ(a.json, json(refusal).dump());
    }
  }
  EXPECT_TRUE(fs::is_fifo(base_ / "home/pipe.ORVEK.json"));
  EXPECT_TRUE(fs::is_symlink(base_ / "home/zero.ORVEK.json"));
}

// A read is refused before anything is read when the file is larger than
// the bound at the moment it is opened.
TEST_F(PluginsTest, ReadsAreBounded) {
  { std::ofstream(base_ / "home/sparse.bin"); }
  fs::resize_file(base_ / "home/sparse.bin", kMaxFileBytes + 1);  // a hole, no disk
  for (const char* name : {"fs|read_file", "fs|read_text_file"}) {
    auto a = call(name, {{"path", home("sparse.bin")}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, json("failed to read sparse.bin: the file is 268435457 bytes; the limit is 256 MiB").dump());
  }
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
    EXPECT_FALSE(call("fs|write_file", {{"path", home(name)}, {"contents", "AQ=="}}).ok) << name;
  }
  EXPECT_FALSE(fs::exists(base_ / "outside/dropped.txt"));
  // A link to a place inside is followed, and the file is made at its target.
  fs::create_symlink(base_ / "home/real.txt", base_ / "home/alias");
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("alias")}, {"contents", "y"}}).ok);
  EXPECT_EQ(call("fs|read_text_file", {{"path", home("real.txt")}}).json, "\"y\"");
}

// The names in the home folder: a write leaves only its target behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A disk that fills up mid-write, as a file-size limit makes it (SIGXFSZ
// ignored, so the write fails with EFBIG): the export and the project that
// do not fit leave no file where there was none and the earlier file whole.
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(PluginsTest, AWriteThatDoesNotFitLeavesTheEarlierFile) {
  const std::string earlier(500'000, 'e');
  std::ofstream(base_ / "home/prev.masked.txt") << earlier;
  const std::string project = R"({"version": 2, "jobs": []})";
  std::ofstream(base_ / "home/project.ORVEK.json") << project;
  const std::string too_large = "failed to write {}: File too large";
  const auto refused = [&](const char* name) { return json(fmt::format(fmt::runtime(too_large), name)).dump(); };
  // What the bridge sends for a large write: pieces of one write of `size` bytes.
  const auto in_pieces = [&](const char* name, const char* rel, const std::vector<std::string>& pieces,
                             std::uint64_t size) {
    std::uint64_t at = 0;
    commands::Answer last = commands::Answer::value(json(nullptr));
    for (std::size_t k = 0; k < pieces.size() && last.ok; ++k) {
      json args = {{"path", home(rel)}, {"size", size}};
      if (k > 0) args.update({{"append", true}, {"at", at}});
      last = call(name, args, pieces[k]);
      at += std::string_view(name) == "fs|write_file" ? pieces[k].size() / 4 * 3 : pieces[k].size();
    }
    return last;
  };
  {
    FullDisk disk(1 << 20);
    // A text export in one piece, over an earlier one.
    EXPECT_EQ(call("fs|write_text_file", {{"path", home("prev.masked.txt")}}, std::string(2 << 20, 'n')).json,
              refused("prev.masked.txt"));
    // A DOCX export in pieces, where there was none: the second piece does not fit.
    const std::string piece = crypto::base64_encode(std::string(3 << 18, 'd'));
    EXPECT_EQ(in_pieces("fs|write_file", "a.masked.docx", {piece, piece, piece, piece}, 3 << 20).json,
              refused("a.masked.docx"));
    // A piece after the failed one finds no write to add to.
    auto after = call("fs|write_file",
                      {{"path", home("a.masked.docx")},
                       {"size", std::uint64_t{3} << 20},
                       {"append", true},
                       {"at", std::uint64_t{3} << 19}},
                      piece);
    EXPECT_EQ(after.json, json("failed to write a.masked.docx: the file changed while it was written").dump());
    // A project saved over an earlier one, in pieces of text.
    const std::string text(700 << 10, 'p');
    EXPECT_EQ(in_pieces("fs|write_text_file", "project.ORVEK.json", {text, text}, 1400 << 10).json,
              refused("project.ORVEK.json"));
    // An empty file fits: written whole.
    EXPECT_TRUE(call("fs|write_file", {{"path", home("empty.pdf")}}, "").ok);
  }
  EXPECT_EQ(bytes_of("prev.masked.txt"), earlier);
  EXPECT_EQ(bytes_of("project.ORVEK.json"), project);
  EXPECT_EQ(names_in(base_ / "home"), (std::vector<std::string>{"empty.pdf", "prev.masked.txt", "project.ORVEK.json"}));

  // With room, the same pieces replace the file when the last one arrives, not before.
  const std::string text(700 << 10, 'q');
  EXPECT_TRUE(
      call("fs|write_text_file", {{"path", home("project.ORVEK.json")}, {"size", std::uint64_t{1400} << 10}}, text).ok);
  EXPECT_EQ(bytes_of("project.ORVEK.json"), project);
  EXPECT_TRUE(call("fs|write_text_file",
                   {{"path", home("project.ORVEK.json")},
                    {"size", std::uint64_t{1400} << 10},
                    {"append", true},
                    {"at", std::uint64_t{700} << 10}},
                   text)
                  .ok);
  EXPECT_EQ(bytes_of("project.ORVEK.json"), text + text);
  // A write left unfinished is dropped by the next write of its file, which replaces it whole.
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("prev.masked.txt")}, {"size", std::uint64_t{10}}}, "half").ok);
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("prev.masked.txt")}}, "whole").ok);
  EXPECT_EQ(bytes_of("prev.masked.txt"), "whole");
  EXPECT_EQ(names_in(base_ / "home"), (std::vector<std::string>{"empty.pdf", "prev.masked.txt", "project.ORVEK.json"}));
  // The mode of the file replaced stays.
  fs::permissions(base_ / "home/prev.masked.txt", fs::perms(0600));
  EXPECT_TRUE(call("fs|write_text_file", {{"path", home("prev.masked.txt")}}, "again").ok);
  EXPECT_EQ(fs::status(base_ / "home/prev.masked.txt").permissions(), fs::perms(0600));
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
