// Reads the language model's answer: one JSON object, possibly inside a code
// fence or wrapped in prose, with the lists new_entities, rejected_entities
// and validated_entities. The items are not examined here.
//
//   auto raw = parse_slm_output("Here:\n```json\n{\"new_entities\":[]}\n```");
//   // raw->new_entities.empty()
//
// Tested by tests/slm/parser_test.cpp.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "handler.h"

namespace zorvin::slm {

struct RawSlmOutput {
  std::vector<Json> new_entities;
  std::vector<Json> rejected_entities;
  std::vector<Json> validated_entities;
};

// Fails with code "INVALID_JSON" and "empty model output" or "model output
// is not valid JSON".
[[nodiscard]] std::expected<RawSlmOutput, HandlerError> parse_slm_output(std::string_view answer);

}  // namespace zorvin::slm
