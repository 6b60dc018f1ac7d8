// Model directory lookup, the registry reader, and the two model actions.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <orvek/testkit/testkit.h>

#include "models/models.h"

namespace fs = std::filesystem;
using namespace zorvin::models;

namespace {

// These tests lay out model files in a scratch tree and check how a models directory is chosen,
// how entry paths and weights are found in it, how registry.json is parsed and how a local entry
// is verified. The lookup made here answers from its own copy of a map, so the real environment
// plays no part. The fixture creates data/models before each test, and its helpers write below
// that directory. The candidate test also moves the current directory of the whole process, so it
// has to put it back.
zorvin::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

class ModelsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data" / "models");
    // Canonical, because resolved results are compared with it and the scratch path may itself run
    // through a link.
    models_ = fs::canonical(root_ / "data" / "models");
  }
  void file(const fs::path& rel, const std::string& content = "x") {
    fs::create_directories((models_ / rel).parent_path());
    std::ofstream(models_ / rel, std::ios::binary) << content;
  }
  // Opening the stream truncates the file, so each call replaces the previous registry.
  void registry(const std::string& text) { std::ofstream(models_ / "registry.json", std::ios::binary) << text; }
  orvek::testkit::ScratchDir scratch_{"zorvin-models"};
  const fs::path root_ = scratch_.path();
  fs::path models_;
};

TEST_F(ModelsDir, ModelsDirectoryCandidates) {
  // ORVEK_MODELS__DIRECTORY wins over MODEL_PATH and is returned as given, even when no such
  // directory exists.
  EXPECT_EQ(resolve_models_directory(env_of({{"ORVEK_MODELS__DIRECTORY", "/does/not/exist"}, {"MODEL_PATH", models_}})),
            fs::path("/does/not/exist"));
  // MODEL_PATH is cleaned up on the way: data/./models comes back as data/models.
  EXPECT_EQ(resolve_models_directory(env_of({{"MODEL_PATH", (root_ / "data" / "." / "models").string()}})), models_);
  // A variable set to nothing still counts as set, so the result is an empty path and not the next
  // candidate.
  EXPECT_EQ(resolve_models_directory(env_of({{"ORVEK_MODELS__DIRECTORY", ""}})), fs::path(""));

  fs::path cwd = fs::current_path();
  fs::create_directories(root_ / "a" / "b");
  fs::current_path(root_ / "a" / "b");
  EXPECT_EQ(resolve_models_directory(env_of({})), models_);  // ../../data/models
  fs::create_directories(root_ / "x" / "y" / "z" / "w");
  // Four levels down, ../../data/models means x/y/data/models, which does not exist. The fallback
  // is then returned without having to exist.
  fs::current_path(root_ / "x" / "y" / "z" / "w");
  EXPECT_EQ(resolve_models_directory(env_of({})), fs::path("./data/models"));
  // The scratch tree is removed after the test, so staying inside it would leave later tests
  // without a valid current directory.
  fs::current_path(cwd);
}

TEST(Models, EntryPathsAndOcrDirectory) {
  // A base ending in "models" is not given a second one: the entry joins its parent, /srv/data.
  // Any other base, such as /srv/store, gets the entry appended whole, and an absolute entry
  // ignores the base.
  EXPECT_EQ(*resolve_entry_path("models/gliner", "/srv/data/models"), fs::path("/srv/data/models/gliner"));
  EXPECT_EQ(*resolve_entry_path("models/gliner", "/srv/store"), fs::path("/srv/store/models/gliner"));
  EXPECT_EQ(*resolve_entry_path("/opt/models/slm", "/srv/store"), fs::path("/opt/models/slm"));
  // The base's last component ignores trailing separators; a bare "models" has the empty parent.
  EXPECT_EQ(*resolve_entry_path("models/gliner", "/srv/data/models/"), fs::path("/srv/data/models/gliner"));
  EXPECT_EQ(*resolve_entry_path("models/gliner", "models"), fs::path("models/gliner"));
  EXPECT_EQ(*resolve_entry_path("models/gliner", ""), fs::path("models/gliner"));
  // Only a whole ".." component is refused, with the backslash counted as a separator too. Names
  // that merely contain dots, like "..b" or "...", pass, and so does an empty path.
  for (const char* refused : {"../x", "a/../b", "a\\..\\b", ".."})
    EXPECT_FALSE(resolve_entry_path(refused, "/m")) << refused;
  for (const char* accepted : {"a/..b", "...", ""}) EXPECT_TRUE(resolve_entry_path(accepted, "/m")) << accepted;

  // The value is trimmed first, so one of blanks alone counts as unset and gives the ocr folder
  // under the models directory.
  EXPECT_EQ(ocr_cache_dir("/m", env_of({{"RAPIDOCR_MODEL_DIR", "  "}})), fs::path("/m/ocr"));
  EXPECT_EQ(ocr_cache_dir("/m", env_of({{"RAPIDOCR_MODEL_DIR", " /x/ocr "}})), fs::path("/x/ocr"));
}

TEST(Models, PathsShownAsTextReplaceEachInvalidSequenceOnce) {
  // The second literal is split before the b because b is a hex digit and would otherwise be taken
  // into the \x82 escape. In the last case C0 can never start a sequence and AF cannot stand
  // alone, hence two replacements before the x.
  struct Case {
    const char* raw;
    const char* shown;
  } cases[] = {
      {"/m/\u0634.onnx", "/m/\u0634.onnx"},
      {"a\xE2\x82"
       "b\xFF",
       "a\uFFFDb\uFFFD"},  // a cut-short sequence is one replacement
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate's bytes cannot begin a sequence
      {"\xC0\xAFx", "\uFFFD\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_text(fs::path(c.raw)), c.shown) << c.raw;
}

TEST_F(ModelsDir, WeightsSearches) {
  file("s/a/b.GGUF");
  file("s/c.gguf");
  // A file lying directly in the directory is preferred to one further down, here c.gguf over
  // a/b.GGUF.
  EXPECT_EQ(slm_gguf_file(models_ / "s")->filename(), "c.gguf");
  file("t/x.Gguf");
  EXPECT_EQ(*slm_gguf_file(models_ / "t" / "x.Gguf"), models_ / "t" / "x.Gguf");
  // A directory whose name ends in .gguf is accepted as a result as well.
  fs::create_directories(models_ / "u" / "d.gguf");
  EXPECT_EQ(*slm_gguf_file(models_ / "u"), models_ / "u" / "d.gguf");
  // A name that is only a dot and letters has no extension in std::filesystem, so it does not
  // match.
  file("v/.gguf");
  EXPECT_FALSE(slm_gguf_file(models_ / "v"));

  file("g/export/onnx/model.onnx");
  file("g/Model.onnx");
  // The ONNX file name is matched with case, so Model.onnx at the top is passed over for the
  // deeper one. Weights extensions, by contrast, match in any case.
  EXPECT_EQ(*gliner_onnx_file(models_ / "g"), models_ / "g" / "export" / "onnx" / "model.onnx");

  file("w/weights.SafeTensors");
  EXPECT_TRUE(walk_find_weights(models_ / "w"));
  file("w2/w.ckpt");
  file("w2/w.h5");
  EXPECT_FALSE(walk_find_weights(models_ / "w2"));

  // A link cycle ends the walk instead of hanging it.
  fs::create_directories(models_ / "loop" / "inner");
  fs::create_directory_symlink(models_ / "loop", models_ / "loop" / "inner" / "back");
  EXPECT_FALSE(walk_find_weights(models_ / "loop"));
}

TEST_F(ModelsDir, RegistryIsReadStrictly) {
  // One bad entry empties the whole list. A repeated known field such as name is refused, while
  // repeated unknown fields are ignored, inside an entry and outside it. Trailing blanks are fine,
  // but a second value, a byte order mark or invalid UTF-8 is not. A null size or digest reads as
  // absent, and two entries sharing a name are both kept.
  struct Case {
    std::string text;
    std::size_t entries;
  } cases[] = {
      {R"({"models":[]})", 0},
      {R"({"models":null})", 0},
      {R"({})", 0},
      {R"({"models":[{"name":"a","type":"t","path":"p"}]})", 0},  // no version
      {R"({"models":[{"name":"a","version":"1","type":"t","path":"p","size_bytes":-1}]})", 0},
      {R"({"models":[{"name":"a","version":"1","type":"t","path":"p","size_bytes":1.5}]})", 0},
      {R"({"models":[{"name":"a","version":"1","type":"t","path":"p","size_bytes":"1"}]})", 0},
      {R"({"models":[{"name":"a","name":"b","version":"1","type":"t","path":"p"}]})", 0},
      {R"({"models":[{"name":"a","version":"1","type":"t","path":"p"}]} {})", 0},
      {"\xEF\xBB\xBF{\"models\":[]}", 0},
      {"{\"models\":[{\"name\":\"\xff\",\"version\":\"1\",\"type\":\"t\",\"path\":\"p\"}]}", 0},
      {R"({"models":[{"name":"a","version":"1","type":"t","path":"p","hf_id":"x","hf_file":"y","x":1,"x":2,"sha256":null,"size_bytes":null}],"extra":{"name":1,"name":2}})",
       1},
      {R"({"models":[{"name":"slm","version":"1","type":"slm","path":"p"},{"name":"slm","version":"2","type":"slm","path":"q"}]} )",
       2},
  };
  for (const auto& c : cases) {
    registry(c.text);
    auto entries = load_registry(models_);
    EXPECT_EQ(entries.size(), c.entries) << c.text;
    if (c.entries == 1) {
      EXPECT_FALSE(entries[0].sha256);
      EXPECT_FALSE(entries[0].size_bytes);
    }
  }
  EXPECT_FALSE(builtin_entry("Gliner"));
  EXPECT_FALSE(builtin_entry("ocr"));
  // An entry for gliner without a size of its own is checked against this number, as the size
  // mismatch in the next test shows.
  EXPECT_EQ(builtin_entry("gliner")->size_bytes, 1157113250u);
}

TEST_F(ModelsDir, VerifyLocalEntryChecksSizeThenDigest) {
  const std::string content = "abc";
  // The SHA-256 of "abc", so it must change together with content.
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  file("gliner/model.onnx", content);  // "models/gliner" names <models dir>/gliner
  file("slm/m.gguf", content);
  auto pins = [](std::string_view name) -> std::optional<std::string> {
    if (name == "gliner" || name == "slm") return std::string();
    return std::nullopt;
  };
  // The first gliner case fails on size, 3 bytes against the built-in figure, before a digest is
  // looked at; with its own size of 3 it passes although its digest is blank. An slm entry must
  // have a digest, which is trimmed and compared without regard to case. Dropping one digit leaves
  // 63, which cannot be whole bytes, so that is reported as bad hex and not as a mismatch.
  struct Case {
    RegistryEntry entry;
    const char* state;
    std::string detail;
  } cases[] = {
      {{"gliner", "1", "ner", "models/gliner", std::nullopt, std::nullopt},
       "INVALID",
       "size mismatch for model.onnx: expected 1157113250, got 3"},
      {{"gliner", "1", "ner", "models/gliner", "  " + std::string(64, ' '), 3}, "AVAILABLE", "already present"},
      {{"slm", "1", "slm", "models/slm", " BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD ",
        std::nullopt},
       "AVAILABLE",
       "already present"},
      {{"slm", "1", "slm", "models/slm", digest.substr(1), std::nullopt},
       "INVALID",
       "sha256 digest is not valid hex for " + (models_ / "slm/m.gguf").string()},
      {{"slm", "1", "slm", "models/slm", std::string(64, '0'), std::nullopt},
       "INVALID",
       "sha256 mismatch for m.gguf: expected " + std::string(64, '0') + ", got " + digest},
      {{"slm", "1", "slm", "models/slm", std::nullopt, std::nullopt}, "INVALID", "no pinned sha256 digest for slm"},
      {{"pack", "1", "ocr", "models/slm", std::nullopt, std::nullopt},
       "NOT_FOUND",
       "directory exists but no model weights found"},
      {{"x", "1", "slm", "../x", std::nullopt, std::nullopt}, "NOT_FOUND", "invalid path"},
      {{"x", "1", "slm", "models/none", std::nullopt, std::nullopt}, "NOT_FOUND", "directory missing"},
  };
  for (const auto& c : cases) {
    auto r = verify_local_entry(c.entry, models_, pins);
    EXPECT_EQ(r["state"], c.state) << r.dump();
    EXPECT_EQ(r["detail"], c.detail) << r.dump();
  }
  // A weights file that cannot be examined (a dangling link) fails the size check as missing.
  fs::create_directories(models_ / "dangling");
  fs::create_symlink(models_ / "nowhere.onnx", models_ / "dangling" / "model.onnx");
  auto dangling =
      verify_local_entry({"gliner", "1", "ner", "models/dangling", std::nullopt, std::nullopt}, models_, pins);
  EXPECT_EQ(dangling["state"], "INVALID");
  EXPECT_EQ(dangling["detail"], "missing file for size check: " + (models_ / "dangling" / "model.onnx").string());

  // A GGUF named directly: the result's path is its directory.
  auto direct = verify_local_entry({"slm", "1", "slm", "models/slm/m.gguf", digest, std::nullopt}, models_, pins);
  EXPECT_EQ(direct["state"], "AVAILABLE");
  EXPECT_EQ(direct["path"], (models_ / "slm").string());

  // Kept to the end, because mode 0 leaves m.gguf unreadable for whatever follows.
  if (::geteuid() != 0) {  // root reads anything
    ::chmod((models_ / "slm/m.gguf").c_str(), 0);
    auto r = verify_local_entry({"slm", "1", "slm", "models/slm", digest, std::nullopt}, models_, pins);
    // A prefix test: rfind starting at 0 can match only at the beginning. The rest of the message
    // is left open.
    EXPECT_EQ(r["detail"].get<std::string>().rfind("open ", 0), 0u);
  }
}

}  // namespace
