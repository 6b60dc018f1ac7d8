// The contract between the dispatcher and every action handler.
//
// A handler receives the request payload (null when the request had none),
// the read-only configuration and, for model actions, its engines. An info or
// health handler returns a plain `Json` and never fails; every other handler
// returns `HandlerResult`: the value that becomes the response's `data`, or an
// error code and message that become its `error`.
//
//   return handler_error(ErrorCode::EmptyChunks, "no chunks provided");
//   return handler_error("EMPTY_CHUNKS", "no chunks provided");  // the same;
//                                       // a word not in the table does not compile
//
// Error codes are values; their wire words live in one table (kErrorWords)
// and leave zorvin only through code_word. `Json` sorts object keys in byte
// order, which is how every `data` object leaves zorvin.
#pragma once

#include <array>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include <orvek/text/text.h>
#include <nlohmann/json.hpp>

namespace zorvin {

using Json = nlohmann::json;

enum class ErrorCode {
  InvalidRequest,
  UnknownAction,
  NotImplemented,
  InternalError,
  ModelNotFound,
  ModelLoadFailed,
  InferenceFailed,
  InvalidLabel,
  InvalidJson,
  EmptyChunks,
  EmptyDocument,
  EmptyInput,
  EmptyText,
  InvalidChunkingStrategy,
  FusionDisabled,
  MaskingDisabled,
  UnknownStrategy,
  OutputTooLarge,
  GlinerDisabled,
  SlmDisabled,
  OcrDisabled,
  OcrFailed,
  OcrEngineNotFound,
  InvalidImage,
};

struct ErrorWord {
  ErrorCode code;
  std::string_view word;
};

// Every code with its word on the wire, in the order of the enum.
inline constexpr std::array<ErrorWord, 24> kErrorWords{{
    {ErrorCode::InvalidRequest, "INVALID_REQUEST"},
    {ErrorCode::UnknownAction, "UNKNOWN_ACTION"},
    {ErrorCode::NotImplemented, "NOT_IMPLEMENTED"},
    {ErrorCode::InternalError, "INTERNAL_ERROR"},
    {ErrorCode::ModelNotFound, "MODEL_NOT_FOUND"},
    {ErrorCode::ModelLoadFailed, "MODEL_LOAD_FAILED"},
    {ErrorCode::InferenceFailed, "INFERENCE_FAILED"},
    {ErrorCode::InvalidLabel, "INVALID_LABEL"},
    {ErrorCode::InvalidJson, "INVALID_JSON"},
    {ErrorCode::EmptyChunks, "EMPTY_CHUNKS"},
    {ErrorCode::EmptyDocument, "EMPTY_DOCUMENT"},
    {ErrorCode::EmptyInput, "EMPTY_INPUT"},
    {ErrorCode::EmptyText, "EMPTY_TEXT"},
    {ErrorCode::InvalidChunkingStrategy, "INVALID_CHUNKING_STRATEGY"},
    {ErrorCode::FusionDisabled, "FUSION_DISABLED"},
    {ErrorCode::MaskingDisabled, "MASKING_DISABLED"},
    {ErrorCode::UnknownStrategy, "UNKNOWN_STRATEGY"},
    {ErrorCode::OutputTooLarge, "OUTPUT_TOO_LARGE"},
    {ErrorCode::GlinerDisabled, "GLINER_DISABLED"},
    {ErrorCode::SlmDisabled, "SLM_DISABLED"},
    {ErrorCode::OcrDisabled, "OCR_DISABLED"},
    {ErrorCode::OcrFailed, "OCR_FAILED"},
    {ErrorCode::OcrEngineNotFound, "OCR_ENGINE_NOT_FOUND"},
    {ErrorCode::InvalidImage, "INVALID_IMAGE"},
}};

// A new code is its value at the end of the enum and its row at the end of
// this table, with the table's size one more; the build fails while a row
// stands out of the enum's order.
constexpr bool rows_follow_the_enum() {
  for (std::size_t i = 0; i < kErrorWords.size(); ++i)
    if (static_cast<std::size_t>(kErrorWords[i].code) != i) return false;
  return true;
}
static_assert(rows_follow_the_enum(), "kErrorWords must list every ErrorCode in the order of the enum");

[[nodiscard]] constexpr std::string_view code_word(ErrorCode code) {
  return kErrorWords[static_cast<std::size_t>(code)].word;
}

inline bool operator==(ErrorCode code, std::string_view word) { return code_word(code) == word; }
inline std::ostream& operator<<(std::ostream& out, ErrorCode code) { return out << code_word(code); }

// A code given by value or by its word; the word is looked up when the
// program is compiled.
struct CodeWord {
  ErrorCode code;
  constexpr CodeWord(ErrorCode c) : code(c) {}                  // NOLINT: implicit on purpose
  consteval CodeWord(const char* word) : code(lookup(word)) {}  // NOLINT: implicit on purpose

 private:
  static consteval ErrorCode lookup(std::string_view word) {
    for (const ErrorWord& w : kErrorWords)
      if (w.word == word) return w.code;
    throw "error code word not in kErrorWords";  // fails the compilation
  }
};

struct HandlerError {
  ErrorCode code;
  std::string message;  // readable, sent unchanged
};

using HandlerResult = std::expected<Json, HandlerError>;

inline std::unexpected<HandlerError> handler_error(CodeWord code, std::string message) {
  return std::unexpected(HandlerError{code.code, std::move(message)});
}

// The code of a model load that failed with `message`: "MODEL_NOT_FOUND" when
// the message, lower-cased with the full Unicode mapping, holds "not found";
// else "MODEL_LOAD_FAILED". The one rule for both model engines.
[[nodiscard]] inline ErrorCode load_error_code(std::string_view message) {
  return orvek::text::to_lower(message).find("not found") != std::string::npos ? ErrorCode::ModelNotFound
                                                                               : ErrorCode::ModelLoadFailed;
}

}  // namespace zorvin
