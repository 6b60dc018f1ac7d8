// Native dialogs: GtkFileChooserNative for open and save, a message box.
// Chosen places are answered as paths; the file calls check them against
// the scope like any other path. Tested by tests/shell/window_test.cpp.
#include <spdlog/spdlog.h>

#include <orvek/text/text.h>

#include "gobject_ptr.h"
#include "shell_private.h"

namespace orvek::shell::detail {
namespace {

using nlohmann::json;

// "pdf" → "*.[pP][dD][fF]", so a filter ignores letter case.
std::string any_case_pattern(const std::string& ext) {
  std::string p = "*.";
  for (char c : ext) {
    // Only ASCII letters get a pair of cases; digits and the bytes of other characters are copied,
    // so "7z" gives "*.7[zZ]" and an accented letter matches only in the case given.
    if (const char lower = orvek::text::ascii_lower(c); lower >= 'a' && lower <= 'z') {
      p += '[';
      p += lower;
      p += static_cast<char>(lower - 'a' + 'A');
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A pattern character in brackets stands for itself, so the extension "a*" gives "*.[aA][*]"
      // and matches a real star, not any ending.
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const std::vector<commands::FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

bool bool_of(const json& options, const char* key) {
  // The order of the tests matters: [] on a const json needs the key to exist, and get<bool>
  // throws on another type. A missing key, null or "true" as text all count as false.
  return options.contains(key) && options[key].is_boolean() && options[key].get<bool>();
}

std::optional<std::string> text_of(const json& options, const char* key) {
  // A value of another type is treated like a missing one, so callers fall back to their default
  // instead of failing the call.
  if (options.contains(key) && options[key].is_string()) return options[key].get<std::string>();
  return std::nullopt;
}

std::vector<commands::FileFilter> filters_of(const json& options) {
  std::vector<commands::FileFilter> out;
  // No filters means none are added to the dialog, which then shows every file.
  if (!options.contains("filters") || !options["filters"].is_array()) return out;
  for (const auto& f : options["filters"]) {
    if (!f.is_object()) continue;
    commands::FileFilter filter{text_of(f, "name").value_or(""), {}};
    // Entries of the wrong type are dropped one by one and the rest kept: ["pdf", 7] leaves just
    // "pdf".
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& e : f["extensions"])
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
    out.push_back(std::move(filter));
  }
  return out;
}

// Lives on the heap from run_chooser until the response handler, because run_chooser returns
// before the user has answered. It holds the caller's reference to the dialog, which the handler
// releases.
struct ChooserRun {
  GtkFileChooserNative* dialog;
  std::move_only_function<void(std::vector<std::string>)> done;
};

// Shows the dialog without blocking the loop; `done` gets the paths (empty when cancelled).
void run_chooser(GtkFileChooserNative* dialog, std::move_only_function<void(std::vector<std::string>)> done) {
  auto* run = new ChooserRun{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* run = static_cast<ChooserRun*>(data);
                     std::vector<std::string> paths;
                     // Any other response, such as cancel or closing the dialog, leaves `paths`
                     // empty, which is how the callers recognise a cancelled dialog.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* it = files; it != nullptr; it = it->next) {
                         // GTK hands over both the list and its strings: each string is copied and
                         // freed here, the list nodes after the loop.
                         paths.emplace_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                     }
                     // The callback is moved out first, since deleting `run` would destroy it. It
                     // is called last, when the dialog reference and `run` are already gone, so it
                     // may start another dialog. Nothing may touch `run` or `d` after this
                     // cleanup.
                     auto done = std::move(run->done);
                     g_object_unref(run->dialog);
                     delete run;
                     done(std::move(paths));
                   }),
                   run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Here `directory` is the folder to start in and the dialog picks files; in plugin_dialog_open the
// option of the same name is a flag that makes it pick folders.
void Shell::open_dialog_for_command(commands::OpenDialogOptions options,
                                    std::move_only_function<void(std::vector<std::string>)> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr, window(),
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  // The answer is read as file names, and a place without a local path has none, so only local
  // files are offered.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (options.directory) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.directory->c_str());
  add_filters(GTK_FILE_CHOOSER(dialog), options.filters);
  run_chooser(dialog, std::move(done));
}

void Shell::plugin_dialog_open(const json& options, PageReplyPtr reply) {
  const bool multiple = bool_of(options, "multiple");
  const bool directory = bool_of(options, "directory");
  auto title = text_of(options, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? title->c_str() : nullptr, window(),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // The whole text is taken as the folder to start in; unlike in plugin_dialog_save, no file name
  // is split off.
  if (auto start = text_of(options, "defaultPath"))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  add_filters(GTK_FILE_CHOOSER(dialog), filters_of(options));
  // The callback keeps its own copy of `reply`, since this method returns while the dialog is
  // still open.
  run_chooser(dialog, [reply, multiple](std::vector<std::string> paths) {
    // The page gets null when cancelled, one string when `multiple` is off, and an array when it
    // is on, even for a single path.
    if (paths.empty()) return reply->send(commands::Answer::value(json(nullptr)));
    if (!multiple) return reply->send(commands::Answer::value(json(paths.front())));
    reply->send(commands::Answer::value(json(paths)));
  });
}

void Shell::plugin_dialog_save(const json& options, PageReplyPtr reply) {
  auto title = text_of(options, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title ? title->c_str() : nullptr, window(),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // The default is split into folder and name: "/home/u/a.md" starts in "/home/u" with "a.md"
  // filled in. For "docs/a.md" only the name is used, because a relative folder is ignored, and
  // "/home/u/" sets only the folder.
  if (auto start = text_of(options, "defaultPath")) {
    std::filesystem::path p(*start);
    if (p.has_parent_path() && p.is_absolute())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), p.parent_path().c_str());
    if (p.has_filename()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), p.filename().c_str());
  }
  add_filters(GTK_FILE_CHOOSER(dialog), filters_of(options));
  run_chooser(dialog, [reply](std::vector<std::string> paths) {
    reply->send(commands::Answer::value(paths.empty() ? json(nullptr) : json(paths.front())));
  });
}

void Shell::plugin_dialog_message(const json& options, PageReplyPtr reply) {
  // An unknown or missing kind is shown as information, so a wrong value still brings up the box.
  const std::string kind = text_of(options, "kind").value_or("info");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  // The message is passed as an argument to "%s", not as the format, so a percent sign in the
  // page's text is shown as it is.
  GtkWidget* box = gtk_message_dialog_new(window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                          text_of(options, "message").value_or("").c_str());
  if (auto title = text_of(options, "title")) gtk_window_set_title(GTK_WINDOW(box), title->c_str());
  // Signal data is a bare pointer, so the reply handle moves to the heap and belongs to the
  // response handler, which deletes it after answering.
  auto* held = new PageReplyPtr(std::move(reply));
  // The response code is ignored: OK and closing the box both answer null, so the page's call
  // finishes either way.
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                     auto* held = static_cast<PageReplyPtr*>(data);
                     (*held)->send(commands::Answer::value(json(nullptr)));
                     delete held;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   held);
  // Showing the box returns at once and the loop keeps running; the answer comes from the handler
  // above, which also destroys the box.
  gtk_widget_show(box);
}

}  // namespace orvek::shell::detail
