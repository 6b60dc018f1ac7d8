// The pinned file manifests: built-in texts, seeding, staleness, replacement.
#include <gtest/gtest.h>

#include <orvek/pins.h>
#include <nlohmann/json.hpp>

#include "manifests.h"
#include "models/support.h"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class Manifests : public test::ProvisionTest {
 protected:
  fs::path dir() const { return root() / "models"; }
  static std::vector<GlinerFileEntry> pinned() { return parse_gliner_manifest(builtin_gliner_manifest_text())->files; }
  static std::string text_of(const std::vector<GlinerFileEntry>& files) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& f : files) {
      nlohmann::ordered_json o{{"name", f.name}, {"url", f.url}, {"sha256", f.sha256}};
      if (f.size_bytes) o["size_bytes"] = *f.size_bytes;
      arr.push_back(o);
    }
    return nlohmann::ordered_json{{"version", 1}, {"files", arr}}.dump();
  }
};

TEST_F(Manifests, BuiltInTextsFollowThePinsAndTheConfiguredBases) {
  auto s = provision_settings();
  s.model_mirror_base = "https://mirror.test";
  s.ocr_hub_base = "https://ocr.test";
  set_provision_settings(s);
  const std::string gl = builtin_gliner_manifest_text();
  EXPECT_EQ(gl.substr(0, 43), "{\n  \"version\": 1,\n  \"files\": [\n    {\n      ");
  auto g = parse_gliner_manifest(gl);
  ASSERT_TRUE(g.has_value());
  ASSERT_EQ(g->files.size(), std::size(pins::kGlinerFilePins));
  EXPECT_EQ(g->files[0].name, "model.onnx");
  EXPECT_EQ(g->files[0].url, "https://mirror.test/gliner/saudi-pii-v2/model.onnx");
  EXPECT_EQ(g->files[0].size_bytes, pins::kGlinerModelSize);
  EXPECT_EQ(g->files[0].sha256, pins::find_model_pin("gliner")->sha256);
  EXPECT_FALSE(g->files[1].size_bytes.has_value());
  EXPECT_EQ(gl.find("\"size_bytes\"", gl.find("tokenizer.json")), std::string::npos);

  auto o = parse_ocr_manifest(builtin_ocr_manifest_text());
  ASSERT_TRUE(o.has_value());
  ASSERT_EQ(o->files.size(), 4u);
  EXPECT_EQ(
      o->files[1].url,
      "https://ocr.test/models/RapidAI/RapidOCR/resolve/v3.9.2/onnx/PP-OCRv5/rec/arabic_PP-OCRv5_rec_mobile.onnx");
  EXPECT_EQ(o->files[3].name, "ppocrv5_arabic_dict.txt");
}

TEST_F(Manifests, StalenessRules) {
  const auto pin = pinned();
  auto with = [&](auto edit) {
    auto s = pin;
    edit(s);
    return s;
  };
  struct Case {
    const char* name;
    std::vector<GlinerFileEntry> stored;
    bool stale;
  };
  const Case cases[] = {
      {"identical", pin, false},
      {"digest in upper case", with([](auto& s) { s[1].sha256 = "ABCDEF"; }), true},
      {"url with a trailing blank", with([](auto& s) { s[0].url += " "; }), false},
      {"url elsewhere", with([](auto& s) { s[0].url = "https://elsewhere/model.onnx"; }), true},
      {"extra eighth file", with([](auto& s) {
         s.push_back({"extra.bin", "https://x/extra.bin", "", {}});
       }),
       false},
      {"model without size", with([](auto& s) { s[0].size_bytes.reset(); }), true},
      {"model with another size", with([](auto& s) { s[0].size_bytes = 1; }), true},
      {"size on a file the pin leaves unsized", with([](auto& s) { s[2].size_bytes = 9; }), false},
      {"name differs in case", with([](auto& s) { s[1].name = "Tokenizer.json"; }), true},
      {"files in another order", with([](auto& s) { std::swap(s[0], s[6]); }), false},
      {"empty stored list", {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(gliner_manifest_stale(c.stored, pin), c.stale) << c.name;
  EXPECT_FALSE(gliner_manifest_stale({}, {}));

  // Case of a digest is ignored when the pin carries one.
  std::vector<GlinerFileEntry> p{{"a", "u", "abcdef", {}}};
  std::vector<GlinerFileEntry> s{{"a", " u ", "ABCDEF", {}}};
  EXPECT_FALSE(gliner_manifest_stale(s, p));
}

TEST_F(Manifests, MissingGlinerManifestIsWrittenFromThePins) {
  test::LogCapture log;
  auto m = load_gliner_manifest(dir());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(read_file(dir() / "gliner_manifest.json"), builtin_gliner_manifest_text());
  EXPECT_TRUE(log.contains("upgraded gliner_manifest.json from builtin CDN pins"));
  EXPECT_EQ(m->files.size(), std::size(pins::kGlinerFilePins));
}

TEST_F(Manifests, StoredGlinerManifestKeptOrReplaced) {
  fs::create_directories(dir());
  const fs::path path = dir() / "gliner_manifest.json";

  auto extra = pinned();
  extra.push_back({"extra.bin", "https://x/extra.bin", "", {}});
  write_file(path, text_of(extra));
  auto m = load_gliner_manifest(dir());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->files.size(), extra.size());  // returned with the extra file
  EXPECT_EQ(read_file(path), text_of(extra));

  auto moved = pinned();
  moved[0].url = "https://elsewhere/model.onnx";
  write_file(path, text_of(moved));
  m = load_gliner_manifest(dir());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->files[0].url, pinned()[0].url);
  EXPECT_EQ(read_file(path), builtin_gliner_manifest_text());

  test::LogCapture log;
  write_file(path, R"({"version":1,"files":[{"name":"model.onnx"}]})");
  m = load_gliner_manifest(dir());
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(log.contains("gliner_manifest.json unreadable; replacing from builtin"));
  EXPECT_EQ(read_file(path), builtin_gliner_manifest_text());
}

TEST_F(Manifests, GlinerSeedUsedOnlyWhenCurrentAndADirectoryIsNoFile) {
  const fs::path seed = app() / "data" / "models" / "gliner_manifest.json";
  auto seeded = pinned();
  seeded.push_back({"notes.txt", "https://x/notes.txt", "", {}});
  write_file(seed, text_of(seeded));
  fs::create_directories(dir() / "gliner_manifest.json");  // a directory: counts as missing
  auto m = load_gliner_manifest(dir());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->files.size(), seeded.size());

  fs::remove_all(dir());
  auto stale = pinned();
  stale.pop_back();
  write_file(seed, text_of(stale));
  m = load_gliner_manifest(dir());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->files.size(), pinned().size());
  EXPECT_EQ(read_file(dir() / "gliner_manifest.json"), builtin_gliner_manifest_text());
}

TEST_F(Manifests, GlinerManifestThatCannotBeReadFails) {
  fs::create_directories(dir());
  write_file(dir() / "gliner_manifest.json", "\xff\xfe");
  auto m = load_gliner_manifest(dir());
  ASSERT_FALSE(m.has_value());
}

TEST_F(Manifests, OcrManifestStoredSeededOrBuiltIn) {
  fs::create_directories(dir());
  const fs::path path = dir() / "ocr_manifest.json";
  const std::string one = R"({"files":[{"name":"a.onnx","url":"https://x/a.onnx","sha256":""}],"version":1})";
  write_file(path, one);
  auto m = load_ocr_manifest(dir());
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->files.size(), 1u);  // used as stored, whatever it lists
  EXPECT_EQ(read_file(path), one);

  write_file(path, R"({"version":1})");
  m = load_ocr_manifest(dir());
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "parse ocr_manifest.json");
  EXPECT_EQ(read_file(path), R"({"version":1})");  // not replaced

  fs::remove(path);
  const std::string seed = R"({"version":2,"files":[]})";
  write_file(app() / "data" / "models" / "ocr_manifest.json", seed);
  m = load_ocr_manifest(dir());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->version, 2u);
  EXPECT_EQ(read_file(path), seed);

  fs::remove(path);
  fs::remove(app() / "data" / "models" / "ocr_manifest.json");
  m = load_ocr_manifest(dir());
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->files.size(), 4u);
  EXPECT_EQ(read_file(path), builtin_ocr_manifest_text());

  // Without the models folder the built-in manifest is returned and nothing is created.
  m = load_ocr_manifest(root() / "absent");
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(fs::exists(root() / "absent"));
}

}  // namespace
}  // namespace orvek::models
