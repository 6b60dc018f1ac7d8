// The PDF library's cache and download step against a loopback server.
#include "models/pdf_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "models/loopback.h"
#include "models/support.h"
#include "orvek/testkit/testkit.h"

namespace orvek::models {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::sha256_hex;
using testkit::ScratchDir;

// Runs load_cached_pdf_library against a loopback HTTP server, with a fresh source folder and
// cache folder for each test. SetUp packs two archives with the system tar, reads them into memory
// and serves those bytes; options() then ties a served path and an archive digest to the cache
// folder. One test follows a good download into the cache and shows when the cached copy is used
// again, with the server's hit count telling reuse from a new download. The other runs through
// refusals, which must leave no library in the cache.
class PdfLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // A release archive whose library member is a stand-in file.
    fs::create_directories(src_.path() / "lib");
    std::ofstream(src_.path() / "lib" / "libpdfium.so") << "stand-in library bytes";
    fs::create_directories(src_.path() / "other");
    std::ofstream(src_.path() / "other" / "README") << "no library here";
    const std::string src = src_.path().string();
    // Both archives are written into the folder tar works in, but only lib or other is named as a
    // member, so neither archive takes in itself or its neighbour.
    ASSERT_EQ(std::system(("tar -C '" + src + "' -czf '" + src + "/good.tgz' lib && tar -C '" + src + "' -czf '" + src +
                           "/empty.tgz' other")
                              .c_str()),
              0);
    good_ = read_file(src_.path() / "good.tgz");
    empty_ = read_file(src_.path() / "empty.tgz");
    server_.serve("/good.tgz", good_);
    server_.serve("/empty.tgz", empty_);
  }
  PdfLibraryOptions options(const std::string& path, const std::string& sha) {
    PdfLibraryOptions o;
    o.cache_root = cache_.path();
    o.url = server_.url(path);
    o.sha256 = sha;
    return o;
  }
  ScratchDir src_{"orvek-pdf-library-src"};
  ScratchDir cache_{"orvek-pdf-library-cache"};
  std::string good_;
  std::string empty_;
  test::LoopbackServer server_;
};

TEST_F(PdfLibrary, VerifiedArchiveIsUnpackedIntoTheCache) {
  auto lib = load_cached_pdf_library(options("/good.tgz", sha256_hex(good_)));
  ASSERT_TRUE(lib) << lib.error();
  EXPECT_EQ(*lib, cache_.path() / "7881" / "libpdfium.so");
  EXPECT_EQ(read_file(*lib), "stand-in library bytes");
  EXPECT_FALSE(fs::exists(cache_.path() / "7881" / "pdfium-linux-x64.tgz.part")) << "archive left behind";
  struct stat st {};
  ASSERT_EQ(::stat((cache_.path() / "7881").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: 0700 lets only the owner enter
  // the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(server_.seen().back().user_agent, "ORVEK/0.12.5");

  // A cached copy is used without a download only when its own digest is pinned and matches.
  auto opts = options("/good.tgz", sha256_hex(good_));
  opts.library_sha256 = sha256_hex("stand-in library bytes");
  ASSERT_TRUE(load_cached_pdf_library(opts));
  // Still one hit after two loads, so the second was served from the file on disk.
  EXPECT_EQ(server_.hits("/good.tgz"), 1u);
  opts.library_sha256 = std::string(64, '0');
  // With a pin that differs from the cached bytes the load still succeeds, but by way of a second
  // download.
  ASSERT_TRUE(load_cached_pdf_library(opts));
  EXPECT_EQ(server_.hits("/good.tgz"), 2u) << "an unpinned cached library must be fetched again";
}

TEST_F(PdfLibrary, RefusedDownloads) {
  server_.serve_stalled("/stalled.tgz", 1 << 20, 10 << 20);
  auto s = provision_settings();
  // Shortens the wait for the stalled case; the "1 s" in its expected text comes from this value.
  s.stall_seconds = 1;
  set_provision_settings(s);
  struct Case {
    PdfLibraryOptions options;
    std::string error_start;
  } cases[] = {
      {options("/good.tgz", std::string(64, 'a')), "SHA-256 mismatch for pdfium-linux-x64.tgz.part"},
      {options("/empty.tgz", sha256_hex(empty_)), "archive has no member lib/libpdfium.so"},
      {options("/missing.tgz", std::string(64, 'a')), "download failed: HTTP status 404"},
      {options("/stalled.tgz", std::string(64, 'a')), "download failed: stalled: under 1 KiB/s for 1 s"},
      {options("/good.tgz", ""), "no cached library and no pinned download configured"},
      {[&] {
         auto o = options("/good.tgz", sha256_hex(good_));
         o.url = "http://example.invalid/p.tgz";
         return o;
       }(),
       "download address must use https"},
      {[&] {
         auto o = options("/good.tgz", sha256_hex(good_));
         o.allow_download = false;
         return o;
       }(),
       "no cached library and downloads are switched off"},
      {[&] {
         auto o = options("/good.tgz", sha256_hex(good_));
         o.cache_root.reset();
         return o;
       }(),
       "no per-user cache folder"},
  };
  for (const auto& c : cases) {
    auto r = load_cached_pdf_library(c.options);
    ASSERT_FALSE(r) << c.error_start;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    // The cases share one cache folder. The later "no cached library" cases hold only while the
    // earlier ones leave nothing there, so this is checked in each round.
    EXPECT_FALSE(fs::exists(cache_.path() / "7881" / "libpdfium.so")) << c.error_start;
  }
  // The digest is checked before anything is unpacked.
  EXPECT_FALSE(fs::exists(cache_.path() / "7881" / "libpdfium.so.part"));
  // The settings are not part of the fixture, so they are put back by hand.
  reset_provision_settings();
}

}  // namespace
}  // namespace orvek::models
