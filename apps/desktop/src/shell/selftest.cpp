// The test-only hook of the window (see shell.h): after the page has
// loaded, wait for its first paint, run the given script body in the page,
// print its value, keep a screenshot, quit. On the way the script may ask
// for more screenshots by name (orvek_shot).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <cairo.h>

#include "gobject_ptr.h"
#include "shell_private.h"

namespace orvek::shell::detail {
namespace {

// Made in run_selftest and handed as the user-data pointer through after_paint, after_script and,
// when a picture is wanted, the snapshot callback. One step runs at a time, so a single owner
// suffices and finish frees it.
struct SelftestState {
  Shell* shell;
  WebKitWebView* view;
  std::string script;
};

// Last step of the chain, reached once from after_script or its snapshot callback; st is dangling
// afterwards, so callers return at once.
void finish(SelftestState* st) {
  std::fflush(stdout);
  g_application_quit(g_application_get_default());
  delete st;
}

// Runs when the script's promise settles: a throw or rejection gives the ERROR line, anything else
// the RESULT line. A script ending in "return {a: 1}" prints SELFTEST-RESULT {"a":1}; a value with
// no JSON text prints null.
void after_script(GObject* source, GAsyncResult* result, gpointer data) {
  auto* st = static_cast<SelftestState*>(data);
  GError* raw = nullptr;
  GPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  // Wrapped only after the finish call has filled raw; wrapped earlier, it would hold null and the
  // error would be missed.
  GErrorPtr err(raw);
  if (err) {
    std::printf("SELFTEST-ERROR %s\n", err->message);
  } else {
    GChars json(value ? jsc_value_to_json(value.get(), 0) : nullptr);
    std::printf("SELFTEST-RESULT %s\n", json ? json.get() : "null");
  }
  // Flushed before the screenshot starts, so the result is out even if the snapshot never
  // completes.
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

// The awaited value carries nothing; its arrival is the signal that two animation frames have
// passed. The figure counts from process_start(), so it includes start-up and page load.
void after_paint(GObject* source, GAsyncResult* result, gpointer data) {
  auto* st = static_cast<SelftestState*>(data);
  GError* raw = nullptr;
  GPtr<JSCValue> ignored(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
  GErrorPtr err(raw);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - process_start()).count();
  std::printf("FIRST-PAINT-MS %.1f\n", ms);
  std::fflush(stdout);
  // Called before the events below are posted: post_event only queues them for a later turn of the
  // main loop, so the script's call reaches the page first.
  webkit_web_view_call_async_javascript_function(st->view, st->script.c_str(), -1, nullptr, nullptr, "orvek://selftest",
                                                 nullptr, after_script, st);
  // Three events with text that would break a script if it were pasted in:
  // the script can listen for them and check their order.
  for (int n = 1; n <= 3; ++n)
    st->shell->post_event("orvek://selftest", nlohmann::json{{"n", n}, {"text", "</script>'\"`${x}\\"}}.dump());
}

// One screenshot asked for by the script: the reply waits for the file.
struct ShotRequest {
  // Both are references of the request's own, taken in on_shot and released in after_shot.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string path;
};

// The name becomes part of a file path, so neither dots nor slashes pass: "step-1" is accepted,
// "../x" fails at its first character. Capitals are refused too.
bool shot_name_ok(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

void after_shot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* req = static_cast<ShotRequest*>(data);
  GError* raw = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
  GErrorPtr err(raw);
  // Starts as a failure, so a missing surface takes the error branch without a test of its own.
  cairo_status_t written = CAIRO_STATUS_NULL_POINTER;
  if (surface != nullptr) {
    written = cairo_surface_write_to_png(surface, req->path.c_str());
    cairo_surface_destroy(surface);
  }
  if (written == CAIRO_STATUS_SUCCESS) {
    GPtr<JSCValue> yes(jsc_value_new_boolean(req->context, TRUE));
    webkit_script_message_reply_return_value(req->reply, yes.get());
  } else {
    // The surface is already destroyed here; its pointer is only compared with null. The
    // snapshot's error comes first, then cairo's text for a failed write.
    std::string why = err ? err->message : surface ? cairo_status_to_string(written) : "no surface";
    webkit_script_message_reply_return_error_message(req->reply, why.c_str());
  }
  webkit_script_message_reply_unref(req->reply);
  g_object_unref(req->context);
  delete req;
}

// Returns TRUE on each path, telling WebKit the reply is handled here, even when it is sent later
// from after_shot.
gboolean on_shot(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  const char* dir = std::getenv("ORVEK_SHELL_SELFTEST_SHOTS");
  // A value that is not a string becomes an empty name, which shot_name_ok refuses.
  GChars raw_name(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  std::string name = raw_name ? raw_name.get() : "";
  if (dir == nullptr || *dir == '\0') {
    webkit_script_message_reply_return_error_message(reply, "ORVEK_SHELL_SELFTEST_SHOTS is not set");
    return TRUE;
  }
  if (!shot_name_ok(name)) {
    webkit_script_message_reply_return_error_message(reply, "a shot name is 1 to 64 of a-z, 0-9 and '-'");
    return TRUE;
  }
  // The snapshot finishes after this handler has returned, hence the extra references. Folder
  // "/tmp/s" and name "step-1" give "/tmp/s/step-1.png".
  auto* req =
      new ShotRequest{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                      std::string(dir) + "/" + name + ".png"};
  webkit_web_view_get_snapshot(static_cast<Shell*>(self)->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, after_shot, req);
  return TRUE;
}

}  // namespace

// create_window calls this before view_ exists, so the Shell is passed and on_shot asks it for the
// view at each request. The signal's detail must equal the registered handler name.
void Shell::register_selftest_shot(WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-with-reply-received::orvek_shot", G_CALLBACK(on_shot), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvek_shot", nullptr);
}

// on_load_changed calls this once, and only with ORVEK_SHELL_SELFTEST set, so getenv gives no null
// here.
void Shell::run_selftest() {
  std::ifstream in(std::getenv("ORVEK_SHELL_SELFTEST"));
  auto* st = new SelftestState{this, view_, std::string(std::istreambuf_iterator<char>(in), {})};
  // An unreadable or empty file still runs the whole chain and prints SELFTEST-RESULT null.
  if (st->script.empty()) st->script = "return null;";
  // A frame callback runs before its own frame is painted; waiting for a second one lets the first
  // frame go through.
  webkit_web_view_call_async_javascript_function(
      view_, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", -1, nullptr, nullptr,
      nullptr, nullptr, after_paint, st);
}

}  // namespace orvek::shell::detail
