// The error value of the recognition pipeline. Every stage returns its
// result or an OcrError; a failing stage ends the whole `OcrLite::detect`
// call without a partial result.
// Tested by tests/ocr/engine_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ocr/engine/ocr_result.h"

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
      case Kind::Io:
        return "Io error: " + text;
      case Kind::SessionNotInitialized:
        return "Session not initialized";
      default:
        return text;
    }
  }
};

template <typename T>
using OcrResultOr = std::expected<T, OcrError>;
using OcrStatus = std::expected<void, OcrError>;

inline std::unexpected<OcrError> ocr_fail(OcrError error) { return std::unexpected(std::move(error)); }

}  // namespace zorvin::ocr
