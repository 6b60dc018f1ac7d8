// The ".." component check shared by the configuration writers and documents.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "security/path_security.h"

namespace orvek::security {
namespace {

// Runs reject_parent_dir_components over a table of path strings. Each row gives a path and the
// error kind it must bring, or nullopt when it must pass. Both "/" and "\" separate components,
// and a component is refused only when it is exactly "..", so "..engine", "x.." and "..." pass.
TEST(RejectParentDirComponents, RefusesEveryDotDotPiece) {
  // The explicit lengths in the rows keep the NUL in the string: "/opt/engine" is 11 bytes, the
  // NUL makes 12 and "/.." makes 15.
  struct Case {
    std::string path;
    std::optional<PathErrorKind> error;
  } cases[] = {
      {std::string("/opt/engine\0/..", 15), PathErrorKind::NulByte},  // before the ".." test
      {std::string("/opt/engine\0", 12), PathErrorKind::NulByte},
      {"", PathErrorKind::EmptyPath},
      {"..", PathErrorKind::ParentComponent},
      {"../a", PathErrorKind::ParentComponent},
      {"/opt/engine/..", PathErrorKind::ParentComponent},
      {"/opt/../engine", PathErrorKind::ParentComponent},
      {"C:\\engine\\..\\x", PathErrorKind::ParentComponent},
      {"a/..\\b", PathErrorKind::ParentComponent},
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
      EXPECT_EQ(result.error().kind, *c.error) << c.path;
    } else {
      EXPECT_TRUE(result) << c.path;
    }
  }
  EXPECT_EQ(message(PathSecurityError{PathErrorKind::EmptyPath, {}, 0, 0}), "path must not be empty");
  EXPECT_EQ(message(PathSecurityError{PathErrorKind::ParentComponent, {}, 0, 0}),
            "path must not contain '..' components");
}

}  // namespace
}  // namespace orvek::security
