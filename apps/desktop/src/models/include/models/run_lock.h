// The process-wide provisioning locks (internal), each held only while its
// files are written, never across a whole run.
#pragma once

#include <mutex>

namespace orvek::models::detail {

// Held while one model file is downloaded, tested and moved into place.
[[nodiscard]] std::mutex& model_file_lock();
// Held by an engine installation from its archive's download until the new
// engine folder is in place: two installations share the archive's path.
[[nodiscard]] std::mutex& engine_install_lock();

}  // namespace orvek::models::detail
