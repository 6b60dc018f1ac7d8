// The action table; see actions.h.
#include "orvek/protocol/actions.h"

namespace orvek::protocol {
namespace {

using enum Action;
using C = Capability;

// Row i holds the action whose enum value is i, which the assertions below enforce at build time.
// A new action therefore needs its row at the same position as its enumerator, not simply at the
// end.
constexpr ActionInfo kActions[] = {
    {Ping, "ping", C::Core, true},
    {Health, "health", C::Core, true},
    {Version, "version", C::Core, true},
    {Shutdown, "shutdown", C::Core, true},
    {CleanupTemps, "cleanup_temps", C::Core, false},
    {ReloadConfig, "reload_config", C::Core, false},
    {ModelsStatus, "models_status", C::Models, true},
    {ModelsEnsure, "models_ensure", C::Models, true},
    {ChunkDocument, "chunk_document", C::Chunking, true},
    {ChunkInfo, "chunk_info", C::Chunking, true},
    {ChunkHealth, "chunk_health", C::Chunking, true},
    {FusionMerge, "fusion_merge", C::Fusion, true},
    {FusionInfo, "fusion_info", C::Fusion, true},
    {FusionHealth, "fusion_health", C::Fusion, true},
    {MaskingApply, "masking_apply", C::Masking, true},
    {MaskingDemask, "masking_demask", C::Masking, true},
    {MaskingExport, "masking_export", C::Masking, true},
    {MaskingInfo, "masking_info", C::Masking, true},
    {MaskingHealth, "masking_health", C::Masking, true},
    {GlinerDetect, "gliner_detect", C::Gliner, true},
    {GlinerInfo, "gliner_info", C::Gliner, true},
    {GlinerHealth, "gliner_health", C::Gliner, true},
    {GlinerReloadModel, "gliner_reload_model", C::Gliner, true},
    {SlmDetect, "slm_detect", C::Slm, true},
    {SlmInfo, "slm_info", C::Slm, true},
    {SlmHealth, "slm_health", C::Slm, true},
    {SlmReloadModel, "slm_reload_model", C::Slm, true},
    {OcrProcess, "ocr_process", C::Ocr, true},
    {OcrInfo, "ocr_info", C::Ocr, true},
    {OcrHealth, "ocr_health", C::Ocr, true},
    {GetConfig, "get_config", C::Deferred, false},
    {GetModels, "get_models", C::Deferred, false},
    {GetHardware, "get_hardware", C::Deferred, false},
    {ValidateDocument, "validate_document", C::Deferred, false},
};

// Compares each row's enum value with its index. It is constexpr so that the static_assert can run
// it, and two swapped rows stop the build instead of mislabelling an action.
constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < std::size(kActions); ++i)
    if (static_cast<std::size_t>(kActions[i].action) != i) return false;
  return true;
}
static_assert(in_enum_order(), "kActions follows the order of Action");
// The order check alone would accept a table that ends early, since the rows still present match
// their indexes. The count catches a missing last row.
static_assert(std::size(kActions) == kActionCount, "one row per Action");

}  // namespace

std::span<const ActionInfo> all_actions() noexcept { return kActions; }

// Linear scan with an exact, case-sensitive match, so "ping" is found and "Ping" is not. The
// result points into the static table: it stays valid for the whole run and must not be freed. An
// unknown name gives null.
const ActionInfo* find_action(std::string_view name) noexcept {
  for (const auto& a : kActions)
    if (a.name == name) return &a;
  return nullptr;
}

}  // namespace orvek::protocol
