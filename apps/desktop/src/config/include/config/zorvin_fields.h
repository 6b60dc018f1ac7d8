// The settings that reach zorvin from ORVEK, one row each, and the road each
// takes. zorvin reads the configuration files itself, with keys and defaults
// of its own; the values below it takes from ORVEK instead, so that what a
// settings page saves is what zorvin acts on. Two roads:
//
//  - Start: a variable of zorvin's start environment, set by the zorvin
//    manager (sidecar_command). zorvin reads it only when it starts, so a
//    setter whose reloaded configuration moves one of these values restarts
//    zorvin (start_settings_differ) instead of sending "reload_config".
//  - MaskingRequest: a payload key of each masking request ("masking_export",
//    "masking_apply") that the request leaves out; the page sends none.
//
//   for (const auto& [variable, value] : start_environment(config)) cmd.set_env(variable, value);
//   if (start_settings_differ(before, after)) restart zorvin;   // else "reload_config"
//   Json defaults = masking_request_defaults(config);           // {"strategy":…,"placeholder":…,…}
//
// Both roads read the one row list, zorvin_fields(): a new value for zorvin
// is one row there (and, for the start road, its reader in zorvin's
// configuration). Tested by tests/config/zorvin_fields_test.cpp and, as
// zorvin receives them, tests/sidecar/manager_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_config.h"

namespace orvek::config {

enum class ZorvinRoad { Start, MaskingRequest };

// One value for zorvin: its road, the environment variable or payload key it
// goes by, and where it sits in AppConfig (section, then member).
template <class S, class T>
struct ZorvinField {
  ZorvinRoad road;
  std::string_view name;
  S AppConfig::*section;
  T S::*member;

  [[nodiscard]] const T& of(const AppConfig& config) const { return (config.*section).*member; }
};

// Every row, start variables in the order zorvin's start environment lists
// them after the directories.
constexpr auto zorvin_fields() {
  using R = ZorvinRoad;
  using C = AppConfig;
  return std::tuple{
      ZorvinField{R::Start, "ORVEK_SLM__ENABLED", &C::slm, &SlmConfig::enabled},
      ZorvinField{R::Start, "ORVEK_SLM__MODE", &C::slm, &SlmConfig::mode},
      ZorvinField{R::Start, "ORVEK_SLM__MODEL", &C::slm, &SlmConfig::model},
      ZorvinField{R::Start, "ORVEK_SLM__TEMPERATURE", &C::slm, &SlmConfig::temperature},
      ZorvinField{R::Start, "ORVEK_SLM__MAX_TOKENS", &C::slm, &SlmConfig::max_tokens},
      ZorvinField{R::Start, "ORVEK_SLM__TIMEOUT_SECONDS", &C::slm, &SlmConfig::timeout_seconds},
      ZorvinField{R::Start, "ORVEK_SLM__SKIP_DENSE_CHUNKS", &C::slm, &SlmConfig::skip_dense_chunks},
      ZorvinField{R::Start, "ORVEK_FUSION__REGEX_WEIGHT", &C::fusion, &FusionConfig::regex_weight},
      ZorvinField{R::Start, "ORVEK_FUSION__GLINER_WEIGHT", &C::fusion, &FusionConfig::gliner_weight},
      ZorvinField{R::Start, "ORVEK_FUSION__SLM_WEIGHT", &C::fusion, &FusionConfig::slm_weight},
      ZorvinField{R::Start, "ORVEK_FUSION__OVERLAP_IOU_THRESHOLD", &C::fusion, &FusionConfig::overlap_iou_threshold},
      ZorvinField{R::MaskingRequest, "strategy", &C::masking, &MaskingConfig::default_strategy},
      ZorvinField{R::MaskingRequest, "placeholder", &C::masking, &MaskingConfig::placeholder},
      ZorvinField{R::MaskingRequest, "preserve_length", &C::masking, &MaskingConfig::preserve_length},
  };
}

// The start road's variables with their values as zorvin reads them: "true"
// or "false", integers in decimal, texts as they are, floats in the shortest
// decimal that reads back to the same 32-bit value (0.1 -> "0.1", 1 -> "1").
[[nodiscard]] std::vector<std::pair<std::string_view, std::string>> start_environment(const AppConfig& config);

// True when a start-road value differs between the two configurations.
[[nodiscard]] bool start_settings_differ(const AppConfig& a, const AppConfig& b);

// The masking-request road as one JSON object, payload key -> configured value.
[[nodiscard]] nlohmann::json masking_request_defaults(const AppConfig& config);

// Puts each key of `defaults` (masking_request_defaults) that `payload` lacks
// into it; keys the request gives stay as given.
void fill_masking_request(nlohmann::json& payload, const nlohmann::json& defaults);

}  // namespace orvek::config
