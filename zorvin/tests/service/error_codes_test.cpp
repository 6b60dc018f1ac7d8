// zorvin's error codes: one word table in the order of the enum, and the one
// rule that names a failed model load.
#include <set>

#include <gtest/gtest.h>

#include "handler.h"

namespace zorvin {
namespace {

// Keeps the table of error words in step with the enum and fixes how a load message is sorted into
// a code. Both are plain lookups without shared state.
TEST(ErrorCodes, OneWordPerCodeInEnumOrder) {
  std::set<std::string_view> words;
  for (std::size_t i = 0; i < kErrorWords.size(); ++i) {
    const ErrorWord& w = kErrorWords[i];
    // The row number must equal the enum value, so a code added in the middle needs its row at the
    // same place.
    EXPECT_EQ(static_cast<std::size_t>(w.code), i) << w.word;
    // insert reports false for a word already seen, which catches duplicates.
    EXPECT_TRUE(words.insert(w.word).second) << w.word;
    for (char c : w.word) EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_') << w.word;
  }
  EXPECT_EQ(code_word(ErrorCode::OcrEngineNotFound), "OCR_ENGINE_NOT_FOUND");
  EXPECT_EQ(handler_error("EMPTY_CHUNKS", "m").error().code, ErrorCode::EmptyChunks);
}

TEST(ErrorCodes, LoadFailuresAreNotFoundOnlyWhenTheMessageSaysSo) {
  struct Case {
    const char* message;
    ErrorCode code;
  } cases[] = {
      {"model.onnx not found under /m", ErrorCode::ModelNotFound},
      {"failed to load SLM model '/m/x.gguf': File NOT FOUND", ErrorCode::ModelNotFound},
      {"\u0627\u0644\u0646\u0645\u0648\u0630\u062c Not Found \u0641\u064a /m", ErrorCode::ModelNotFound},
      {"onnxruntime load model: protobuf parsing failed", ErrorCode::ModelLoadFailed},
      {"notfound", ErrorCode::ModelLoadFailed},
      {"", ErrorCode::ModelLoadFailed},
  };
  // The words "not found" decide, in any letter case and anywhere in the message; without the
  // space, or with an empty message, it counts as a failed load.
  for (const auto& c : cases) EXPECT_EQ(load_error_code(c.message), c.code) << c.message;
}

}  // namespace
}  // namespace zorvin
