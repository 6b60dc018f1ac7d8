// What the language model is shown for one chunk: the system turn of the
// mode, the user turn with the instruction line and a compact JSON context
// (chunk text, allowed labels, rule and span-model detections), the retry
// turns after an unparsable answer, and the chat markup the runtime
// tokenises.
//
//   auto turns = build_messages("c1", 3, "نص", regex, gliner, labels, "completion");
//   std::string prompt = format_qwen_chat(turns);
//   // "<|im_start|>system\n...<|im_end|>\n<|im_start|>user\n...<|im_end|>\n<|im_start|>assistant\n"
//
// Mode words are "completion", "review" and "both", compared exactly; any
// other word is treated as "completion". Tested by tests/slm/prompt_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handler.h"

namespace zorvin::slm {

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

// One detection made before the language model ran (rules or span model).
struct PriorRef {
  std::string id;
  std::string label;
  std::string text;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  double confidence = 0.0;
  std::string source;
  std::string chunk;  // empty when the record names no chunk
};

// The fixed texts, exposed for their tests.
std::string_view system_prompt(std::string_view mode);
std::string_view instruction_line(std::string_view mode);
std::string_view schema_text(std::string_view mode);

// The prior summary object shown to the model.
[[nodiscard]] Json summarize(const PriorRef& prior);

// [system, user] for one chunk.
[[nodiscard]] std::vector<ChatMessage> build_messages(std::string_view chunk_id, std::optional<std::uint32_t> page,
                                                      std::string_view chunk_text,
                                                      const std::vector<PriorRef>& regex_priors,
                                                      const std::vector<PriorRef>& gliner_priors,
                                                      const std::vector<std::string>& target_labels,
                                                      std::string_view mode);

// The sent turns, then the previous reply (its first 2,000 characters) as an
// assistant turn, then the request to answer again with only the JSON object.
[[nodiscard]] std::vector<ChatMessage> repair_messages(const std::vector<ChatMessage>& sent,
                                                       std::string_view previous_reply, std::string_view mode);

// Chat markup: each turn as "<|im_start|>role\ncontent<|im_end|>\n", then
// "<|im_start|>assistant\n". Nothing is escaped or trimmed.
[[nodiscard]] std::string format_qwen_chat(const std::vector<ChatMessage>& messages);

}  // namespace zorvin::slm
