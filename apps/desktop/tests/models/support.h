// Shared helpers of the provisioning tests: an isolated environment with the
// runtime paths fixed inside a scratch directory, and a one-shot digest as
// an oracle independent of the streamed one.
#pragma once

#include <openssl/sha.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/test_support.h"
#include "models/settings.h"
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

// Captures the process logger's lines while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    previous_ = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines containing `needle`.
  [[nodiscard]] std::size_t count(std::string_view needle) const {
    const std::lock_guard guard(sink_->lock);
    std::size_t n = 0;
    for (const auto& line : sink_->lines) n += line.find(needle) != std::string::npos;
    return n;
  }
  [[nodiscard]] bool contains(std::string_view needle) const { return count(needle) > 0; }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lock;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const std::lock_guard guard(lock);
      lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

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
