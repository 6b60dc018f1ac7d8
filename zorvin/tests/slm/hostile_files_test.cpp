// GGUF names that are no regular files: the lookup passes them over and a
// load refuses them at once instead of blocking in the library.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "slm/runtime.h"
#include "support.h"

using namespace zorvin::slm;
namespace fs = std::filesystem;

TEST(SlmHostileFiles, FifosAndDevicesAreNoModel) {
  slm_test::ScratchDir root;
  const fs::path dir = root.path() / "slm";
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "a.gguf").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "b.gguf");
  EXPECT_EQ(gguf_under(dir), std::nullopt);
  EXPECT_EQ(gguf_under(dir / "a.gguf"), std::nullopt);

  auto loaded = LoadedGguf::load(dir / "a.gguf");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "failed to load SLM model '" + (dir / "a.gguf").string() + "': not a regular file");
}
