// The process-wide provisioning settings. Tested through tests/models/http_test.cpp.
#include "models/settings.h"

#include <mutex>

namespace orvek::models {
namespace {

std::mutex g_lock;
ProvisionSettings g_settings;  // guarded by g_lock

}  // namespace

ProvisionSettings provision_settings() {
  std::lock_guard lock(g_lock);
  return g_settings;
}

void set_provision_settings(ProvisionSettings settings) {
  std::lock_guard lock(g_lock);
  g_settings = std::move(settings);
}

void reset_provision_settings() { set_provision_settings(ProvisionSettings{}); }

}  // namespace orvek::models
