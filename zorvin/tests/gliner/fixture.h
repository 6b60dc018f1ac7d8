// Shared helpers of the span-model tests: the committed fixtures (see
// fixtures/gen_tokenizer.py and fixtures/gen_models.py) and scratch model
// directories assembled from them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <orvek/testkit/testkit.h>
#include <nlohmann/json.hpp>

namespace gliner_test {

namespace fs = std::filesystem;

inline fs::path fixtures() { return fs::path(TEST_DIR) / "fixtures"; }

using orvek::testkit::read_file;
using orvek::testkit::write_file;

inline nlohmann::json tokenizer_json() { return nlohmann::json::parse(read_file(fixtures() / "tokenizer.json")); }

// A fresh directory removed when the object goes away.
class ScratchDir : public orvek::testkit::ScratchDir {
 public:
  ScratchDir() : orvek::testkit::ScratchDir("gliner-test") {}
};

// Fills `dir` with a model directory: `network` (a fixture file name, copied
// as model.onnx, or empty for none), the fixture tokenizer unless
// `with_tokenizer` is false, and gliner_config.json when `config` is not empty.
inline void make_model_dir(const fs::path& dir, const std::string& network, bool with_tokenizer = true,
                           const std::string& config = "") {
  fs::create_directories(dir);
  if (!network.empty()) fs::copy_file(fixtures() / network, dir / "model.onnx", fs::copy_options::overwrite_existing);
  if (with_tokenizer)
    fs::copy_file(fixtures() / "tokenizer.json", dir / "tokenizer.json", fs::copy_options::overwrite_existing);
  if (!config.empty()) write_file(dir / "gliner_config.json", config);
}

}  // namespace gliner_test
