// The "hash" strategy's key: read from the installation's key file, refused
// when the file is not exactly 32 bytes of a regular file, and the same
// replacement for one value across runs of one installation only.
#include "hash_key.h"
#include "masking/masking.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "../support/process.h"

using zorvin::Json;
using zorvin::SidecarConfig;
namespace mk = zorvin::masking;
namespace fs = std::filesystem;

namespace {

// A folder of this test's own, removed at the end.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "zorvin-hash-key-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path.string();
}

std::string key_bytes(char first) {
  std::string key;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(first + i));
  return key;
}

Json hash_of(const std::string& value, const std::string& key_file, bool preserve_length = false) {
  SidecarConfig config = SidecarConfig::defaults();
  config.masking.hash_key_file = key_file;
  auto r = mk::masking_apply(config, {{"text", value},
                                      {"entities", {{{"text", value}, {"label", "ID"}}}},
                                      {"strategy", "hash"},
                                      {"preserve_length", preserve_length}});
  if (!r) return Json{{"code", zorvin::code_word(r.error().code)}, {"message", r.error().message}};
  return (*r)["masked_text"];
}

}  // namespace

TEST(HashKey, AKeyedDigestNotTheBareOne) {
  Folder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = write_file(dir.path() / "hash.key", key_bytes(0));
  // HMAC-SHA-256 of "Ali" under the key 00 01 .. 1f; the bare SHA-256 of
  // "Ali" is 862ef392....
  EXPECT_EQ(hash_of("Ali", file), "83a9fbc64a23fec1ef4b649f076b193b748bfedcbc58991dc50a75662ed3b840");
  EXPECT_EQ(hash_of("Ali", file, true), "83a");
  // Another key file, another replacement; the process's own key differs
  // from both and stays the same within the process.
  const std::string other = write_file(dir.path() / "other.key", key_bytes(1));
  EXPECT_NE(hash_of("Ali", other), hash_of("Ali", file));
  EXPECT_EQ(hash_of("Ali", ""), hash_of("Ali", ""));
  EXPECT_NE(hash_of("Ali", ""), hash_of("Ali", file));
}

TEST(HashKey, KeyFilesThatAreRefused) {
  Folder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string good = write_file(dir.path() / "good.key", key_bytes('A'));
  fs::create_symlink(good, dir.path() / "link.key");
  fs::create_directory(dir.path() / "folder.key");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.key").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* says;
  };
  const Case cases[] = {
      {"31 bytes", write_file(dir.path() / "short.key", key_bytes('a').substr(1)), "exactly 32 bytes"},
      {"33 bytes", write_file(dir.path() / "long.key", key_bytes('a') + "x"), "exactly 32 bytes"},
      {"a symbolic link", (dir.path() / "link.key").string(), "symbolic link"},
      {"a folder", (dir.path() / "folder.key").string(), "regular file"},
      {"a FIFO", (dir.path() / "fifo.key").string(), "regular file"},
      {"a device", "/dev/zero", "regular file"},
      {"missing", (dir.path() / "none.key").string(), "cannot open"},
      {"a relative path", "hash.key", "absolute path"},
  };
  for (const Case& c : cases) {
    const Json r = hash_of("1098765439", c.path);
    ASSERT_TRUE(r.is_object()) << c.name;
    EXPECT_EQ(r["code"], "INTERNAL_ERROR") << c.name;
    const std::string message = r["message"];
    EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find(key_bytes('A')), std::string::npos) << c.name;
  }
}

TEST(HashKey, OneInstallationGivesOneReplacementAcrossRuns) {
  Folder dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string first = write_file(dir.path() / "first.key", key_bytes(7));
  const std::string second = write_file(dir.path() / "second.key", key_bytes(8));
  const Json payload = {
      {"text", "ID 1098765439"}, {"entities", {{{"text", "1098765439"}, {"label", "ID"}}}}, {"strategy", "hash"}};
  auto run = [&](const std::string& key_file, std::string* stderr_text = nullptr) {
    std::map<std::string, std::string> env;
    if (!key_file.empty()) env["ORVEK_MASKING__HASH_KEY_FILE"] = key_file;
    zorvin::testing::ZorvinProcess proc(env);
    const Json r = proc.call("masking_apply", payload);
    proc.close_stdin();
    EXPECT_EQ(proc.wait(), 0);
    if (stderr_text) *stderr_text = proc.stderr_text();
    return r["data"]["masked_text"];
  };
  std::string warned;
  const Json a = run(first, &warned);
  EXPECT_EQ(warned.find("HASH_KEY_FILE"), std::string::npos) << warned;
  EXPECT_EQ(run(first), a);
  EXPECT_NE(run(second), a);
  // Without a key file: a key of the process, with one warning on standard
  // error (standard output carries the answer only).
  const Json alone = run("", &warned);
  EXPECT_NE(alone, a);
  EXPECT_TRUE(alone.is_string());
  EXPECT_NE(warned.find("ORVEK_MASKING__HASH_KEY_FILE is not set"), std::string::npos) << warned;
}

TEST(HashKey, AFifoAtTheKeyPathFailsOneRequestAndServingGoesOn) {
  // Nobody writes the FIFO: opening it for reading in blocking mode would
  // wait for ever, and every request after it with it.
  Folder dir;
  ASSERT_FALSE(dir.path().empty());
  const fs::path fifo = dir.path() / "hash.key";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  zorvin::testing::ZorvinProcess proc({{"ORVEK_MASKING__HASH_KEY_FILE", fifo.string()}});
  const Json payload = {
      {"text", "ID 1098765439"}, {"entities", {{{"text", "1098765439"}, {"label", "ID"}}}}, {"strategy", "hash"}};
  Json r = proc.call("masking_apply", payload, std::chrono::seconds(10));
  ASSERT_TRUE(r.is_object()) << "no answer: the key file's open blocked";
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error"]["code"], "INTERNAL_ERROR");
  r = proc.call("masking_apply", {{"text", "ID 1098765439"}, {"entities", payload["entities"]}});
  EXPECT_EQ(r["data"]["masked_text"], "ID [ID-1]") << r.dump();
  EXPECT_EQ(proc.call("ping", Json::object())["data"]["message"], "pong");
}
