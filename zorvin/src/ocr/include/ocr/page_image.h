// Reading and decoding one page image file into 8-bit RGB.
//
//   auto image = load_page_image("/tmp/page-1.png");
//   if (!image) image.error().stage is Open, Format or Decode, .text the cause
//
// The bytes are read here and decoded from memory; EXIF orientation is
// ignored. Formats: PNG, JPEG, GIF, BMP, ICO, TIFF, WebP, PNM, TGA, DDS,
// Radiance HDR, OpenEXR, farbfeld and QOI, told apart by their leading bytes,
// else by the file name's extension (TGA has no signature). Images above
// kMaxImagePixels are refused as a decode failure. Any channel layout and
// depth becomes 8-bit RGB; alpha is dropped.
// Tested by tests/ocr/page_image_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <opencv2/core.hpp>

namespace zorvin::ocr {

inline constexpr std::uint64_t kMaxImagePixels = 1ull << 27;  // 134 million
inline constexpr std::uint64_t kMaxImageFileBytes = 512ull << 20;

enum class ImageFormat { Unknown, Png, Jpeg, Gif, Bmp, Ico, Tiff, WebP, Pnm, Tga, Dds, Hdr, Exr, Farbfeld, Qoi };

struct ImageError {
  enum class Stage { Open, Format, Decode };
  Stage stage = Stage::Decode;
  std::string text;
};

[[nodiscard]] ImageFormat format_from_extension(const std::string& path);
[[nodiscard]] ImageFormat format_from_bytes(std::span<const std::uint8_t> head);

// Decodes `bytes` of format `format` into CV_8UC3 RGB, or the decoder's text.
[[nodiscard]] std::expected<cv::Mat, std::string> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format);

[[nodiscard]] std::expected<cv::Mat, ImageError> load_page_image(const std::string& path);

namespace codecs {
// Decoders for the formats OpenCV lacks; each gives CV_8UC3 RGB.
std::expected<cv::Mat, std::string> decode_gif(std::span<const std::uint8_t> bytes);
std::expected<cv::Mat, std::string> decode_tga(std::span<const std::uint8_t> bytes);
std::expected<cv::Mat, std::string> decode_qoi(std::span<const std::uint8_t> bytes);
std::expected<cv::Mat, std::string> decode_farbfeld(std::span<const std::uint8_t> bytes);
std::expected<cv::Mat, std::string> decode_ico(std::span<const std::uint8_t> bytes);
std::expected<cv::Mat, std::string> decode_dds(std::span<const std::uint8_t> bytes);
// Refuses sizes of zero or above kMaxImagePixels.
std::expected<void, std::string> check_size(std::uint64_t width, std::uint64_t height);
}  // namespace codecs

}  // namespace zorvin::ocr
