/*
 * Exercises the sealing of original texts in a list of JSON entries with AES-GCM, and the key it
 * depends on. protect_mapping replaces a non-empty original with a ciphertext and a nonce, and
 * unprotect_mapping puts the text back or fails the whole list. The key comes from the credential
 * store if that holds a usable one, then from a file under the given directory, and is otherwise
 * made anew. Sealing and opening must therefore see the same key source, so the fixture gives each
 * test its own directory and store.
 */
#include "crypto/demask_map.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include "crypto/base64.h"

namespace {

namespace fs = std::filesystem;
using namespace orvek::crypto;

class DemaskMap : public ::testing::Test {
 protected:
  fs::path key_path() const { return dir_ / "keys" / "demask_map_aes_v1.key"; }
  void write_key_file(std::string_view bytes) { orvek::testkit::write_file(key_path(), bytes); }
  std::string read_key_file() const { return orvek::testkit::read_file(key_path()); }

  // dir_ is initialized from scratch_, so scratch_ must stay declared first.
  orvek::testkit::ScratchDir scratch_{"orvek-crypto-test"};
  const fs::path dir_ = scratch_.path();
  MemoryCredentialStore store_;
};

Json entry(std::string original) {
  return {{"label", "PERSON"}, {"original", std::move(original)}, {"replacement", "[PERSON_1]"}, {"page", 1}};
}

TEST_F(DemaskMap, ProtectsAndRestoresAnOriginal) {
  std::vector<Json> map = {entry("Salem"), entry("سالم بن علي")};
  auto sealed = protect_mapping(map, dir_, store_);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
  ASSERT_EQ(sealed->size(), 2u);
  const Json& e = (*sealed)[0];
  EXPECT_EQ(e["original"], "");
  EXPECT_EQ(e["enc"], "aes-gcm-v1");
  EXPECT_EQ(e["label"], "PERSON");
  EXPECT_EQ(e["page"], 1);
  // 12 bytes give 12 / 3 * 4 = 16 Base64 characters, with no padding.
  ASSERT_EQ(e["nonce"].get<std::string>().size(), 16u);
  EXPECT_EQ(base64_decode(e["nonce"].get<std::string>())->size(), 12u);
  // The ciphertext is as long as "Salem", 5 bytes, plus the 16-byte GCM tag.
  EXPECT_EQ(base64_decode(e["original_enc"].get<std::string>())->size(), 5u + 16u);
  EXPECT_EQ(e.dump().find("Salem"), std::string::npos);
  // AES-GCM loses its protection when a nonce is used twice under one key, so each entry needs its
  // own.
  EXPECT_NE((*sealed)[0]["nonce"], (*sealed)[1]["nonce"]);

  auto opened = unprotect_mapping(*sealed, dir_, store_);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ(*opened, map);
  EXPECT_EQ((*opened)[0].dump(), R"({"label":"PERSON","original":"Salem","page":1,"replacement":"[PERSON_1]"})");
}

TEST_F(DemaskMap, LeavesWhatItMustNotEncrypt) {
  Json missing = {{"label", "X"}, {"replacement", "[X]"}};
  Json number = {{"original", 42}};
  // An empty or absent original, a non-text one and list items that are no objects come back
  // untouched, without an enc mark.
  std::vector<Json> map = {entry(""), missing, number, "plain text", 7, nullptr};
  auto sealed = protect_mapping(map, dir_, store_);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(*sealed, map);

  // Blanks are encrypted like any text: originals are not trimmed here.
  auto blanks = protect_mapping({entry("  ")}, dir_, store_);
  ASSERT_TRUE(blanks.has_value());
  EXPECT_EQ((*blanks)[0]["enc"], "aes-gcm-v1");
  EXPECT_EQ((*unprotect_mapping(*blanks, dir_, store_))[0]["original"], "  ");
}

TEST_F(DemaskMap, ProtectingTwiceKeepsTheFirstCiphertext) {
  auto once = protect_mapping({entry("Salem")}, dir_, store_);
  ASSERT_TRUE(once.has_value());
  std::vector<Json> refilled = *once;
  // The entry now has both plain text and ciphertext. Protecting must blank the text and keep the
  // old ciphertext; encrypting anew would draw another nonce and break the comparison below.
  refilled[0]["original"] = "Salem";  // filled in again by the page
  auto twice = protect_mapping(refilled, dir_, store_);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(*twice, *once);
}

TEST_F(DemaskMap, UnprotectingPlainEntriesNeverTouchesTheKeyStore) {
  // The second entry has an enc mark other than "aes-gcm-v1", so it counts as plain even though
  // its original_enc is no valid ciphertext.
  std::vector<Json> map = {entry("Salem"), {{"enc", "other"}, {"original_enc", "x"}}, "s"};
  auto out = unprotect_mapping(map, dir_, store_);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, map);
  EXPECT_FALSE(fs::exists(dir_ / "keys"));
  EXPECT_EQ(store_.writes(), 0u);
}

TEST_F(DemaskMap, BadEntriesFailTheWholeRequest) {
  auto sealed = protect_mapping({entry("Salem")}, dir_, store_);
  ASSERT_TRUE(sealed.has_value());
  const Json good = (*sealed)[0];
  auto with = [&](auto change) {
    Json e = good;
    change(e);
    return e;
  };
  std::string tampered = good["original_enc"];
  // Picks another letter of the Base64 alphabet, so the text still decodes and only the tag check
  // can fail.
  tampered[0] = tampered[0] == 'A' ? 'B' : 'A';
  // The rows cover the stages an entry passes: fields present, Base64 readable, nonce 12 bytes
  // long, then decryption. Twelve bytes of "n" pass the length check and fail on the tag, whereas
  // eight stop before it. Fifteen bytes of ciphertext cannot even hold the 16-byte tag.
  struct Case {
    Json bad;
    const char* message;
  } cases[] = {
      {with([](Json& e) { e.erase("original_enc"); }), "missing original_enc on encrypted entry"},
      {with([](Json& e) { e["original_enc"] = 5; }), "missing original_enc on encrypted entry"},
      {with([](Json& e) { e.erase("nonce"); }), "missing nonce on encrypted entry"},
      {with([](Json& e) { e["original_enc"] = "not base64!"; }), "invalid demask ciphertext encoding"},
      {with([](Json& e) { e["nonce"] = "AAAA="; }), "invalid demask nonce encoding"},
      {with([](Json& e) { e["nonce"] = base64_encode(std::string(8, 'n')); }), "invalid demask nonce length"},
      {with([&](Json& e) { e["original_enc"] = tampered; }), "AES-GCM decrypt failed"},
      {with([](Json& e) { e["nonce"] = base64_encode(std::string(12, 'n')); }), "AES-GCM decrypt failed"},
      {with([](Json& e) { e["original_enc"] = base64_encode(std::string(15, 'c')); }), "AES-GCM decrypt failed"},
  };
  for (const auto& c : cases) {
    // A good entry before the bad one: nothing of the list comes back.
    auto out = unprotect_mapping({good, c.bad}, dir_, store_);
    ASSERT_FALSE(out.has_value()) << c.message;
    EXPECT_EQ(out.error().message, c.message);
  }
  // Padding around the Base64 texts is trimmed before decoding.
  Json spaced = with([](Json& e) { e["nonce"] = " " + e["nonce"].get<std::string>() + "\n"; });
  EXPECT_TRUE(unprotect_mapping({spaced}, dir_, store_).has_value());
}

TEST_F(DemaskMap, SpellingsAreSealedLikeTheOriginal) {
  Json spelled = entry("محمد\nبن سعود");
  spelled["spellings"] = {"محمد بن سعود", "محمد بن\u200bسعود"};
  spelled["places"] = {0, 1, 2, 1};
  auto sealed = protect_mapping({spelled}, dir_, store_);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
  const Json& e = (*sealed)[0];
  EXPECT_EQ(e["spellings"], Json({"", ""}));
  EXPECT_EQ(e["places"], spelled["places"]);
  // Both ciphertexts are made with one key, so they must not share a nonce.
  EXPECT_NE(e["spellings_nonce"], e["nonce"]);
  EXPECT_EQ(e.dump().find("سعود"), std::string::npos) << e.dump();
  auto opened = unprotect_mapping(*sealed, dir_, store_);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_EQ((*opened)[0], spelled);

  // Protecting again keeps the sealed spellings, even when the page filled
  // them in again; spellings beside an empty original are sealed alone.
  Json refilled = e;
  refilled["spellings"] = spelled["spellings"];
  auto twice = protect_mapping({refilled}, dir_, store_);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ((*twice)[0], e);
  Json bare = spelled;
  bare["original"] = "";
  auto alone = protect_mapping({bare}, dir_, store_);
  ASSERT_TRUE(alone.has_value());
  EXPECT_FALSE((*alone)[0].contains("original_enc"));
  EXPECT_EQ((*unprotect_mapping(*alone, dir_, store_))[0], bare);

  // Spellings that are no list of texts are left as they are.
  for (Json odd : {Json("text"), Json({"a", 5}), Json({"", ""})}) {
    Json o = entry("Salem");
    // The last value is a list of texts, but both are blank, which leaves nothing to hide.
    o["spellings"] = odd;
    auto out = protect_mapping({o}, dir_, store_);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ((*out)[0]["spellings"], odd);
    EXPECT_FALSE((*out)[0].contains("spellings_enc"));
  }

  // A missing nonce, a ciphertext of another nonce, or a sealed text that
  // is not a list of texts fails the list.
  const Json object = (*protect_mapping({entry(R"({"a":1})")}, dir_, store_))[0];
  auto with = [&](auto change) {
    Json bad = e;
    change(bad);
    return bad;
  };
  struct Case {
    Json bad;
    const char* message;
  } cases[] = {
      {with([](Json& b) { b.erase("spellings_nonce"); }), "missing nonce on encrypted entry"},
      {with([](Json& b) { b["spellings_enc"] = b["original_enc"]; }), "AES-GCM decrypt failed"},
      {with([&](Json& b) {
         // The ciphertext and nonce move together, so decryption succeeds and yields {"a":1}. That
         // is JSON but no list, which brings the entry to the last check.
         b["spellings_enc"] = object["original_enc"];
         b["spellings_nonce"] = object["nonce"];
       }),
       "demask spellings are not a list of texts"},
  };
  for (const auto& c : cases) {
    auto out = unprotect_mapping({c.bad}, dir_, store_);
    ASSERT_FALSE(out.has_value()) << c.message;
    EXPECT_EQ(out.error().message, c.message);
  }
}

TEST_F(DemaskMap, PlaintextThatIsNotUtf8IsRefused) {
  // Sealing takes the bytes as they come; the test for UTF-8 comes on opening, once the text has
  // been decrypted.
  auto sealed = protect_mapping({entry("\xff\xfe")}, dir_, store_);
  ASSERT_TRUE(sealed.has_value());
  auto out = unprotect_mapping(*sealed, dir_, store_);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "demask original is not UTF-8");
}

TEST_F(DemaskMap, FirstUseCreatesAPrivateKeyFileAndTheStoreEntry) {
  auto sealed = protect_mapping({}, dir_, store_);  // an empty list still makes the key
  ASSERT_TRUE(sealed.has_value());
  EXPECT_TRUE(sealed->empty());
  struct stat st {};
  ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
  // Other users must not read the key: only the owner may open the file, and only the owner may
  // enter its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // 32 raw bytes, the size of an AES-256 key; the store holds the same bytes as Base64 text.
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto stored = store_.lookup(kCredentialService, kCredentialAccount);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(base64_decode(*stored), read_key_file());
  // No temporary file is left beside the key.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_path().parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(DemaskMap, TheStoredKeyWinsAndTheFileIsNeverRewritten) {
  // The file key is all "F" and the stored key all "S", so a result shows which was used.
  write_key_file(std::string(32, 'F'));
  store_.store(kCredentialService, kCredentialAccount, base64_encode(std::string(32, 'S')));
  auto sealed = protect_mapping({entry("Salem")}, dir_, store_);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(read_key_file(), std::string(32, 'F'));

  MemoryCredentialStore broken;
  // With the store failing, the key comes from the file. That it cannot open the list proves the
  // sealing used the stored key.
  broken.set_failing(true);
  auto by_file = unprotect_mapping(*sealed, dir_, broken);
  ASSERT_FALSE(by_file.has_value());
  EXPECT_EQ(by_file.error().message, "AES-GCM decrypt failed");

  // A stored text that is not a 32-byte key is passed over for the file.
  for (std::string junk : {std::string("???"), base64_encode(std::string(31, 'S'))}) {
    MemoryCredentialStore odd;
    odd.store(kCredentialService, kCredentialAccount, junk);
    auto key = load_or_create_key(dir_, odd);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->front(), 'F');
    EXPECT_EQ(odd.writes(), 1u);  // only ours: the file is not copied into the store
  }
  auto trimmed = store_.lookup(kCredentialService, kCredentialAccount);
  MemoryCredentialStore padded;
  padded.store(kCredentialService, kCredentialAccount, "  " + *trimmed + "\n");
  // The "S" shows that blanks around the stored text are trimmed; otherwise the file's "F" would
  // be returned.
  EXPECT_EQ(load_or_create_key(dir_, padded)->front(), 'S');
}

TEST_F(DemaskMap, KeyFileOfTheWrongLengthIsAnErrorAndStays) {
  // An empty file counts as a damaged key, not as a missing one.
  for (size_t n : {0u, 31u, 33u}) {
    write_key_file(std::string(n, 'k'));
    auto out = protect_mapping({entry("Salem")}, dir_, store_);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, "invalid demask map key length");
    // Writing a new key over the file would lose the chance to repair it, so the file must keep
    // its size.
    EXPECT_EQ(read_key_file().size(), n);
  }
}

TEST_F(DemaskMap, DataUnderAnotherKeyDoesNotDecrypt) {
  auto sealed = protect_mapping({entry("Salem")}, dir_, store_);
  ASSERT_TRUE(sealed.has_value());
  // Both sources have to go: a key left in either the file or the store would still open the list.
  fs::remove(key_path());
  MemoryCredentialStore fresh;
  auto out = unprotect_mapping(*sealed, dir_, fresh);  // makes a new key
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "AES-GCM decrypt failed");
}

TEST_F(DemaskMap, KeyFolderThatCannotBeMadeIsReported) {
  std::ofstream(dir_ / "file") << "x";
  auto out = protect_mapping({entry("Salem")}, dir_ / "file", store_);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message.rfind("failed to create key directory: ", 0), 0u) << out.error().message;
}

TEST_F(DemaskMap, CallersRacingForTheFirstKeyShareOne) {
  MemoryCredentialStore none;
  // With the store failing, the key file is the only thing the callers can agree through.
  none.set_failing(true);
  // Sized before the threads start, so that each writes its own element and none moves.
  std::vector<MapKey> keys(8);
  std::vector<std::thread> threads;
  for (auto& k : keys) threads.emplace_back([&] { k = *load_or_create_key(dir_, none); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<MapKey>(keys.begin(), keys.end()).size(), 1u);
  EXPECT_EQ(read_key_file(), std::string(keys[0].begin(), keys[0].end()));
}

// Uses the calls without a directory and a store, outside the fixture. Nothing run earlier in the
// process may have set the runtime paths.
TEST(DemaskMapDefaultDirectory, WithoutRuntimePathsThereIsNoKey) {
  auto dir = default_key_directory();
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message, "demask map key unavailable");
  auto out = protect_mapping({entry("Salem")});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "demask map key unavailable");
  std::vector<Json> plain = {entry("Salem")};
  EXPECT_EQ(unprotect_mapping(plain), plain);
}

}  // namespace
