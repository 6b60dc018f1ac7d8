// The key files: created once with their folder's and their own modes, read
// back unchanged, one per key directory and per key, refused when damaged.
#include "crypto/key_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include "crypto/credential_store.h"
#include "crypto/demask_map.h"

namespace {

namespace fs = std::filesystem;
using namespace orvek::crypto;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class KeyStore : public ::testing::Test {
 protected:
  orvek::testkit::ScratchDir scratch_{"orvek-key-store-test"};
  const fs::path root_ = scratch_.path();
};

TEST_F(KeyStore, TheHashKeyIsMadeOncePrivateAndStable) {
  auto path = ensure_key_file(root_ / "data", kHashKey);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, root_ / "data" / "keys" / "hash_hmac_v1.key");
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(fs::file_size(*path), 32u);
  EXPECT_EQ(mode_of(*path), 0600u);
  EXPECT_EQ(mode_of(path->parent_path()), 0700u);
  const std::string first = orvek::testkit::read_file(*path);

  auto again = load_or_create_key_file(root_ / "data", kHashKey);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->created);
  EXPECT_EQ(std::string(again->key.begin(), again->key.end()), first);
  EXPECT_EQ(orvek::testkit::read_file(*path), first);  // never rewritten
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path->parent_path()), fs::directory_iterator()), 1);
}

TEST_F(KeyStore, KeysDifferPerDirectoryAndPerKey) {
  auto a = load_or_create_key_file(root_ / "a", kHashKey);
  auto b = load_or_create_key_file(root_ / "b", kHashKey);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->created);
  EXPECT_TRUE(b->created);
  EXPECT_NE(a->key, b->key);

  // The mapping key beside the hash key is a key of its own.
  MemoryCredentialStore store;
  store.set_failing(true);
  auto map_key = load_or_create_key(root_ / "a", store);
  ASSERT_TRUE(map_key) << map_key.error().message;
  EXPECT_NE(*map_key, a->key);
  EXPECT_TRUE(fs::exists(root_ / "a" / "keys" / "demask_map_aes_v1.key"));
}

TEST_F(KeyStore, ARelativeDirectoryGivesAnAbsolutePath) {
  const fs::path was = fs::current_path();
  fs::current_path(root_);
  auto path = ensure_key_file("rel", kHashKey);
  fs::current_path(was);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, root_ / "rel" / "keys" / "hash_hmac_v1.key");
}

TEST_F(KeyStore, DamagedOrUnreachableKeysAreRefusedByName) {
  struct Case {
    const char* what;
    std::string content;  // of the key file, written before the call
    std::string message;
  };
  const Case cases[] = {
      {"short", std::string(31, 'k'), "invalid hash key length"},
      {"long", std::string(33, 'k'), "invalid hash key length"},
      {"empty", std::string(), "invalid hash key length"},
  };
  for (const Case& c : cases) {
    const fs::path dir = root_ / c.what;
    orvek::testkit::write_file(key_file_path(dir, kHashKey), c.content);
    auto got = ensure_key_file(dir, kHashKey);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message, c.message) << c.what;
    EXPECT_EQ(orvek::testkit::read_file(key_file_path(dir, kHashKey)), c.content) << c.what;  // left as it was
  }

  // A file where the folder "keys" should be.
  orvek::testkit::write_file(root_ / "blocked" / "keys", "x");
  auto blocked = ensure_key_file(root_ / "blocked", kHashKey);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("failed to create key directory: ")) << blocked.error().message;

  // The mapping key keeps its own wording.
  orvek::testkit::write_file(key_file_path(root_ / "map", kDemaskMapKey), std::string(31, 'k'));
  MemoryCredentialStore store;
  store.set_failing(true);
  auto map_key = load_or_create_key(root_ / "map", store);
  ASSERT_FALSE(map_key);
  EXPECT_EQ(map_key.error().message, "invalid demask map key length");
}

}  // namespace
