// Finding the GGUF file: configured path, environment, working directory and
// the upward search for data/models/slm.
#include <gtest/gtest.h>

#include <fstream>

#include "slm/runtime.h"
#include "support.h"

using namespace zorvin::slm;
namespace fs = std::filesystem;

namespace {

// Both variables are unset for the whole test, so settings of the machine running it cannot lead
// the lookup to another model. A test that needs one sets it through a guard of its own.
struct LookupTest : ::testing::Test {
  slm_test::ScratchDir root;
  slm_test::EnvGuard model_path{"MODEL_PATH", std::nullopt};
  slm_test::EnvGuard models_dir{"ORVEK_MODELS__DIRECTORY", std::nullopt};

  fs::path touch(const fs::path& rel) {
    const fs::path p = root.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "GGUF";
    return p;
  }
  fs::path mkdir(const fs::path& rel) {
    fs::create_directories(root.path() / rel);
    return root.path() / rel;
  }
};

}  // namespace

// A model lies exactly where the upward search would find it, but an empty configuration does not
// start that search.
TEST_F(LookupTest, EmptyConfigurationAndNoVariablesFindsNothing) {
  touch("data/models/slm/m.gguf");
  slm_test::CwdGuard cwd(root.path());
  EXPECT_FALSE(resolve_gguf_path(""));
}

// MODEL_PATH decides even when its folder is empty; there is no falling back to the other
// variable. The inner block ends its guard, so the second half runs without MODEL_PATH.
TEST_F(LookupTest, ModelPathWinsOverTheModelsDirectory) {
  mkdir("empty-models");
  touch("models/slm/m.gguf");
  {
    slm_test::EnvGuard a("MODEL_PATH", (root.path() / "empty-models").string());
    slm_test::EnvGuard b("ORVEK_MODELS__DIRECTORY", (root.path() / "models").string());
    EXPECT_FALSE(resolve_gguf_path(""));
  }
  slm_test::EnvGuard b("ORVEK_MODELS__DIRECTORY", (root.path() / "models").string());
  // The models directory is searched in its slm subfolder, unlike MODEL_PATH, which is used as
  // given.
  EXPECT_EQ(resolve_gguf_path(""), root.path() / "models/slm/m.gguf");
}

TEST_F(LookupTest, FilesByExtension) {
  const auto upper = touch("a/model.GGUF");
  const auto bin = touch("a/model.bin");
  // For std::filesystem a name that is only ".gguf" has no extension, so it does not match, while
  // ".GGUF" does because case is ignored.
  const auto hidden = touch("a/.gguf");
  EXPECT_EQ(resolve_gguf_path(upper.string()), upper);
  EXPECT_FALSE(resolve_gguf_path(bin.string()));
  EXPECT_FALSE(resolve_gguf_path(hidden.string()));
  EXPECT_FALSE(resolve_gguf_path((root.path() / "a/missing.gguf").string()));
}

// The preferred name wins although a.gguf sorts before it and z.gguf after it, so neither end of
// the listing could give this result by chance.
TEST_F(LookupTest, DirectoriesPreferTheQwenFile) {
  touch("d/a.gguf");
  touch("d/z.gguf");
  const auto preferred = touch("d/Qwen2.5-3B-Instruct-Q4_K_M.gguf");
  EXPECT_EQ(resolve_gguf_path((root.path() / "d").string()), preferred);

  mkdir("e/x.gguf");  // a folder with the extension may be taken; loading it then fails
  EXPECT_EQ(resolve_gguf_path((root.path() / "e").string()), root.path() / "e/x.gguf");
  mkdir("f/sub");
  touch("f/sub/deep.gguf");
  EXPECT_FALSE(resolve_gguf_path((root.path() / "f").string()));  // no recursion
}

TEST_F(LookupTest, RelativePathsSearchUpwards) {
  const auto model = touch("data/models/slm/m.gguf");
  const auto work = mkdir("one/two");
  slm_test::CwdGuard cwd(work);
  // Both sides are made canonical because the scratch folder may be reached through a symbolic
  // link, which would make equal places compare as different paths.
  EXPECT_EQ(fs::weakly_canonical(*resolve_gguf_path("not/here")), fs::weakly_canonical(model));

  // A relative path that exists under the working directory is taken first.
  const auto local = touch("one/two/local/l.gguf");
  EXPECT_EQ(fs::weakly_canonical(*resolve_gguf_path("local")), fs::weakly_canonical(local));

  // The nearest data/models/slm decides, even when it holds no model.
  mkdir("one/data/models/slm");
  // The empty folder under one/ is closer to one/two than the filled one at the root, and the
  // search ends there.
  EXPECT_FALSE(resolve_gguf_path("not/here"));
}

// From 1/2/3/4/5 the root is the fifth parent and is still searched. From 1/2/3/4/5/6 it is the
// sixth, one too far.
TEST_F(LookupTest, UpwardSearchStopsAfterFiveAncestors) {
  touch("data/models/slm/m.gguf");
  const auto deep = mkdir("1/2/3/4/5/6");
  {
    slm_test::CwdGuard cwd(root.path() / "1/2/3/4/5");
    EXPECT_TRUE(resolve_gguf_path("nothing"));
  }
  slm_test::CwdGuard cwd(deep);
  EXPECT_FALSE(resolve_gguf_path("nothing"));
}
