// The one table of pinned digests and sizes of the model files the system
// provisions. A digest that is not known is empty: checks that need it fail
// closed rather than accept an unchecked file.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvek::pins {

struct ModelPin {
  std::string_view name;    // registry name: "gliner", "slm"
  std::string_view sha256;  // 64 lower-case hex digits, or empty when not known
  std::uint64_t size_bytes; // 0 when not pinned
};

// The span model's model.onnx as provisioned.
inline constexpr std::uint64_t kGlinerModelSize = 1157113250;

inline constexpr ModelPin kModelPins[] = {
    {"gliner", "", kGlinerModelSize},
    {"slm", "", 0},
};

inline constexpr const ModelPin* find_model_pin(std::string_view name) {
  for (const auto& pin : kModelPins)
    if (pin.name == name) return &pin;
  return nullptr;
}

}  // namespace orvek::pins
