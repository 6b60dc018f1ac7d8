// How provisioning reports progress to the page. The shell hands in a sink
// that forwards (event name, JSON payload text) to the web view; without one
// nothing is sent. A sink must not block and must not throw; what it does
// with a failure to deliver is its own affair.
#pragma once

#include <functional>
#include <string_view>

namespace orvek::models {

using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

}  // namespace orvek::models
