// The error value of the recognition pipeline and the records that pass
// between its stages (detection, line crops and direction, line recognition)
// and out to the service.
//
// Every stage returns its result or an OcrError; a failing stage ends the
// whole `OcrLite::detect` call without a partial result.
// Tested by tests/ocr/engine_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zorvin::ocr {

struct OcrError {
  enum class Kind {
    Onnx,                   // an ONNX Runtime failure; `text` is its message
    Io,                     // the dictionary file could not be read
    SessionNotInitialized,  // a network needed by the call is not loaded
    Model,                  // the pipeline's own complaint about a network
  };
  Kind kind = Kind::Onnx;
  std::string text;

  static OcrError onnx(std::string message) { return {Kind::Onnx, std::move(message)}; }
  static OcrError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static OcrError not_initialized() { return {Kind::SessionNotInitialized, {}}; }
  static OcrError model(std::string message) { return {Kind::Model, std::move(message)}; }

  // "Io error: ..." for Io, "Session not initialized", else the text itself.
  [[nodiscard]] std::string display() const {
    switch (kind) {
      case Kind::Io: return "Io error: " + text;
      case Kind::SessionNotInitialized: return "Session not initialized";
      default: return text;
    }
  }
};

template <typename T>
using OcrResultOr = std::expected<T, OcrError>;
using OcrStatus = std::expected<void, OcrError>;

inline std::unexpected<OcrError> ocr_fail(OcrError error) { return std::unexpected(std::move(error)); }

struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const Point&) const = default;
};

// Four corners (top-left, top-right, bottom-right, bottom-left) in
// padded-page pixels, and the mean detection probability inside the region.
struct TextBox {
  std::vector<Point> points;
  float score = 0.0f;
};

// Direction of one line: index 0 upright, 1 turned by 180 degrees.
struct Angle {
  std::int32_t index = 0;
  float score = 0.0f;
};

struct TextLine {
  std::string text;
  float score = 0.0f;  // NaN when no character was decoded
};

struct TextBlock {
  std::vector<Point> box_points;  // source-image pixels
  float box_score = 0.0f;
  std::int32_t angle_index = 0;
  float angle_score = 0.0f;
  std::string text;
  float text_score = 0.0f;
};

struct OcrResult {
  std::vector<TextBlock> text_blocks;  // detection order
};

}  // namespace zorvin::ocr
