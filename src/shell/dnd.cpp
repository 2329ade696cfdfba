// Files dragged onto the page from outside: told to the window-event handler as enter, over, drop and leave.
// The webview itself never sees such a drag, so it never navigates to a dropped file. Drags that start inside
// the page (moving text in the editor) stay the webview's own.
#include "shell/core.h"

namespace shell {

namespace {

Core* dnd_core = nullptr;

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // from inside this program
  return gtk_drag_dest_find_target(widget, context, nullptr) == uri_list() ||
         g_list_find(gdk_drag_context_list_targets(context), uri_list()) != nullptr;
}

void tell(WindowState& window, WindowEvent event) {
  if (dnd_core && dnd_core->builder.window_handler) {
    dnd_core->builder.window_handler(Window(dnd_core, window.label), event);
  }
}

double scale_of(WindowState& window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window.webview)); }

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& window = *static_cast<WindowState*>(data);
  if (!is_file_drag(widget, context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (window.pending_leave) {  // GTK said leave, but the drag is still here
    g_source_remove(window.pending_leave);
    window.pending_leave = 0;
  }
  if (!window.dragging) {
    window.dragging = true;
    tell(window, WindowEvent(WindowEvent::Kind::DragEnter));
  }
  double scale = scale_of(window);
  WindowEvent over(WindowEvent::Kind::DragOver);
  over.x = x * scale;
  over.y = y * scale;
  tell(window, over);
  return TRUE;
}

gboolean send_leave(gpointer data) {
  auto& window = *static_cast<WindowState*>(data);
  window.pending_leave = 0;
  if (window.dragging) {
    window.dragging = false;
    tell(window, WindowEvent(WindowEvent::Kind::DragLeave));
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& window = *static_cast<WindowState*>(data);
  if (!window.dragging) return;
  (void)widget;
  (void)context;
  // GTK sends leave right before a drop: hold it back, and forget it when the drop comes.
  if (!window.pending_leave) window.pending_leave = g_timeout_add(120, send_leave, &window);
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& window = *static_cast<WindowState*>(data);
  if (!is_file_drag(widget, context)) return FALSE;
  if (window.pending_leave) {
    g_source_remove(window.pending_leave);
    window.pending_leave = 0;
  }
  window.drop_x = x;
  window.drop_y = y;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto& window = *static_cast<WindowState*>(data);
  if (!is_file_drag(widget, context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  WindowEvent drop(WindowEvent::Kind::DragDrop);
  double scale = scale_of(window);
  drop.x = window.drop_x * scale;
  drop.y = window.drop_y * scale;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        drop.paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  window.dragging = false;
  gtk_drag_finish(context, TRUE, FALSE, time);
  tell(window, drop);
}

}  // namespace

void connect_drag_and_drop(Core& core, WindowState& window) {
  dnd_core = &core;
  GtkWidget* view = GTK_WIDGET(window.webview);
  // Connected before the webview's own handlers; a handled file drag stops there.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &window);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &window);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &window);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &window);
}

}  // namespace shell
