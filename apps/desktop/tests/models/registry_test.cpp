// The model registry: seeding, strict reading, upgrade, atomic writes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <orvek/pins.h>
#include <nlohmann/json.hpp>

#include "models/registry.h"
#include "models/support.h"
#include "python/install.h"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Exercises load_registry, write_json_atomic and the small helpers around them, mostly on files in
// a scratch folder. A load seeds a missing registry from the application root, the data folder or
// the built-in text, reads it strictly, merges the built-in pins into it and writes the result
// back if that changed anything. The tests therefore look at both the returned entries and the
// bytes on disk, since a load can succeed although its write failed. The last tests feed the
// helpers from tables and touch no registry file.
class Registry : public test::ProvisionTest {
 protected:
  fs::path dir() const { return root() / "models"; }
  fs::path file() const { return dir() / "registry.json"; }
};

TEST_F(Registry, MissingFileIsSeededWithTheBuiltInTextAndNeedsNoUpgrade) {
  test::LogCapture log;
  auto entries = load_registry(dir());
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  // The seed is the built-in text byte for byte. It already agrees with the pins, so no upgrade
  // follows that would write it out anew.
  EXPECT_EQ(read_file(file()), builtin_registry_text());
  EXPECT_FALSE(log.contains("upgraded models registry"));
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "gliner");
  EXPECT_EQ((*entries)[0].path, "models/gliner");
  EXPECT_EQ((*entries)[0].hf_id, "Orvek/orvek-gliner-saudi-pii-v2-onnx");
  EXPECT_EQ((*entries)[0].size_bytes, pins::kGlinerModelSize);
  EXPECT_EQ((*entries)[1].name, "slm");
  EXPECT_EQ((*entries)[1].hf_file, "Qwen2.5-3B-Instruct-Q4_K_M.gguf");
  // Unknown digests are left out of the pins rather than written empty.
  EXPECT_EQ((*entries)[0].sha256.has_value(), !pins::find_model_pin("gliner")->sha256.empty());
}

TEST_F(Registry, SeedsFromTheApplicationRootFirstThenTheDataFolder) {
  // The seeds differ in name and path, so the first entry's name tells which of the two was taken.
  const std::string app_seed = R"({"models":[{"name":"app","version":"1","type":"ner","path":"models/a"}]})";
  const std::string data_seed = R"({"models":[{"name":"data","version":"1","type":"ner","path":"models/d"}]})";
  write_file(python::models_data_dir() / "registry.json", data_seed);
  write_file(app() / "data" / "models" / "registry.json", app_seed);
  auto entries = load_registry(dir());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ((*entries)[0].name, "app");

  // The first load wrote the registry itself. Unless that file goes too, the next load reads it
  // and never looks for a seed.
  fs::remove(file());
  fs::remove(app() / "data" / "models" / "registry.json");
  entries = load_registry(dir());
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ((*entries)[0].name, "data");
  // The pins are appended to a seed that lacks them.
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[1].name, "gliner");
  EXPECT_EQ((*entries)[2].name, "slm");
}

TEST_F(Registry, UpgradeInPlaceKeepsIdentityAndRewritesWithAllKeys) {
  // "GLiNER" must match the pin "gliner" despite its case. Its size of 5 gives way to the pinned
  // size, and "extra" is a key the registry does not know. "mine" matches no pin.
  write_file(file(), R"({"models":[
    {"name":"GLiNER","version":"old-v1","type":"ner","path":"models/custom","size_bytes":5,"extra":true},
    {"name":"mine","version":"1","type":"x","path":"models/mine","hf_id":"  keep  "}
  ]})");
  test::LogCapture log;
  auto entries = load_registry(dir());
  ASSERT_TRUE(entries.has_value()) << entries.error().message();
  ASSERT_EQ(entries->size(), 3u);  // GLiNER upgraded, mine untouched, slm appended
  const auto& g = (*entries)[0];
  EXPECT_EQ(g.name, "GLiNER");
  EXPECT_EQ(g.version, "old-v1");
  EXPECT_EQ(g.path, "models/custom");
  // The pin wins for size and hub id, while name, version and path stay as the file had them.
  EXPECT_EQ(g.size_bytes, pins::kGlinerModelSize);
  EXPECT_EQ(g.hf_id, "Orvek/orvek-gliner-saudi-pii-v2-onnx");
  // An entry without a pin is passed through as it is, blanks included.
  EXPECT_EQ((*entries)[1].hf_id, "  keep  ");
  EXPECT_EQ((*entries)[2].name, "slm");
  EXPECT_EQ(log.count("upgraded models registry from builtin pins"), 1u);

  const std::string text = read_file(file());
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  // ordered_json keeps the keys in the order of the text. The plain json type sorts them, and the
  // order check below would then say nothing about the file.
  const auto json = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  // Entry 1 is "mine", which sets only hf_id of the optional keys; the others must still be
  // written, as null.
  for (const auto& [k, v] : json["models"][1].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "version", "type", "path", "hf_id", "hf_file", "sha256", "size_bytes"}));
  EXPECT_TRUE(json["models"][1]["sha256"].is_null());
  // These 16 characters fix the layout: a line break after each bracket and an indent of two
  // spaces.
  EXPECT_EQ(text.substr(0, 16), "{\n  \"models\": [\n");

  // A second load finds nothing to change and leaves the file alone.
  test::LogCapture again;
  ASSERT_TRUE(load_registry(dir()).has_value());
  EXPECT_EQ(read_file(file()), text);
  EXPECT_FALSE(again.contains("upgraded"));
}

TEST_F(Registry, BadFilesFailWithTheirContextAndAreNotRepaired) {
  struct Case {
    const char* text;
    const char* inner;  // part of the root cause
  };
  // Covers broken syntax, a repeated key, a missing key, wrong types, a negative size and wrong
  // containers. A plain nlohmann parse accepts a repeated key without complaint, so that refusal
  // needs a check of its own.
  const Case cases[] = {
      {"{not json", "parse error"},
      {R"({"models":[{"name":"a","name":"b","version":"1","type":"t","path":"p"}]})", "duplicate field `name`"},
      {R"({"models":[{"name":"a","type":"t","path":"p"}]})", "missing field `version`"},
      {R"({"models":[{"name":"a","version":1,"type":"t","path":"p"}]})", "`version`"},
      {R"({"models":[{"name":"a","version":"1","type":"t","path":"p","size_bytes":-1}]})", "`size_bytes`"},
      {R"({"models":[{"name":"a","version":"1","type":"t","path":"p","hf_id":7}]})", "`hf_id`"},
      {R"({"models":{}})", "`models`"},
      {R"([])", "registry"},
  };
  for (const auto& c : cases) {
    write_file(file(), c.text);
    auto r = load_registry(dir());
    ASSERT_FALSE(r.has_value()) << c.text;
    // The outer message is the same for each case; what went wrong is found only in the root
    // cause.
    EXPECT_EQ(r.error().message(), "parse registry.json") << c.text;
    EXPECT_NE(r.error().root_cause().find(c.inner), std::string::npos) << c.text << " -> " << r.error().root_cause();
    // A refused file keeps its bytes, so the user's text is still there to be corrected by hand.
    EXPECT_EQ(read_file(file()), c.text);
  }
  // Null optional values are absent, not wrong.
  write_file(file(), R"({"models":[{"name":"a","version":"1","type":"t","path":"p","hf_id":null,"size_bytes":null}]})");
  EXPECT_TRUE(load_registry(dir()).has_value());
}

TEST_F(Registry, UnreadableOrUncreatableStatesFail) {
  // A plain file where a parent folder is needed makes creating the folder fail, whatever rights
  // the user has.
  write_file(root() / "blocker", "x");
  auto r = load_registry(root() / "blocker" / "models");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("(os error"), std::string::npos) << r.error().message();

  fs::create_directories(dir());
  // The byte 0xFF cannot occur in UTF-8. The error names the read step, so the text is refused
  // before it is parsed as JSON.
  write_file(file(), "{\"models\":[]}\xff");
  r = load_registry(dir());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "read " + file().string());
}

TEST_F(Registry, UpgradeThatCannotBeWrittenIsLoggedAndStillReturned) {
  write_file(file(), R"({"models":[]})");
  // A directory at the temporary name makes every write fail, even for root.
  fs::create_directories(dir() / "registry.json.tmp");
  // Logged under the module's own target, as the process logging registers it.
  test::LogCapture log("%n: %v", spdlog::level::trace, {"orvek_lib::models::download"});
  auto entries = load_registry(dir());
  ASSERT_TRUE(entries.has_value());
  // Both entries come from the pins, as the file on disk has none.
  EXPECT_EQ(entries->size(), 2u);
  EXPECT_TRUE(
      log.contains("orvek_lib::models::download: failed to persist upgraded models registry; using in-memory pins for "
                   "this session"));
  EXPECT_TRUE(log.contains("create temp for " + file().string()));
  // The pattern already prints the logger's name before the colon; a bracketed name would mean
  // that the message text repeats it.
  EXPECT_FALSE(log.contains("[orvek_lib::models::download]"));
  // The old file is untouched by the failed write, so a later load can try the upgrade again.
  EXPECT_EQ(read_file(file()), R"({"models":[]})");
}

TEST_F(Registry, AtomicWriteReplacesALinkAtTheTemporaryNameInsteadOfFollowingIt) {
  const fs::path target = root() / "sub" / "gliner_manifest.json";
  const fs::path victim = root() / "victim.txt";
  write_file(victim, "keep");
  fs::create_directories(target.parent_path());
  // Opening the temporary name for writing in the plain way would go through this link and
  // overwrite victim.txt.
  fs::create_symlink(victim, root() / "sub" / "gliner_manifest.json.tmp");
  ASSERT_TRUE(write_json_atomic(target, "{}").has_value());
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::exists(root() / "sub" / "gliner_manifest.json.tmp"));

  // Parents are created; a missing folder is no failure.
  ASSERT_TRUE(write_json_atomic(root() / "a" / "b" / "registry.json", "[]").has_value());
  EXPECT_EQ(read_file(root() / "a" / "b" / "registry.json"), "[]");
}

// Writers of one file share its temporary name: at once (here threads, each
// with its own descriptors, as separate processes have) they take turns, and
// every write succeeds.
TEST_F(Registry, WritersAtOnceAllSucceed) {
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      // Four writers with 40 rounds each make 160 writes to one target, all by way of the same
      // temporary name.
      for (int i = 0; i < 40; ++i)
        if (!write_json_atomic(file(), fmt::format(R"({{"writer":{}}})", w))) ++failures;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Which writer comes last is left to chance, so only the part common to all texts is compared.
  EXPECT_TRUE(read_file(file()).starts_with(R"({"writer":)"));
  EXPECT_FALSE(fs::exists(dir() / "registry.json.tmp"));
}

TEST(RegistryNormalisers, ShaNormAndPreferOptStr) {
  using O = std::optional<std::string>;
  EXPECT_EQ(sha_norm(std::nullopt), std::nullopt);
  // A digest of nothing but white space counts as no digest, just like an absent one.
  EXPECT_EQ(sha_norm(O("  \t")), std::nullopt);
  EXPECT_EQ(sha_norm(O(" AbC\n")), O("abc"));

  struct Case {
    O target, pin;
    bool replaced;
    O after;
  };
  // A blank pin changes nothing, so "x" stays. The pin " p " is trimmed before it is stored as
  // "p". The target " p " equals the pin "p" once trimmed, so it keeps its blanks and the result
  // is false.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, std::nullopt},
      {O("x"), O("   "), false, O("x")},
      {std::nullopt, O(" p "), true, O("p")},
      {O(""), O("p"), true, O("p")},
      {O(" p "), O("p"), false, O(" p ")},
      {O("q"), O("p"), true, O("p")},
  };
  for (const auto& c : cases) {
    // prefer_opt_str changes its first argument in place, so it gets a copy of the constant case.
    O t = c.target;
    EXPECT_EQ(prefer_opt_str(t, c.pin), c.replaced);
    EXPECT_EQ(t, c.after);
  }
}

TEST(RegistryPaths, EntryDirectoryStaysInsideTheModelsFolder) {
  const fs::path m = "/m";
  struct Case {
    const char* path;
    const char* expected;  // nullptr: refused
  };
  // Leading "models/" parts and slashes are stripped first, even when repeated:
  // "models/models//slm" gives "slm". A ".." that stays inside is kept unresolved, as in "a/../b".
  // "models/../../etc" leaves "../../etc", which climbs out and is refused.
  const Case cases[] = {
      {"models/gliner", "/m/gliner"}, {"models/models//slm", "/m/slm"}, {"/abs/x", "/m/abs/x"},
      {"models/a/../b", "/m/a/../b"}, {"models/../../etc", nullptr},    {"..", nullptr},
  };
  for (const auto& c : cases) {
    auto r = entry_directory(m, c.path);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.path;
      EXPECT_EQ(*r, fs::path(c.expected)) << c.path;
    } else {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error().message(), std::string("registry path escapes the models directory: ") + c.path);
    }
  }
}

TEST(RegistryFind, FirstNameIgnoringAsciiCase) {
  std::vector<RegistryEntry> e(3);
  e[0].name = "x";
  e[1].name = "GLINER";
  e[1].path = "a";
  e[2].name = "gliner";
  e[2].path = "b";
  ASSERT_NE(find_entry(e, "gliner"), nullptr);
  // "GLINER" at index 1 comes before the exact spelling at index 2, so order decides and the path
  // is "a".
  EXPECT_EQ(find_entry(e, "gliner")->path, "a");
  EXPECT_EQ(find_entry(e, "slm"), nullptr);
}

}  // namespace
}  // namespace orvek::models
