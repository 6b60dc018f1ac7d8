// The ".." component check shared by the configuration writers and documents.
#include <optional>

#include <gtest/gtest.h>

#include "security/path_security.h"

namespace orvek::security {
namespace {

TEST(RejectParentDirComponents, RefusesEveryDotDotPiece) {
  struct Case {
    const char* path;
    std::optional<PathSecurityError> error;
  } cases[] = {
      {"", PathSecurityError::EmptyPath},
      {"..", PathSecurityError::ParentDirectory},
      {"../a", PathSecurityError::ParentDirectory},
      {"/opt/engine/..", PathSecurityError::ParentDirectory},
      {"/opt/../engine", PathSecurityError::ParentDirectory},
      {"C:\\engine\\..\\x", PathSecurityError::ParentDirectory},
      {"a/..\\b", PathSecurityError::ParentDirectory},
      {"/opt/engine", std::nullopt},
      {"/opt/..engine/x..", std::nullopt},
      {"/opt/.../x", std::nullopt},
      {"./a/./b", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = reject_parent_dir_components(c.path);
    if (c.error) {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), *c.error) << c.path;
    } else {
      EXPECT_TRUE(result) << c.path;
    }
  }
  EXPECT_EQ(message(PathSecurityError::EmptyPath), "path must not be empty");
  EXPECT_EQ(message(PathSecurityError::ParentDirectory), "path must not contain '..' components");
}

}  // namespace
}  // namespace orvek::security
