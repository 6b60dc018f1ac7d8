// The test-only hook of the window (see shell.h): after the page has
// loaded, wait for its first paint, run the given script body in the page,
// print its value, keep a screenshot, quit.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <cairo.h>

#include "shell/gobject_ptr.h"
#include "shell/shell_private.h"

namespace orvek::shell::detail {
namespace {

struct SelftestState {
  Shell* shell;
  WebKitWebView* view;
  std::string script;
};

void finish(SelftestState* st) {
  std::fflush(stdout);
  g_application_quit(g_application_get_default());
  delete st;
}

void after_script(GObject* source, GAsyncResult* result, gpointer data) {
  auto* st = static_cast<SelftestState*>(data);
  GError* raw = nullptr;
  GPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  GErrorPtr err(raw);
  if (err) {
    std::printf("SELFTEST-ERROR %s\n", err->message);
  } else {
    GChars json(value ? jsc_value_to_json(value.get(), 0) : nullptr);
    std::printf("SELFTEST-RESULT %s\n", json ? json.get() : "null");
  }
  std::fflush(stdout);
  const char* shot = std::getenv("ORVEK_SHELL_SELFTEST_SHOT");
  if (shot == nullptr || *shot == '\0') return finish(st);
  webkit_web_view_get_snapshot(
      st->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* st = static_cast<SelftestState*>(data);
        GError* raw = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
        GErrorPtr err(raw);
        if (surface != nullptr) {
          cairo_surface_write_to_png(surface, std::getenv("ORVEK_SHELL_SELFTEST_SHOT"));
          cairo_surface_destroy(surface);
        } else {
          std::printf("SELFTEST-SHOT-ERROR %s\n", err ? err->message : "no surface");
        }
        finish(st);
      },
      st);
}

void after_paint(GObject* source, GAsyncResult* result, gpointer data) {
  auto* st = static_cast<SelftestState*>(data);
  GError* raw = nullptr;
  GPtr<JSCValue> ignored(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  GErrorPtr err(raw);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process_start()).count();
  std::printf("FIRST-PAINT-MS %.1f\n", ms);
  std::fflush(stdout);
  webkit_web_view_call_async_javascript_function(st->view, st->script.c_str(), -1, nullptr, nullptr,
                                                 "orvek://selftest", nullptr, after_script, st);
  // Three events with text that would break a script if it were pasted in:
  // the script can listen for them and check their order.
  for (int n = 1; n <= 3; ++n)
    st->shell->post_event("orvek://selftest", nlohmann::json{{"n", n}, {"text", "</script>'\"`${x}\\"}}.dump());
}

}  // namespace

void Shell::run_selftest() {
  std::ifstream in(std::getenv("ORVEK_SHELL_SELFTEST"));
  auto* st = new SelftestState{this, view_, std::string(std::istreambuf_iterator<char>(in), {})};
  if (st->script.empty()) st->script = "return null;";
  webkit_web_view_call_async_javascript_function(
      view_, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", -1, nullptr,
      nullptr, nullptr, nullptr, after_paint, st);
}

}  // namespace orvek::shell::detail
