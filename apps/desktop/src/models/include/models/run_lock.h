// The one lock that serialises engine installs and model downloads
// (internal): both write into the same data folders.
#pragma once

#include <mutex>

namespace orvek::models::detail {

[[nodiscard]] std::mutex& provision_run_lock();

}  // namespace orvek::models::detail
