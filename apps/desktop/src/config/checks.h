// The value checks of the settings (internal), written once in one rule
// table for the two places that make them: the user.toml writers refuse a
// bad value a settings page gives ("batch_size must be >= 1"), and the
// validator refuses a bad value of the loaded configuration
// ("gliner.batch_size must be >= 1"). Each rule says, for each place,
// whether and when it applies and the text of its refusal, since the two
// differ: the writer checks only the values it is given, the validator the
// whole loaded section.
//
//   if (auto refused = detail::first_refusal(prefs)) return fail(std::string(*refused));
//
// Tested by tests/config/checks_test.cpp.
#pragma once

#include <optional>
#include <string_view>

#include "config/app_config.h"
#include "config/user_prefs.h"

namespace orvek::config::detail {

// The first value check the loaded configuration fails, in the validator's
// order (section by section); none when all pass. The directory checks are
// not among these.
[[nodiscard]] std::optional<std::string_view> first_loaded_failure(const AppConfig& config);

// The first check a writer's given values fail, in that writer's order;
// none when all pass. Values not given are not checked.
[[nodiscard]] std::optional<std::string_view> first_refusal(const user_prefs::OcrPrefs& prefs);
[[nodiscard]] std::optional<std::string_view> first_refusal(const user_prefs::SlmPrefs& prefs);
[[nodiscard]] std::optional<std::string_view> first_refusal(const user_prefs::GlinerPrefs& prefs);
[[nodiscard]] std::optional<std::string_view> first_refusal(const user_prefs::FusionPrefs& prefs);
[[nodiscard]] std::optional<std::string_view> first_refusal(const user_prefs::MaskingPrefs& prefs);
[[nodiscard]] std::optional<std::string_view> first_refusal(const user_prefs::PrivacyPrefs& prefs);
[[nodiscard]] std::optional<std::string_view> first_refusal(const user_prefs::AppearancePrefs& prefs);

}  // namespace orvek::config::detail
