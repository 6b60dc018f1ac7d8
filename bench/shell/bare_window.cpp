// The yardstick of the window's start: a minimal WebKitGTK window that serves
// the same embedded page (with its content policy) and nothing else, and
// prints FIRST-PAINT-MS, the time from process start to the page's first
// paint after load, then quits.
#include <chrono>
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/assets.h"

namespace {

// Serves a page from embedded assets over a custom URI scheme and turns its first paint into one
// printed figure. main fills g_csp before the application runs, because serve puts it on each
// successful response. activate then starts the load, and control passes through callbacks:
// loaded, then painted, which prints and quits. g_start is set during static initialization, so
// the figure includes GTK's own start-up.
const auto g_start = std::chrono::steady_clock::now();
std::string g_csp;

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto asset = orvek::shell::load_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // g_bytes_new copies the data, so the stream stays valid after asset is destroyed on return.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", g_csp.c_str());
  // The response takes ownership of headers, which is why they are not released below with the
  // other three objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void painted(GObject* source, GAsyncResult* result, gpointer app) {
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (v != nullptr) g_object_unref(v);
  std::printf("FIRST-PAINT-MS %.1f\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count());
  std::fflush(stdout);
  g_application_quit(G_APPLICATION(app));
}

void loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer app) {
  // The signal also fires for earlier stages of the load, such as started and committed.
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A frame callback runs before its own frame is painted, so the second, nested one shows that
  // the first frame has gone through. painted is called once the awaited promise settles.
  webkit_web_view_call_async_javascript_function(
      view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", -1, nullptr, nullptr,
      nullptr, nullptr, painted, app);
}

void activate(GtkApplication* app, gpointer) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "orvek", serve, nullptr, nullptr);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(loaded), app);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "orvek://app/index.html");
  gtk_widget_show_all(window);
}

}  // namespace

int main() {
  g_csp = orvek::shell::content_security_policy();
  // Without the non-unique flag, a second start could hand its activation to an instance already
  // running and measure nothing.
  GtkApplication* app = gtk_application_new("org.example.bare", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  return g_application_run(G_APPLICATION(app), 0, nullptr);
}
