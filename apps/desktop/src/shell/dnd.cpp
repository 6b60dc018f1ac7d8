// File drops on the window and the desktop's light or dark setting.
//
// WebKit itself never handles a drop: the web view's own drop site is
// removed and the window takes drops instead, telling the page through the
// events "orvek://drag-enter", "orvek://drag-over", "orvek://drag-leave" and
// "orvek://drag-drop" (with the local paths). GTK sends "leave" right before
// "drop", so a leave is passed on only when no drop follows at once.
//
// The theme follows the desktop portal's colour scheme (1 = dark), also when
// it changes; the web view reports it to the page as prefers-color-scheme.
// Tested by tests/shell/window_test.cpp.
#include <spdlog/spdlog.h>

#include "gobject_ptr.h"
#include "shell_private.h"

namespace orvek::shell::detail {
namespace {

using nlohmann::json;

struct DropState {
  Shell* shell;
  bool entered = false;
  bool dropping = false;
  guint leave_source = 0;
  int x = 0, y = 0;
};

DropState* g_drop = nullptr;

json position(int x, int y) { return {{"x", x}, {"y", y}}; }

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return out;
  for (gchar** u = uris; *u != nullptr; ++u) {
    GChars path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path) out.emplace_back(path.get());
  }
  g_strfreev(uris);
  return out;
}

void emit(const char* event, const json& payload) {
  g_drop->shell->post_event(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

void request_data(GtkWidget* widget, GdkDragContext* context, guint time) {
  GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (target != GDK_NONE) gtk_drag_get_data(widget, context, target, time);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (g_drop->leave_source != 0) {  // moved back in before the leave was passed on
    g_source_remove(g_drop->leave_source);
    g_drop->leave_source = 0;
  }
  g_drop->x = x;
  g_drop->y = y;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!g_drop->entered) {
    g_drop->entered = true;
    request_data(widget, context, time);  // enter is sent with the paths, when they arrive
  } else {
    emit("orvek://drag-over", {{"position", position(x, y)}});
  }
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
  if (!g_drop->entered || g_drop->leave_source != 0) return;
  g_drop->leave_source = g_timeout_add(
      50,
      +[](gpointer) -> gboolean {
        g_drop->leave_source = 0;
        if (!g_drop->dropping && g_drop->entered) {
          g_drop->entered = false;
          emit("orvek://drag-leave", json(nullptr));
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (g_drop->leave_source != 0) {
    g_source_remove(g_drop->leave_source);
    g_drop->leave_source = 0;
  }
  g_drop->dropping = true;
  g_drop->x = x;
  g_drop->y = y;
  request_data(widget, context, time);
  return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  auto paths = paths_of(data);
  if (g_drop->dropping) {
    g_drop->dropping = false;
    g_drop->entered = false;
    emit("orvek://drag-drop", {{"paths", paths}, {"position", position(g_drop->x, g_drop->y)}});
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    return;
  }
  emit("orvek://drag-enter", {{"paths", paths}, {"position", position(g_drop->x, g_drop->y)}});
}

// org.freedesktop.appearance color-scheme: 1 prefers dark, 2 light, 0 none.
void apply_scheme(GVariant* value) {
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value == nullptr) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const bool dark = g_variant_get_uint32(value) == 1;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  g_variant_unref(value);
}

}  // namespace

void Shell::install_drop_target() {
  g_drop = new DropState{this};
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(window_, static_cast<GtkDestDefaults>(0), targets, 1, GDK_ACTION_COPY);
  g_signal_connect(window_, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(window_, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(window_, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(window_, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

void Shell::follow_desktop_theme() {
  g_dbus_proxy_new_for_bus(
      G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION, nullptr,
      "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
        if (proxy == nullptr) return;  // no session bus: GTK's own theme stays
        g_signal_connect(proxy, "g-signal",
                         G_CALLBACK(+[](GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer) {
                           if (g_strcmp0(signal, "SettingChanged") != 0) return;
                           const gchar* ns = nullptr;
                           const gchar* key = nullptr;
                           GVariant* value = nullptr;
                           g_variant_get(params, "(&s&sv)", &ns, &key, &value);
                           if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0)
                             apply_scheme(value);
                           else if (value != nullptr)
                             g_variant_unref(value);
                         }),
                         nullptr);
        g_dbus_proxy_call(
            proxy, "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_DBUS_CALL_FLAGS_NONE,
            2000, nullptr,
            +[](GObject* source, GAsyncResult* res, gpointer) {
              GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), res, nullptr);
              if (reply == nullptr) return;  // no portal on this desktop
              GVariant* value = nullptr;
              g_variant_get(reply, "(v)", &value);
              apply_scheme(value);
              g_variant_unref(reply);
            },
            nullptr);
        // The proxy lives as long as the process, to keep receiving changes.
      },
      nullptr);
}

}  // namespace orvek::shell::detail
