// The failure value of model and engine provisioning: the configuration's
// chain of messages, outermost first (config/config_error.h). Users are shown
// `message()`; the causes stay attached for logs and tests (`chain()`).
#pragma once

#include "config/config_error.h"

namespace orvek::models {

using Error = config::ConfigError;

}  // namespace orvek::models
