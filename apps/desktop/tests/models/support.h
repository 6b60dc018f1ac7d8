// Shared helpers of the provisioning tests: an isolated environment with the
// runtime paths fixed inside a scratch directory, and a one-shot digest as
// an oracle independent of the streamed one.
#pragma once

#include <openssl/sha.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/test_support.h"
#include "models/settings.h"
#include "support/log_capture.h"
#include "utils/runtime_paths.h"

namespace orvek::models::test {

namespace fs = std::filesystem;
using config::test::read_file;
using config::test::write_file;

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : md) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

using desktop::testkit::LogCapture;

// Application root <scratch>/app, data root <scratch>/data, default
// provisioning settings.
class ProvisionTest : public config::test::IsolatedTest {
 protected:
  void TearDown() override {
    reset_provision_settings();
    IsolatedTest::TearDown();
  }
  void SetUp() override {
    IsolatedTest::SetUp();
    reset_provision_settings();
    app_ = root() / "app";
    data_ = root() / "data";
    fs::create_directories(app_);
    utils::init_runtime_paths(app_, root() / "user", data_);
  }
  [[nodiscard]] const fs::path& app() const { return app_; }
  [[nodiscard]] const fs::path& data() const { return data_; }

 private:
  fs::path app_;
  fs::path data_;
};

}  // namespace orvek::models::test
