// Shared helpers of the recognition tests: a scratch folder, a model folder
// whose files link to the cached networks under names the service accepts,
// and a loaded pipeline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvek/testkit/testkit.h>

#include "ocr/engine/ocr_lite.h"
#include "page_render.h"

namespace zorvin::ocr::testing {

// The cached networks, or empty when the dependency cache lacks them.
std::filesystem::path networks_dir();
bool networks_available();
// The cached file of one role ("det", "cls", "rec", "dict") in networks_dir().
std::string cached_network(const char* role);

#define SKIP_WITHOUT_NETWORKS()                                                                     \
  if (!::zorvin::ocr::testing::networks_available())                                                \
  GTEST_SKIP() << "recognition networks not in " << ::zorvin::ocr::testing::networks_dir().string() \
               << " (run scripts/deps.sh)"

// A fresh folder removed at destruction.
class ScratchDir : public orvek::testkit::ScratchDir {
 public:
  ScratchDir() : orvek::testkit::ScratchDir("zorvin-ocr") {}
  std::string file(const std::string& name) const { return (path() / name).string(); }
};

// Appends `v` in little-endian byte order, for hand-made image headers.
inline void put_le16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  put_le16(b, static_cast<std::uint16_t>(v));
  put_le16(b, static_cast<std::uint16_t>(v >> 16));
}

// Writes `bytes` to `path` (folders made on the way).
inline void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  orvek::testkit::write_file(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// Links det, cls, rec (and the dictionary when `with_dict`) into `dir` under
// accepted names; `skip` names one role left out ("det", "cls", "rec").
void make_model_dir(const std::filesystem::path& dir, const std::string& skip = {}, bool with_dict = true);

// One pipeline per test binary, loaded with the dictionary (null without networks).
const OcrLite* shared_pipeline();

// Recognised texts of a page drawn from `spec`, in block order.
std::vector<std::string> recognise(const PageSpec& spec, OcrResult* result = nullptr);

}  // namespace zorvin::ocr::testing
