// Where the models directory is found.
#include <gtest/gtest.h>

#include "models/download.h"
#include "models/support.h"
#include "python/install.h"

namespace orvek::models {
namespace {

using test::write_file;
namespace fs = std::filesystem;

class ModelsDirectory : public test::ProvisionTest {
 protected:
  config::AppConfig config_;
};

TEST_F(ModelsDirectory, EnvironmentComesFirstTrimmedAndUnchanged) {
  set_env("ORVEK_MODELS__DIRECTORY", "  /opt/m \t");
  set_env("MODEL_PATH", "/x");
  EXPECT_EQ(resolve_models_directory(config_), fs::path("/opt/m"));
  set_env("ORVEK_MODELS__DIRECTORY", " rel/models ");
  EXPECT_EQ(resolve_models_directory(config_), fs::path("rel/models"));  // stays relative

  unset_env("ORVEK_MODELS__DIRECTORY");
  EXPECT_EQ(resolve_models_directory(config_), fs::path("/x"));
  set_env("ORVEK_MODELS__DIRECTORY", std::string("/bad\xff"));  // not valid text: as if unset
  EXPECT_EQ(resolve_models_directory(config_), fs::path("/x"));
}

TEST_F(ModelsDirectory, BlankVariableFallsToConfigurationNotToModelPath) {
  config_.models.directory = "/srv/models";
  set_env("ORVEK_MODELS__DIRECTORY", "  ");
  set_env("MODEL_PATH", "/x");
  EXPECT_EQ(resolve_models_directory(config_), fs::path("/srv/models"));
  unset_env("ORVEK_MODELS__DIRECTORY");
  set_env("MODEL_PATH", "\t");
  EXPECT_EQ(resolve_models_directory(config_), fs::path("/srv/models"));
}

TEST_F(ModelsDirectory, RelativeDirectoryByMarkers) {
  const fs::path candidate = app() / "./data/models";
  const fs::path data_models = python::models_data_dir();
  struct Case {
    const char* name;
    std::vector<std::string> candidate_dirs, candidate_files, data_dirs, data_files;
    bool expect_data_dir;
  };
  const Case cases[] = {
      {"nothing anywhere", {}, {}, {}, {}, false},
      {"candidate holds ocr", {"ocr"}, {}, {"gliner"}, {}, false},
      {"candidate holds registry", {}, {"registry.json"}, {"ocr"}, {}, false},
      {"candidate registry.json is a directory", {"registry.json"}, {}, {"gliner"}, {}, true},
      {"data dir holds gliner", {}, {}, {"gliner"}, {}, true},
      {"data dir holds registry", {}, {}, {}, {"registry.json"}, true},
      {"data dir holds only a manifest", {}, {}, {}, {"gliner_manifest.json"}, false},
      {"candidate ocr is a file", {}, {"ocr"}, {}, {"ocr"}, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(app() / "data");
    fs::remove_all(data());
    for (const auto& d : c.candidate_dirs) fs::create_directories(candidate / d);
    for (const auto& f : c.candidate_files) write_file(candidate / f, "{}");
    for (const auto& d : c.data_dirs) fs::create_directories(data_models / d);
    for (const auto& f : c.data_files) write_file(data_models / f, "{}");
    EXPECT_EQ(resolve_models_directory(config_), c.expect_data_dir ? data_models : candidate) << c.name;
    EXPECT_FALSE(fs::exists(candidate) && c.candidate_dirs.empty() && c.candidate_files.empty()) << c.name;
  }
}

}  // namespace
}  // namespace orvek::models
