// The SHA-256 test of downloaded files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "models/download.h"
#include "models/support.h"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using config::test::write_file;

// SHA-256 of "abc".
constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class Digest : public test::ProvisionTest {};

// One file is checked against three spellings of its digest: lower case, upper case, and with a
// tab, spaces and a newline around it.
TEST_F(Digest, MatchesRegardlessOfCaseAndSurroundingSpace) {
  const fs::path file = root() / "model.onnx";
  write_file(file, "abc");
  std::string upper(kAbc);
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& expected : {std::string(kAbc), upper, " \t" + std::string(kAbc) + "\n"}) {
    EXPECT_TRUE(verify_sha256(file, expected).has_value()) << expected;
  }
}

TEST_F(Digest, DigestFormIsCheckedBeforeTheFileIsOpened) {
  // The file does not exist: only the digest's own faults may be reported.
  const fs::path missing = root() / "engine.tar.gz";
  // The digest handed in and the exact error text it must give.
  struct Case {
    std::string expected;
    std::string message;
  };
  // Blank text counts as empty. Dropping the first character leaves 63 and adding "0" makes 65, so
  // both fail on length. The "g" case and the inner space (32 + 1 + 31 = 64) have the right length
  // and fail on their characters, which also shows that spaces are trimmed at the ends only.
  const Case cases[] = {
      {"", "SHA-256 digest is empty; refusing to install unverified archive engine.tar.gz"},
      {"  \n", "SHA-256 digest is empty; refusing to install unverified archive engine.tar.gz"},
      {std::string(kAbc.substr(1)), "SHA-256 digest is not a valid 64-char hex string"},
      {std::string(kAbc) + "0", "SHA-256 digest is not a valid 64-char hex string"},
      {"g" + std::string(kAbc.substr(1)), "SHA-256 digest is not a valid 64-char hex string"},
      {std::string(kAbc.substr(0, 32)) + " " + std::string(kAbc.substr(33)),
       "SHA-256 digest is not a valid 64-char hex string"},
  };
  for (const auto& c : cases) {
    auto r = verify_sha256(missing, c.expected);
    ASSERT_FALSE(r.has_value()) << c.expected;
    EXPECT_EQ(r.error().message(), c.message) << c.expected;
  }
}

TEST_F(Digest, MismatchNamesFileExpectedAsGivenAndComputed) {
  const fs::path file = root() / "weights.bin";
  write_file(file, "abd");
  std::string expected(kAbc);
  // One capital letter shows that the message repeats the digest as it was written, not
  // lower-cased, while the spaces put around it in the call are gone.
  expected[0] = 'B';
  auto r = verify_sha256(file, "  " + expected + " ");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "SHA-256 mismatch for weights.bin: expected " + expected +
                                     ", got a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9");
}

TEST_F(Digest, FileErrorsAndUndisplayableNames) {
  auto missing = verify_sha256(root() / "gone.onnx", kAbc);
  ASSERT_FALSE(missing.has_value());
  // rfind with position 0 is a prefix test; the system's own error text follows and is not
  // compared.
  EXPECT_EQ(missing.error().message().rfind("cannot open gone.onnx: ", 0), 0u) << missing.error().message();

  auto dir = verify_sha256(root(), kAbc);  // a directory opens but cannot be read
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().message().find("cannot read"), std::string::npos) << dir.error().message();

  // A FIFO or a device in a model's place is refused at once, not waited on or read without end.
  ASSERT_EQ(::mkfifo((root() / "pipe.onnx").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root() / "zero.onnx");
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends, so
  // without the file type check this loop would hang rather than fail. The second name is a link,
  // so the type that counts is that of its target.
  for (const std::string name : {"pipe.onnx", "zero.onnx"}) {
    auto refused = verify_sha256(root() / name, kAbc);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "cannot open " + name + ": not a regular file");
  }

  // The byte 0xFF never occurs in UTF-8, so this name cannot be shown and the message says
  // "archive" instead.
  const fs::path odd = root() / std::string("m\xff.bin");
  write_file(odd, "x");
  auto r = verify_sha256(odd, kAbc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message().rfind("SHA-256 mismatch for archive: ", 0), 0u);
}

TEST_F(Digest, StreamsFilesLargerThanOneReadAndLeavesThemUnchanged) {
  // 3 MiB + 5 bytes crosses several read chunks with a ragged tail.
  const fs::path file = root() / "big.bin";
  std::string body(3 * 1024 * 1024 + 5, '\0');
  // The first term repeats every 256 bytes and the second changes every 512, so neighbouring
  // blocks differ: byte 0 is 0 and byte 512 is 1. A block read twice or skipped would alter the
  // digest.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) ^ (i >> 9));
  write_file(file, body);
  // Computed from the bytes in memory, so the expected value does not depend on how the file is
  // read.
  const std::string expected = test::sha256_hex(body);
  EXPECT_TRUE(verify_sha256(file, expected).has_value());
  EXPECT_EQ(test::read_file(file), body);
}

}  // namespace
}  // namespace orvek::models
