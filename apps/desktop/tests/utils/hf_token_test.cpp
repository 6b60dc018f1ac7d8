// The model hub token lookup: environment first, then the token files and
// the development checkout's .env files, by the line rules.
#include <gtest/gtest.h>

#include "config/test_support.h"
#include "utils/hf_token.h"
#include "utils/runtime_paths.h"

namespace orvek::utils {
namespace {

namespace fs = std::filesystem;
using config::test::write_file;

// Builds a scratch home, user configuration folder and development checkout, then checks which
// token the lookup picks from them. The tests place tokens in several sources at once, so an
// answer shows both that a source is read and that it outranks the others present. Each lookup
// reads the current environment and files again, which lets a test change one source and ask once
// more.
class HfTokenTest : public config::test::IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    user_ = root() / "xdg/com.ORVEK.app";
    checkout_ = root() / "checkout";
    // The marker is what the upward search from apps/desktop recognises the checkout root by;
    // without it the .env files would not be found.
    write_file(checkout_ / std::string(kWorkspaceMarker), "{}");
    fs::create_directories(checkout_ / "apps/desktop");
    testing::set_source_dir(checkout_ / "apps/desktop");
  }
  fs::path user_;
  fs::path checkout_;
};

TEST_F(HfTokenTest, EnvironmentComesFirst) {
  EXPECT_EQ(resolve_hf_token(), std::nullopt);
  set_env("HF_TOKEN", "  \t ");
  set_env("HUGGING_FACE_HUB_TOKEN", "  hf_second \n");
  // A value that is blank after trimming counts as unset, so the second variable answers, itself
  // trimmed to "hf_second".
  EXPECT_EQ(resolve_hf_token(), "hf_second");
  set_env("HF_TOKEN", " anything-goes ");
  EXPECT_EQ(resolve_hf_token(), "anything-goes");
  set_env("HF_TOKEN", "\xff\xfe");  // not valid text: not set
  EXPECT_EQ(resolve_hf_token(), "hf_second");
}

TEST_F(HfTokenTest, TokenFilesInOrder) {
  // Files are added from the lowest rank upwards and none is removed, so each usable newcomer has
  // to displace the previous answer.
  write_file(checkout_ / "apps/desktop/.env", "HF_TOKEN=from_desktop_env\n");
  EXPECT_EQ(resolve_hf_token(), "from_desktop_env");
  write_file(checkout_ / ".env", "# HF_TOKEN=commented\nexport HF_TOKEN=nope\nHF_TOKEN=\"\"\n");
  EXPECT_EQ(resolve_hf_token(), "from_desktop_env");  // nothing usable in the root .env
  write_file(root() / "home/.huggingface/token", "hf_old_home\n");
  EXPECT_EQ(resolve_hf_token(), "hf_old_home");
  write_file(root() / "home/.cache/huggingface/token", "hf_cache_home\r\n");
  EXPECT_EQ(resolve_hf_token(), "hf_cache_home");
  write_file(user_ / "data/cache/huggingface/token", "HUGGING_FACE_HUB_TOKEN = 'hf_data'\n");
  EXPECT_EQ(resolve_hf_token(), "hf_data");
  // The first line is neither an assignment nor a bare token starting with hf_, so it is skipped;
  // of the two that qualify, the earlier wins.
  write_file(user_ / "hf_token", "not-a-token-line\n\n  hf_first  \nhf_second\n");
  EXPECT_EQ(resolve_hf_token(), "hf_first");
}

TEST_F(HfTokenTest, LineRules) {
  struct Case {
    std::string file;
    std::optional<std::string> token;
  } cases[] = {
      {"hf_abc\n", "hf_abc"},
      {"abc\n", std::nullopt},
      {"HF_TOKEN  =  \"hf_quoted\"  \n", "hf_quoted"},
      {"HF_TOKEN=\"'both'\"\n", "both"},
      {"HF_TOKEN=\nHF_TOKEN=second\n", "second"},
      {"hf_token=lower\n", std::nullopt},
      {"OTHER=hf_x\n", std::nullopt},
      {"#hf_commented\n", std::nullopt},
      {"\xff\nhf_invalid_utf8\n", std::nullopt},
  };
  // Each case overwrites the same file, and no other source holds a token, so nullopt means the
  // file itself gave none. A bad byte rejects the whole file, even with a good line after it.
  for (const auto& c : cases) {
    write_file(user_ / "hf_token", c.file);
    EXPECT_EQ(resolve_hf_token(), c.token) << c.file;
  }
}

TEST_F(HfTokenTest, WithoutHomeTheCheckoutIsStillTried) {
  write_file(root() / "home/.cache/huggingface/token", "hf_home\n");
  write_file(checkout_ / "apps/ai-engine/.env", "HF_TOKEN=hf_engine\n");
  // The home token would outrank the engine's .env; without HOME that step is skipped and the
  // search goes on.
  unset_env("HOME");
  EXPECT_EQ(resolve_hf_token(), "hf_engine");
}

}  // namespace
}  // namespace orvek::utils
