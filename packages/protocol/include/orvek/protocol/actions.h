// The action names both programs agree on: every name zorvin recognises,
// with the capability it belongs to. zorvin's dispatcher switches on
// `Action` (so a new name without a handler does not compile), and the
// desktop's worker routing (`ZorvinConfig::backend_for_action`) reads the
// capability of the names it routes.
//
//   auto a = orvek::protocol::find_action("gliner_detect");
//   // a->action == Action::GlinerDetect, a->capability == Capability::Gliner
//   orvek::protocol::find_action("nope");  // nullptr
//
// Where the two programs differ, the table says so: "reload_config" and
// "cleanup_temps" are served by zorvin but never routed by capability (the
// desktop sends them to each worker itself), and the four deferred names are
// recognised by zorvin only to answer "NOT_IMPLEMENTED".
// Tested, for both programs, by zorvin/tests/service/dispatcher_test.cpp and
// the desktop's routing test apps/desktop/tests/config/schema_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvek::protocol {

// The capability an action belongs to; `Core` is zorvin itself.
enum class Capability : std::uint8_t { Core, Chunking, Fusion, Masking, Gliner, Models, Ocr, Slm, Deferred };

enum class Action : std::uint8_t {
  Ping,
  Health,
  Version,
  Shutdown,
  CleanupTemps,
  ReloadConfig,
  ModelsStatus,
  ModelsEnsure,
  ChunkDocument,
  ChunkInfo,
  ChunkHealth,
  FusionMerge,
  FusionInfo,
  FusionHealth,
  MaskingApply,
  MaskingDemask,
  MaskingExport,
  MaskingInfo,
  MaskingHealth,
  GlinerDetect,
  GlinerInfo,
  GlinerHealth,
  GlinerReloadModel,
  SlmDetect,
  SlmInfo,
  SlmHealth,
  SlmReloadModel,
  OcrProcess,
  OcrInfo,
  OcrHealth,
  GetConfig,
  GetModels,
  GetHardware,
  ValidateDocument,
};
// The number of actions: one more than the last value above (a value added
// at the end moves it). The table in actions.cpp has exactly this many rows,
// in the order above; the build fails otherwise.
inline constexpr std::size_t kActionCount = static_cast<std::size_t>(Action::ValidateDocument) + 1;

struct ActionInfo {
  Action action;
  std::string_view name;  // the wire name, exact and case-sensitive
  Capability capability;
  bool routed;  // listed by the desktop's routing by capability
};

// All recognised names, in the order of `Action`.
[[nodiscard]] std::span<const ActionInfo> all_actions() noexcept;

// The entry of an exact name, or nullptr.
[[nodiscard]] const ActionInfo* find_action(std::string_view name) noexcept;

}  // namespace orvek::protocol
