// The whole engine installation against a loopback release server, with the
// environment steps played by the test.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/user_prefs.h"
#include "install/archives.h"
#include "models/loopback.h"
#include "models/settings.h"
#include "models/support.h"
#include "python/engine_install.h"
#include "python/install.h"

namespace orvek::python {
namespace {

namespace fs = std::filesystem;
using models::test::read_file;
using models::test::sha256_hex;

// Runs install_ai_engine from manifest to finished engine, with the virtual environment check and
// the dependency sync replaced by callbacks. SetUp points the release settings at the loopback
// server and keeps a packed engine in memory; a test then serves bytes, publishes a manifest with
// their digest, and calls the installer. Results are read from the returned directory or error,
// from the progress lines that sink_ collects in events_, and from the folders recorded in
// synced_.
class InstallEngine : public models::test::ProvisionTest {
 protected:
  void SetUp() override {
    ProvisionTest::SetUp();
    // The current settings are changed and stored back whole, so the fields not named here keep
    // their values.
    auto s = models::provision_settings();
    s.release_site_base = s.release_api_base = server_.origin();
    s.plain_http_bases = {server_.origin()};
    models::set_provision_settings(s);
    const fs::path tgz = root() / "src.tgz";
    // Everything lies in one top folder, so a correct installation has to flatten it. Folders
    // precede their contents because the tar reader does not create parents, and registry.json is
    // there to be seeded into the models directory.
    test::write_archive(
        tgz,
        {test::dir("engine"), test::file("engine/main.py", "print()"), test::file("engine/pyproject.toml", "[project]"),
         test::dir("engine/bin"), test::file("engine/bin/uv", "#!/bin/sh\n", 0755), test::dir("engine/data"),
         test::dir("engine/data/models"), test::file("engine/data/models/registry.json", R"({"models":[]})")});
    // The tests serve and hash these same bytes, so a matching digest needs no fixed constant.
    archive_ = read_file(tgz);
    sink_ = [this](std::string_view name, std::string_view payload) {
      EXPECT_EQ(name, "ai_engine_install_progress");
      auto j = nlohmann::json::parse(payload);
      // One string per event, "stage|message|done/total", such as "verifying|Verifying
      // checksum…|0/0", lets a test compare stage, text and counters at once.
      events_.push_back(j["stage"].get<std::string>() + "|" + j["message"].get<std::string>() + "|" +
                        std::to_string(j["bytes_done"].get<std::uint64_t>()) + "/" +
                        std::to_string(j["bytes_total"].get<std::uint64_t>()));
    };
    // Not ready by default, so the sync step below runs unless a test overrides this.
    env_.venv_is_ready = [](const fs::path&) { return false; };
    env_.sync_engine_deps = [this](const models::EventSink&,
                                   const fs::path& dir) -> std::expected<void, models::Error> {
      synced_.push_back(dir);
      return {};
    };
  }
  // `size_member` is raw JSON with its own leading comma, such as ,"size":1, and goes right after
  // the digest; left empty, the manifest has no size. A second call replaces the manifest served
  // before.
  void publish(const std::string& url_path, const std::string& sha, const std::string& size_member = "") {
    server_.serve("/m.json", R"({"version":"3.1","assets":[{"os":"linux","arch":"x86_64","url":")" +
                                 server_.url(url_path) + R"(","sha256":")" + sha + "\"" + size_member + "}]}");
  }

  models::test::LoopbackServer server_;
  std::string archive_;
  models::EventSink sink_;
  EnvironmentSteps env_;
  std::vector<std::string> events_;
  std::vector<fs::path> synced_;
};

TEST_F(InstallEngine, FullInstallationInOrder) {
  server_.serve("/dl/engine.tar.gz", archive_);
  // The size of 1 is wrong on purpose: it appears as the total in the first download event, but it
  // neither fails the installation nor stays the total once the transfer reports its real length.
  publish("/dl/engine.tar.gz", sha256_hex(archive_), R"(,"size":1)");
  auto dir = install_ai_engine(sink_, server_.url("/m.json"), env_);
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_EQ(*dir, installed_engine_dir());
  EXPECT_EQ(read_file(*dir / "main.py"), "print()");  // flattened
  // The marker does not take its version from the manifest, which says 3.1.
  EXPECT_EQ(read_file(*dir / ".orvek-packaged-install"), "version=0.12.5\n");
  // Exactly one sync, and in the final directory rather than a temporary one.
  EXPECT_EQ(synced_, std::vector<fs::path>{*dir});
  EXPECT_TRUE(fs::is_directory(cache_data_dir() / "paddlex"));
  EXPECT_TRUE(fs::is_directory(cache_data_dir() / "huggingface"));
  EXPECT_TRUE(fs::is_regular_file(models_data_dir() / "registry.json"));  // seeded, then upgraded
  EXPECT_FALSE(fs::exists(data() / "cache" / "engine-download" / "engine.tar.gz"));
  EXPECT_NE(read_file(root() / "user" / "user.toml").find(dir->string()), std::string::npos);

  const std::string n = std::to_string(archive_.size());
  // Two events are checked from the front and five from the back, so fewer than seven would make
  // the indexes overlap or run out of range.
  ASSERT_GE(events_.size(), 7u);
  EXPECT_EQ(events_[0], "manifest|Fetching engine manifest…|0/0");
  EXPECT_EQ(events_[1], "downloading|Downloading engine.tar.gz…|0/1");
  // Counted from the end, because the number of progress events before it depends on how the
  // transfer is split.
  EXPECT_EQ(events_[events_.size() - 5],
            "downloading|Downloading AI engine (" + n + "/" + n + " bytes)|" + n + "/" + n);
  EXPECT_EQ(events_[events_.size() - 4], "verifying|Verifying checksum…|0/0");
  EXPECT_EQ(events_[events_.size() - 3], "extracting|Extracting to " + dir->string() + "…|0/0");
  EXPECT_EQ(events_[events_.size() - 2], "sync|Installing Python dependencies (uv sync)…|0/0");
  EXPECT_EQ(events_.back(), "done|AI engine 3.1 ready|0/0");
}

TEST_F(InstallEngine, DigestMismatchKeepsTheArchiveAndThePreviousEngine) {
  models::test::write_file(installed_engine_dir() / "main.py", "old");
  // The URL ends in a slash and gives no file name, so the archive is stored as
  // orvek-ai-engine.tgz.
  server_.serve("/dl/", archive_);
  // 64 hex digits have the length of a SHA-256 digest, so it is the comparison that fails and not
  // the format.
  publish("/dl/", std::string(64, 'a'));
  auto dir = install_ai_engine(sink_, server_.url("/m.json"), env_);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "SHA-256 mismatch for orvek-ai-engine.tgz: expected " + std::string(64, 'a') +
                                       ", got " + sha256_hex(archive_));
  EXPECT_EQ(read_file(data() / "cache" / "engine-download" / "orvek-ai-engine.tgz"), archive_);
  EXPECT_EQ(read_file(installed_engine_dir() / "main.py"), "old");
  // Verifying is the last stage reached: extraction never began, which is why the old engine is
  // still there.
  EXPECT_EQ(events_.back(), "verifying|Verifying checksum…|0/0");
}

TEST_F(InstallEngine, DownloadWithoutLengthAndReadyEnvironment) {
  // A chunked response carries no Content-Length, and the manifest gives no size either, so the
  // total stays 0.
  server_.serve_chunked("/dl/e.tgz", archive_);
  publish("/dl/e.tgz", sha256_hex(archive_));
  env_.venv_is_ready = [](const fs::path&) { return true; };
  auto dir = install_ai_engine(sink_, server_.url("/m.json"), env_);
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  EXPECT_TRUE(synced_.empty());
  std::size_t counted = 0;
  for (const auto& e : events_) {
    if (!e.starts_with("downloading|Downloading AI engine (")) continue;
    ++counted;
    // For "downloading|Downloading AI engine (500/0 bytes)|500/0" the part after the last bar is
    // "500/0", so the line has to end with "/0 bytes)|500/0".
    EXPECT_TRUE(e.ends_with("/0 bytes)|" + e.substr(e.rfind('|') + 1))) << e;  // total 0 in text and counters
    EXPECT_TRUE(e.ends_with("/0")) << e;
  }
  // Without this the loop would also pass if no progress had been reported at all.
  EXPECT_GT(counted, 0u);
}

TEST_F(InstallEngine, DownloadFailures) {
  // Nothing is served under this path, so the manifest loads and the download itself gets the 404.
  publish("/dl/missing.tgz", sha256_hex(archive_));
  auto dir = install_ai_engine(sink_, server_.url("/m.json"), env_);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "download HTTP 404 Not Found: " + server_.url("/dl/missing.tgz"));

  const fs::path tgz = root() / "flat.tgz";
  // Two top folders are not flattened and neither holds main.py; with a correct digest the failure
  // comes only after extraction.
  test::write_archive(tgz, {test::dir("a"), test::dir("b")});
  const std::string flat = read_file(tgz);
  server_.serve("/dl/flat.tgz", flat);
  publish("/dl/flat.tgz", sha256_hex(flat));
  dir = install_ai_engine(sink_, server_.url("/m.json"), env_);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().message(), "extracted archive at " + installed_engine_dir().string() + " is missing main.py");
}

// Two processes installing on one data root at once take turns: both
// succeed, and neither sees the other's half-written archive.
TEST_F(InstallEngine, TwoProcessesOnOneDataRootBothSucceed) {
  // Slow enough that the two downloads would overlap.
  server_.route("/dl/engine.tgz", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(archive_.size(), "application/gzip",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               // Each call sends at most 256 bytes after a 20 ms pause: 600 bytes
                               // would go out as 256, 256 and 88. The limit also keeps the last
                               // piece from reading past the archive.
                               const size_t n = std::min<size_t>(archive_.size() - offset, 256);
                               return sink.write(archive_.data() + offset, n);
                             });
  });
  publish("/dl/engine.tgz", sha256_hex(archive_));
  const std::string manifest = server_.url("/m.json");
  pid_t children[2];
  for (pid_t& child : children) {
    // A fork copies only the calling thread, so the server keeps running in the parent alone and
    // both children download from it.
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto dir = install_ai_engine(models::EventSink{}, manifest, env_);
      // Test failures recorded in a child never reach the parent, so the message goes through a
      // file named after the child's pid, which the parent reads back below.
      if (!dir) models::test::write_file(root() / ("failed-" + std::to_string(::getpid())), dir.error().message());
      ::_exit(dir ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit, so that is tested first; a child
    // killed by a signal fails too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << read_file(root() / ("failed-" + std::to_string(child)));
  }
  EXPECT_EQ(read_file(installed_engine_dir() / "main.py"), "print()");
  EXPECT_FALSE(fs::exists(data() / "cache" / "engine-download" / "engine.tgz"));
}

TEST_F(InstallEngine, StalledTransfersEndWithTheStallAsCause) {
  auto s = models::provision_settings();
  // One second keeps the test short, and the number reappears in the expected messages.
  s.stall_seconds = 1;
  models::set_provision_settings(s);
  server_.serve_stalled("/stalled-manifest.json", 0, 0, /*before_head=*/true);
  server_.serve_stalled("/dl/stalled.tgz", 1 << 20, 10 << 20);
  publish("/dl/stalled.tgz", sha256_hex(archive_));
  struct Case {
    std::string manifest;
    std::vector<std::string> chain;
  };
  // Each chain runs from the outermost message to the cause, and the outer text already ends with
  // the cause. The first case stalls on the manifest, the second on the archive.
  const Case cases[] = {
      {server_.url("/stalled-manifest.json"),
       {"failed fetching engine manifest from " + server_.url("/stalled-manifest.json") +
            ": stalled: under 1 KiB/s for 1 s",
        "stalled: under 1 KiB/s for 1 s"}},
      {server_.url("/m.json"),
       {"download stream error: stalled: under 1 KiB/s for 1 s", "stalled: under 1 KiB/s for 1 s"}},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto dir = install_ai_engine(sink_, c.manifest, env_);
    // Well above the stall limit of one second, so it catches a transfer that hangs without
    // depending on exact timing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().chain(), c.chain);
  }
  EXPECT_FALSE(fs::exists(installed_engine_dir()));
}

}  // namespace
}  // namespace orvek::python
