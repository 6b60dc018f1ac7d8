// The ORVEK window: our webview layer on GTK 3 and WebKitGTK 4.1. The only
// code of the desktop application that includes GTK or WebKit.
//
//   int main() { return orvek::shell::run(); }
//
// run() installs logging, prepares the embedded page, and runs the
// GtkApplication "com.ORVEK.app" (a second start hands over to the running
// window and ends). When the loop is ready it creates the window "main"
// (1280 × 800, at least 720 × 520) showing the embedded page, then runs the
// start-up step (lib/), and only then serves the page's calls; calls made
// before that wait. The page-side API is in README-BRIDGE.txt.
//
// A test-only hook: with ORVEK_SHELL_SELFTEST=<script.js> set, the window
// runs that script's body in the page once it has loaded, prints
// "SELFTEST-RESULT <json>" and "FIRST-PAINT-MS <n>", writes a screenshot to
// ORVEK_SHELL_SELFTEST_SHOT when set, and quits. Right after starting the
// script it sends three events "orvek://selftest" {n: 1..3, text} that the
// script may listen for. With ORVEK_SHELL_SELFTEST_SHOTS=<folder> set too,
// the script can keep screenshots on its way:
//   await window.webkit.messageHandlers.orvek_shot.postMessage("import-done");
// writes <folder>/import-done.png (names of a-z, 0-9 and '-', at most 64) and
// resolves to true once the file is written.
// Tested by tests/shell/window_test.cpp (under xvfb-run + dbus-run-session).
#pragma once

namespace orvek::shell {

// Reads no command-line arguments; returns the event loop's exit code.
int run();

}  // namespace orvek::shell
