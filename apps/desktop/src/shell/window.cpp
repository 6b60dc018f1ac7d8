// The application, the window "main", the embedded page on the orvek:
// scheme and the command channel. Tested by tests/shell/window_test.cpp.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <asio/post.hpp>

#include "bridge_script.h"
#include "commands/call.h"
#include "gobject_ptr.h"
#include "lib/logging.h"
#include "lib/memory_return.h"
#include "lib/startup.h"
#include "orvek/protocol/nesting.h"
#include "shell/assets.h"
#include "shell/shell.h"
#include "shell_private.h"
#include "utils/user_dirs.h"

namespace orvek::shell {
namespace detail {
namespace {

constexpr const char* kScheme = "orvek";
constexpr const char* kOrigin = "orvek://app/";
constexpr const char* kStartPage = "orvek://app/index.html";

const auto g_process_start = std::chrono::steady_clock::now();

// The page's view of the application: events and dialogs go through the shell.
class WindowHandle : public commands::AppHandle {
 public:
  explicit WindowHandle(Shell& shell) : shell_(shell) {}
  bool emit_json(std::string_view event, std::string payload_json) override {
    shell_.post_event(std::string(event), std::move(payload_json));
    return true;
  }
  void open_dialog(commands::OpenDialogOptions options,
                   std::move_only_function<void(std::vector<std::string>)> done) override {
    auto shared = std::make_shared<std::move_only_function<void(std::vector<std::string>)>>(std::move(done));
    auto opts = std::make_shared<commands::OpenDialogOptions>(std::move(options));
    post_to_main([this, shared, opts] {
      shell_.open_dialog_for_command(std::move(*opts),
                                     [shared](std::vector<std::string> p) { (*shared)(std::move(p)); });
    });
  }
  commands::AppDirs dirs() const override { return shell_.dirs(); }
  std::optional<std::filesystem::path> private_temp_dir() const override {
    if (shell_.temp_dir().empty()) return std::nullopt;
    return shell_.temp_dir();
  }

 private:
  Shell& shell_;
};

bool from_embedded_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(kOrigin);
}

// Without a user-dirs file GLib names no documents or downloads folder:
// ~/Documents and ~/Downloads then, when they exist, else the home.
std::map<std::string, std::filesystem::path> user_special_dirs() {
  std::map<std::string, std::filesystem::path> out;
  const std::filesystem::path home = g_get_home_dir();
  out["home"] = home;
  auto add = [&](const char* key, GUserDirectory d, std::string_view conventional) {
    const char* p = g_get_user_special_dir(d);
    out[key] = utils::user_folder(p ? std::optional<std::filesystem::path>(p) : std::nullopt, home, conventional);
  };
  add("document", G_USER_DIRECTORY_DOCUMENTS, "Documents");
  add("desktop", G_USER_DIRECTORY_DESKTOP, "Desktop");
  add("download", G_USER_DIRECTORY_DOWNLOAD, "Downloads");
  return out;
}

// The embedded context is prepared on a thread of its own with an 8 MiB stack.
struct EmbeddedContext {
  std::string csp;
  bool has_start_page = false;
  std::optional<WindowIcon> icon;
};

void* build_context(void* out) {
  auto* ctx = static_cast<EmbeddedContext*>(out);
  ctx->csp = content_security_policy();
  ctx->has_start_page = load_asset("/index.html").has_value();
  ctx->icon = default_window_icon();
  return nullptr;
}

// The context's raw pixels as the window's icon.
void set_window_icon(GtkWindow* window, const std::optional<WindowIcon>& icon) {
  if (!icon) return;
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                   static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
  g_bytes_unref(bytes);
  if (pixbuf) gtk_window_set_icon(window, pixbuf.get());
}

// Starts `body(arg)` on a thread of its own with an 8 MiB stack, joined
// before returning or left to run; a thread that cannot be made ends the
// process.
void run_on_big_stack(void* (*body)(void*), void* arg, bool join) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  if (!join) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (pthread_create(&thread, &attr, body, arg) != 0) {
    spdlog::critical("unable to create thread with 8MiB stack");
    std::abort();
  }
  if (join) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

EmbeddedContext prepare_context() {
  EmbeddedContext ctx;
  run_on_big_stack(build_context, &ctx, true);
  if (!ctx.has_start_page) {
    std::fprintf(stderr, "failed to build the application context: the embedded page has no index.html\n");
    std::exit(101);
  }
  return ctx;
}

EmbeddedContext* g_context = nullptr;

}  // namespace

std::chrono::steady_clock::time_point process_start() { return g_process_start; }

void post_to_main(std::function<void()> f) {
  auto* p = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
  if (reply_ != nullptr) {
    webkit_script_message_reply_return_error_message(reply_, "the call was dropped");
    webkit_script_message_reply_unref(reply_);
  }
  g_object_unref(context_);
}

void PageReply::send(commands::Answer answer, std::optional<std::string> after) {
  if (reply_ == nullptr) return;
  const std::string_view head = answer.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  auto* text = new std::string();
  text->reserve(head.size() + answer.json.size() + 2 + (after ? after->size() : 0));
  text->append(head).append(answer.json).push_back('}');
  answer.json = std::string();
  if (after && answer.ok) text->append("\n").append(*after);
  after.reset();
  const std::size_t size = text->size();
  // From bytes, so that a NUL character of a text file stays in it.
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), size, [](gpointer t) { delete static_cast<std::string*>(t); }, text);
  GPtr<JSCValue> value(jsc_value_new_string_from_bytes(context_, bytes));
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply_, value.get());
  webkit_script_message_reply_unref(reply_);
  reply_ = nullptr;
  lib::memory_moved(size);
}

CallText::CallText(JSCValue* value) {
  if (!jsc_value_is_string(value)) return;
  bytes_ = jsc_value_to_string_as_bytes(value);  // keeps NUL characters of a text
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
  const std::string_view all(data, size);
  // The call's JSON never holds a raw line break (JSON.stringify escapes them).
  const std::size_t line_end = all.find('\n');
  call_ = all.substr(0, line_end);
  if (line_end != std::string_view::npos) contents_ = all.substr(line_end + 1);
}

CallText::~CallText() {
  if (bytes_ != nullptr) g_bytes_unref(bytes_);
}

Shell::Shell() = default;

int Shell::run() {
  static EmbeddedContext context = prepare_context();
  g_context = &context;
  app_ = gtk_application_new("com.ORVEK.app", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  // The process ends with the loop: no shutdown step of its own; workers
  // see the end of their input and stop by themselves.
  std::fflush(stdout);
  std::_Exit(status);
}

void Shell::on_activate(GtkApplication*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->window_ != nullptr) {  // a second start handed over to us
    spdlog::info("window presented for a second start");
    gtk_window_present(GTK_WINDOW(shell->window_));
    return;
  }
  shell->create_window();
  shell->start_serving();
}

void Shell::create_window() {
  dirs_ = lib::standard_dirs();
  if (auto tmp = make_private_temp_dir()) {
    temp_dir_ = *tmp;
  } else {
    spdlog::warn(lib::log_line("private temporary folder unavailable", {{"error", tmp.error()}}));
  }
  user_dirs_ = user_special_dirs();
  std::vector<std::filesystem::path> roots;
  for (const auto& [k, v] : user_dirs_) roots.push_back(v);
  if (!temp_dir_.empty()) roots.push_back(temp_dir_);
  scope_ = std::make_unique<FileScope>(roots);

  // Local storage and caches persist in the application's data folder.
  std::string data = dirs_.data_dir ? (*dirs_.data_dir / "webview").string() : std::string();
  GPtr<WebKitWebsiteDataManager> data_manager(
      data.empty() ? webkit_website_data_manager_new(nullptr)
                   : webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                     (data + "/cache").c_str(), nullptr));
  GPtr<WebKitWebContext> web_context(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  webkit_web_context_register_uri_scheme(web_context.get(), kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const char* allow[] = {"orvek://app/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);
  if (std::getenv("ORVEK_SHELL_SELFTEST") != nullptr) {
    // Test-only: a bare script-message echo, the yardstick of the bridge's round trip.
    g_signal_connect(content.get(), "script-message-with-reply-received::orvek_echo",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer) -> gboolean {
                       webkit_script_message_reply_return_value(reply, value);
                       return TRUE;
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "orvek_echo", nullptr);
    register_selftest_shot(content.get());
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
                                       content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // Navigation away from the embedded page, new windows and permission
  // requests are refused.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       auto* nav = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
                       if (uri == nullptr || !std::string_view(uri).starts_with(kOrigin)) {
                         spdlog::warn(lib::log_line("navigation refused", {{"uri", uri ? uri : ""}}));
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                     }
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(view_, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  window_ = gtk_application_window_new(app_);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(kProductName).c_str());
  set_window_icon(GTK_WINDOW(window_), g_context->icon);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);
  gtk_widget_set_size_request(window_, 720, 520);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  install_drop_target();
  follow_desktop_theme();
  webkit_web_view_load_uri(view_, kStartPage);
  gtk_widget_show_all(window_);
}

// The setup step (the configuration, the rule engine's compile: some
// hundreds of milliseconds) runs beside the loop, so the page loads and
// paints meanwhile; calls from it wait in queued_ until serve() has run.
void Shell::start_serving() {
  run_on_big_stack(
      +[](void* self) -> void* {
        auto* shell = static_cast<Shell*>(self);
        auto setup = std::make_shared<lib::Setup>(lib::run_setup(shell->dirs_));
        post_to_main([shell, setup] { shell->serve(std::move(*setup)); });
        return nullptr;
      },
      this, false);
}

void Shell::serve(lib::Setup setup) {
  lib::start_background(setup);
  handle_ = std::make_shared<WindowHandle>(*this);
  router_ = std::make_unique<commands::Router>(lib::runtime_executor(), setup.state, handle_);
  writes_.emplace(asio::make_strand(lib::runtime_executor()));
  auto queued = std::move(queued_);
  for (auto& q : queued) handle_call(std::move(q.name), std::move(q.args), std::move(q.reply));
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<Asset> asset;
  if (uri != nullptr && std::string_view(uri).starts_with(kOrigin))
    asset = load_asset(webkit_uri_scheme_request_get_path(request));
  if (!asset) {
    GErrorPtr err(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : ""));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  const gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", g_context->csp.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "orvek://app");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  auto page_reply = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  // Commands only from the embedded page of the main window.
  if (shell->view_ == nullptr || !from_embedded_page(shell->view_)) {
    page_reply->send(commands::Answer::error("forbidden: calls are accepted only from the embedded page"));
    return TRUE;
  }
  auto text = std::make_shared<const CallText>(value);
  const std::string_view body = text->call();
  lib::memory_moved(body.size() + text->contents().value_or(std::string_view()).size());
  // Refused before it becomes a value: code walking a deep value runs out of stack.
  if (protocol::outline_json(body, "command", protocol::kMaxDepth).depth > protocol::kMaxDepth) {
    page_reply->send(
        commands::Answer::error(fmt::format("invalid call: nested deeper than {} levels", protocol::kMaxDepth)));
    return TRUE;
  }
  // A command's findings that are only handed on stay the call's own bytes.
  auto read = commands::read_call(body);
  if (!read) {
    page_reply->send(commands::Answer::error(read.error()));
    return TRUE;
  }
  nlohmann::json message = std::move(*read);
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    page_reply->send(commands::Answer::error("invalid call"));
    return TRUE;
  }
  nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
  shell->handle_call(message["command"].get<std::string>(), std::move(args), std::move(page_reply),
                     text->contents() ? std::move(text) : nullptr);
  return TRUE;
}

void Shell::handle_call(std::string name, nlohmann::json args, PageReplyPtr reply, CallTextPtr text) {
  if (name.starts_with("plugin:")) {
    handle_plugin(std::string_view(name).substr(7), std::move(args), std::move(reply), std::move(text));
    return;
  }
  // Only a file write carries contents beside its arguments.
  if (text) return reply->send(commands::Answer::error("invalid call"));
  if (!router_) {  // the start-up step has not returned yet: wait, never refuse
    queued_.push_back({std::move(name), std::move(args), std::move(reply)});
    return;
  }
  bool handled = router_->dispatch(name, std::move(args), [reply](commands::Answer answer) {
    post_to_main([reply, answer = std::move(answer)]() mutable { reply->send(std::move(answer)); });
  });
  if (!handled) reply->send(commands::Answer::error(commands::not_found_text(name)));
}

void Shell::handle_plugin(std::string_view name, nlohmann::json args, PageReplyPtr reply, CallTextPtr text) {
  if (text && name != "fs|write_file" && name != "fs|write_text_file")
    return reply->send(commands::Answer::error("invalid call"));
  if (name == "dialog|open") return plugin_dialog_open(dialog_options(args), std::move(reply));
  if (name == "dialog|save") return plugin_dialog_save(dialog_options(args), std::move(reply));
  if (name == "dialog|message") return plugin_dialog_message(dialog_options(args), std::move(reply));
  if (name == "opener|open_url") {
    std::string url =
        args.is_object() && args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
    if (auto ok = check_url(url); !ok) return reply->send(commands::Answer::error(ok.error()));
    GError* raw = nullptr;
    gtk_show_uri_on_window(GTK_WINDOW(window_), url.c_str(), GDK_CURRENT_TIME, &raw);
    GErrorPtr err(raw);
    return reply->send(err ? commands::Answer::error(err->message) : commands::Answer::value(nlohmann::json(nullptr)));
  }
  if (!is_plain_plugin(name)) return reply->send(commands::Answer::error("forbidden: plugin:" + std::string(name)));
  // File calls may block: they run on the runtime, the answer comes back here.
  // A read's piece comes back apart from its answer, to follow it unparsed.
  auto run = [this, name = std::string(name), args = std::move(args),
              text = std::move(text)](std::optional<std::string>& apart) {
    auto answer = call_plugin(PluginContext{*scope_, temp_dir_, user_dirs_, kMaxFileBytes, &pending_writes_}, name,
                              args, text ? text->contents() : std::nullopt, &apart);
    return answer ? std::move(*answer) : commands::Answer::error("forbidden: plugin:" + name);
  };
  if (!router_) {  // no runtime thread before start-up: answer from here
    std::optional<std::string> apart;
    auto answer = run(apart);
    return reply->send(std::move(answer), std::move(apart));
  }
  const bool write = name == "fs|write_file" || name == "fs|write_text_file";
  const asio::any_io_executor runs_on = write ? asio::any_io_executor(*writes_) : lib::runtime_executor();
  asio::post(runs_on, [run = std::move(run), reply]() mutable {
    std::optional<std::string> apart;
    auto answer = run(apart);
    post_to_main([reply, answer = std::move(answer), apart = std::move(apart)]() mutable {
      reply->send(std::move(answer), std::move(apart));
    });
  });
}

void Shell::post_event(std::string event, std::string payload_json) {
  std::lock_guard g(events_mutex_);
  events_.emplace_back(std::move(event), std::move(payload_json));
  if (events_scheduled_) return;
  events_scheduled_ = true;
  post_to_main([this] { deliver_events(); });
}

void Shell::deliver_events() {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard g(events_mutex_);
    batch.swap(events_);
    events_scheduled_ = false;
  }
  if (view_ == nullptr) return;
  for (auto& [event, payload] : batch) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(view_, kDeliverCall, -1, g_variant_builder_end(&b), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (event == WEBKIT_LOAD_FINISHED && std::getenv("ORVEK_SHELL_SELFTEST") != nullptr && !shell->selftest_started_) {
    shell->selftest_started_ = true;
    shell->run_selftest();
  }
}

// The page's engine collects its whole heap at every collection. With
// generations it collects young values often and old ones only once its heap
// has grown by a good part, at a time of its own choosing: the project an
// opening replaced (about 100 MiB of values at 50,000 findings) stayed in an
// idle window, one opening's worth on another (575 to 924 MiB over four
// openings). Whole collections keep the idle web process at what the page
// holds, with pauses no longer than before in the window benchmark. The web
// process reads this from the environment it inherits, which is set before
// any other thread starts; a value the user set is kept.
namespace {
void collect_whole_page_heap() { g_setenv("JSC_useGenerationalGC", "false", FALSE); }
}  // namespace

}  // namespace detail

int run() {
  detail::collect_whole_page_heap();
  if (auto installed = lib::install_logging({}); !installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    std::abort();
  }
  static detail::Shell shell;
  return shell.run();
}

}  // namespace orvek::shell
