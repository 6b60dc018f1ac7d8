// The script the window injects into the page before the page's own scripts:
// the environment flag and the bridge object described in README-BRIDGE.txt.
#pragma once

namespace orvek::shell {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kMessageHandler = "orvek";
// The page-side function the window calls with (event, payload_json).
inline constexpr const char* kDeliverCall = "window.__orvekDeliver(event, payload)";

extern const char* const kBridgeScript;

}  // namespace orvek::shell
