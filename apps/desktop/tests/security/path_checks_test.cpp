// The file-system checks on user document paths: order of the checks,
// canonical results, links judged by their targets, size and extension rules.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include "security/path_security.h"

namespace orvek::security {
namespace {

namespace fs = std::filesystem;

// Runs the path validators on real files, directories and links made in a scratch directory.
// validate_document_user_path is the full chain: it refuses a bad string first, then looks at the
// file system, and yields a canonical path on success. The size, extension and display-name
// helpers are also tried alone. Failures come back as error values, compared by kind, by fields or
// by the text message() makes of them.
class PathChecks : public ::testing::Test {
 protected:
  std::string file(const std::string& name, std::size_t size = 3) {
    return dir_.write(name, std::string(size, 'x')).string();
  }
  orvek::testkit::ScratchDir dir_{"orvek-path"};
};

const std::vector<std::string> kPdfTxt{"pdf", "txt"};

TEST_F(PathChecks, ErrorsInCheckOrderWithDisplayNamesOnly) {
  // One byte past the 2 MB limit the loop passes: 2 * 1048576 = 2097152, so the message must say
  // 2097153.
  file("big.pdf", 2 * 1048576 + 1);
  file("tool.exe");
  file("a.txt");
  // Its name ends in an accepted extension, so only the file-type check can refuse it.
  fs::create_directory(dir_ / "scans.pdf");
  using namespace std::string_literals;
  // The path is a std::string, and literals holding a NUL carry the s suffix, because a plain C
  // string would end at that NUL.
  struct Case {
    std::string path;
    const char* text;
  } cases[] = {
      // A NUL would cut the path short ("a.txt\0.pdf" would open a.txt): refused before anything else.
      {(dir_ / "a.txt").string() + "\0.pdf"s, "path holds a NUL byte"},
      {(dir_ / "missing/../a.txt").string() + "\0"s, "path holds a NUL byte"},
      {"\0"s, "path holds a NUL byte"},
      {"", "path must not be empty"},
      {(dir_ / "a/../b.pdf").string(), "path must not contain '..' components"},
      {"a\\..\\b.pdf", "path must not contain '..' components"},
      {(dir_ / "missing.pdf").string(), "path does not exist: missing.pdf"},
      {"   ", "path does not exist:    "},
      {(dir_ / "scans.pdf").string(), "path is not a regular file: scans.pdf"},
      {"/", "path is not a regular file: file"},
      {(dir_ / "big.pdf").string(), "file is 2097153 bytes; limit is 2 MB"},
      {(dir_ / "tool.exe").string(), "extension .exe is not supported"},
  };
  for (const auto& c : cases) {
    // Where a path breaks two rules, the text shows which check ran first: "missing/../a.txt" with
    // a NUL reports the NUL, and "a/../b.pdf", which does not exist, reports the '..'.
    auto r = validate_document_user_path(c.path, kPdfTxt, 2);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(message(r.error()), c.text) << c.path;
    EXPECT_EQ(message(r.error()).find(dir_.path().string()), std::string::npos) << "full path leaked";
  }
}

TEST_F(PathChecks, CanonicalPathAndExtensionsOfTheTarget) {
  const std::string report = file("Report.PDF");
  auto ok = validate_document_user_path(dir_.path().string() + "/./Report.PDF", kPdfTxt, 500);
  ASSERT_TRUE(ok) << message(ok.error());
  EXPECT_EQ(*ok, fs::canonical(report));
  EXPECT_TRUE(ok->is_absolute());

  // A link to a regular file passes and is judged by its target.
  fs::create_symlink(report, dir_ / "link.txt");
  auto linked = validate_document_user_path((dir_ / "link.txt").string(), kPdfTxt, 500);
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, fs::canonical(report));
  const std::string tool = file("tool.exe");
  fs::create_symlink(tool, dir_ / "report.pdf");
  // The link's own name would pass as pdf; the refusal shows that the extension is read after the
  // link is resolved.
  auto disguised = validate_document_user_path((dir_ / "report.pdf").string(), kPdfTxt, 500);
  ASSERT_FALSE(disguised);
  EXPECT_EQ(message(disguised.error()), "extension .exe is not supported");
  // A dangling link does not exist; a link to a directory is not a file.
  fs::create_symlink(dir_ / "nowhere.pdf", dir_ / "dangling.pdf");
  EXPECT_EQ(validate_document_user_path((dir_ / "dangling.pdf").string(), kPdfTxt, 500).error().kind,
            PathErrorKind::NotFound);
  fs::create_directory(dir_ / "sub");
  fs::create_directory_symlink(dir_ / "sub", dir_ / "sub.pdf");
  EXPECT_EQ(validate_document_user_path((dir_ / "sub.pdf").string(), kPdfTxt, 500).error().kind,
            PathErrorKind::NotAFile);

  auto none = validate_document_user_path(file("notes"), kPdfTxt, 500);
  ASSERT_FALSE(none);
  EXPECT_EQ(message(none.error()), "extension . is not supported");
  auto gz = validate_document_user_path(file("archive.tar.gz"), kPdfTxt, 500);
  EXPECT_EQ(message(gz.error()), "extension .gz is not supported");
  // std::filesystem takes a leading dot as part of the name, so ".pdf" has no extension and is
  // refused with an empty value.
  EXPECT_EQ(validate_document_user_path(file(".pdf"), kPdfTxt, 500).error().value, "");
}

// The limit counts units of 1048576 bytes and is inclusive: 100 allows exactly 104857600. In the
// overflow case 2^44 units are 2^64 bytes, which wraps to 0 in 64 bits and would otherwise refuse
// any file that is not empty.
TEST_F(PathChecks, SizeLimitBoundaries) {
  EXPECT_TRUE(enforce_size(file("empty.txt", 0), 0));
  auto one = enforce_size(file("one.txt", 1), 0);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), (PathSecurityError{PathErrorKind::TooLarge, {}, 1, 0}));
  // Sparse files: the size, not the disk use, counts.
  const fs::path exact = dir_ / "exact.txt";
  const fs::path over = dir_ / "over.txt";
  std::ofstream(exact).close();
  std::ofstream(over).close();
  fs::resize_file(exact, 104857600);
  fs::resize_file(over, 104857601);
  EXPECT_TRUE(enforce_size(exact, 100));
  EXPECT_FALSE(enforce_size(over, 100));
  // A limit whose byte count overflows means no limit.
  EXPECT_TRUE(enforce_size(over, std::uint64_t{1} << 44));
  // Called alone, the size check meets the missing file itself and reports Unresolvable with the
  // system's reason, not the NotFound of the full chain.
  EXPECT_EQ(enforce_size(dir_ / "gone.txt", 1).error().kind, PathErrorKind::Unresolvable);
  EXPECT_EQ(message(enforce_size(dir_ / "gone.txt", 1).error()),
            "cannot resolve path: gone.txt (No such file or directory)");
}

// List entries are normalised before the comparison, so "..Pdf" matches "pdf", while "" and "."
// shrink to nothing. An empty extension is refused even when the list holds an empty entry.
TEST(ExtensionAllowed, ListEntriesLoseDotsAndCase) {
  struct Case {
    const char* ext;
    std::vector<std::string> list;
    bool allowed;
  } cases[] = {
      {"pdf", {"pdf"}, true},   {"pdf", {".pdf"}, true},  {"pdf", {"PDF"}, true},
      {"pdf", {"..Pdf"}, true}, {"pdf", {""}, false},     {"pdf", {"."}, false},
      {"pdf", {}, false},       {"", {"pdf", ""}, false}, {"docx", {"doc", "docx"}, true},
      {"é", {"É"}, false},  // letters outside ASCII keep their case
  };
  for (const auto& c : cases) EXPECT_EQ(extension_allowed(c.ext, c.list), c.allowed) << c.ext;
}

// A trailing "/" or "." is skipped, so "a/b/." gives "b"; "/" and a final ".." leave no name and
// fall back to "file". A byte that is not UTF-8, here 0xFF, is shown as U+FFFD (EF BF BD).
TEST(DisplayName, LastComponentOrFile) {
  struct Case {
    std::string path;
    const char* name;
  } cases[] = {
      {"/home/u/report.pdf", "report.pdf"},
      {"report.pdf", "report.pdf"},
      {"/a/b/", "b"},
      {"/", "file"},
      {"/a/..", "file"},
      {"a/b/.", "b"},
      {"/a/r\xff.pdf", "r\xEF\xBF\xBD.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_basename_for_display(c.path), c.name) << c.path;
}

TEST_F(PathChecks, OptionalSourcePath) {
  auto absent = validate_optional_source_path(std::nullopt, kPdfTxt, 500);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  for (const char* blank : {"", "   ", "\xC2\xA0\t"}) {
    // \xC2\xA0 is a no-break space, so blanks outside ASCII count too. The plain document check
    // instead takes "   " as a name and reports that it does not exist.
    auto r = validate_optional_source_path(std::string(blank), kPdfTxt, 500);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "path must not be empty");
  }
  const std::string doc = file("doc.txt");
  auto ok = validate_optional_source_path(doc, kPdfTxt, 500);
  ASSERT_TRUE(ok && ok->has_value());
  EXPECT_EQ(**ok, fs::canonical(doc));
  // Not trimmed: the blank makes another name.
  EXPECT_EQ(validate_optional_source_path(" " + doc, kPdfTxt, 500).error().kind, PathErrorKind::NotFound);
  // A NUL is refused before the blank test too.
  for (std::string nul : {doc + std::string(1, '\0') + ".pdf", std::string(" \0 ", 3)}) {
    auto r = validate_optional_source_path(nul, kPdfTxt, 500);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), "path holds a NUL byte");
  }
}

}  // namespace
}  // namespace orvek::security
