// Inside the window: the one Shell object that owns the GtkApplication, the
// window and its web view, and answers the page. Every member is used on the
// GTK main thread only, except post_event and post_to_main.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "commands/commands.h"
#include "lib/startup.h"
#include "plugins.h"
#include "scope.h"

namespace orvek::shell::detail {

// One page call waiting for its answer; sent once, on the main thread.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;
  // Takes the answer, so that its text is let go before the page's copy is made.
  // `after` (a file read's piece) follows the answer's JSON after one line break.
  void send(commands::Answer answer, std::optional<std::string> after = std::nullopt);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};
using PageReplyPtr = std::shared_ptr<PageReply>;

// The text of one call as the page sent it: the call's JSON, and for a file
// write, after the first line break, the contents (see bridge_script.cpp),
// which are read from here in place, never parsed as JSON or copied.
class CallText {
 public:
  explicit CallText(JSCValue* value);
  ~CallText();
  CallText(const CallText&) = delete;
  CallText& operator=(const CallText&) = delete;
  [[nodiscard]] std::string_view call() const { return call_; }
  // The contents after the line break, when there is one.
  [[nodiscard]] std::optional<std::string_view> contents() const { return contents_; }

 private:
  GBytes* bytes_ = nullptr;
  std::string_view call_;
  std::optional<std::string_view> contents_;
};
using CallTextPtr = std::shared_ptr<const CallText>;

// Runs f on the GTK main thread, after what is already queued there.
void post_to_main(std::function<void()> f);

class Shell {
 public:
  Shell();
  int run();

  // From any thread: queued, then delivered to the page in order.
  void post_event(std::string event, std::string payload_json);
  // Native open dialog for a command; `done` gets the chosen paths.
  void open_dialog_for_command(commands::OpenDialogOptions options,
                               std::move_only_function<void(std::vector<std::string>)> done);
  [[nodiscard]] commands::AppDirs dirs() const { return dirs_; }
  [[nodiscard]] const std::filesystem::path& temp_dir() const { return temp_dir_; }

  // dialogs.cpp
  void plugin_dialog_open(const nlohmann::json& options, PageReplyPtr reply);
  void plugin_dialog_save(const nlohmann::json& options, PageReplyPtr reply);
  void plugin_dialog_message(const nlohmann::json& options, PageReplyPtr reply);
  // dnd.cpp
  void install_drop_target();
  void follow_desktop_theme();

  GtkWindow* window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }

 private:
  static void on_activate(GtkApplication* app, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  void create_window();
  void start_serving();
  void serve(lib::Setup setup);  // the setup step's end: the router, then the calls that waited
  // `text` is kept while the call runs when it carries a file write's contents.
  void handle_call(std::string name, nlohmann::json args, PageReplyPtr reply, CallTextPtr text = nullptr);
  void handle_plugin(std::string_view name, nlohmann::json args, PageReplyPtr reply, CallTextPtr text);
  void deliver_events();
  void run_selftest();
  void register_selftest_shot(WebKitUserContentManager* content);  // selftest.cpp

  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  commands::AppDirs dirs_;
  std::unique_ptr<FileScope> scope_;
  std::filesystem::path temp_dir_;
  std::map<std::string, std::filesystem::path> user_dirs_;
  std::shared_ptr<commands::AppHandle> handle_;
  std::unique_ptr<commands::Router> router_;
  // File writes run one after the other in the order the page sent them
  // (the bridge has a few pieces of one file on their way at once).
  std::optional<asio::strand<asio::any_io_executor>> writes_;
  PendingWrites pending_writes_;  // writes in pieces waiting for their next piece
  struct Queued {
    std::string name;
    nlohmann::json args;
    PageReplyPtr reply;
  };
  std::vector<Queued> queued_;  // calls that came before the start-up step returned
  bool selftest_started_ = false;

  std::mutex events_mutex_;
  std::deque<std::pair<std::string, std::string>> events_;
  bool events_scheduled_ = false;
};

// The process start instant, for the first-paint figure.
std::chrono::steady_clock::time_point process_start();

}  // namespace orvek::shell::detail
