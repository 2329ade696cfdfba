// The dialog service (GtkFileChooserNative on the main thread, awaited by the calling worker) and the opener
// (default handlers through GIO, a file manager over D-Bus).
#include <climits>
#include <cstdlib>
#include <future>

#include "shell/core.h"
#include "shell/services.h"

namespace shell {

namespace {

// GTK's glob patterns are case-sensitive: "md" becomes "*.[mM][dD]".
std::string pattern_for(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    // A digit, a sign or a byte outside ASCII has no other case and is copied as it is: "mp3"
    // becomes "*.[mM][pP]3".
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

// Carries the answer from the main thread to the waiting worker. pick_file allocates it and
// on_response, which the panel's signal calls, takes ownership and frees it.
struct PanelWait {
  std::promise<std::optional<std::string>> result;
  GtkFileChooserNative* chooser = nullptr;
};

// An answer other than accept, or a file without a local path, leaves chosen empty. The promise is
// fulfilled on each path, because the worker in pick_file waits for it without a time limit.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PanelWait> wait(static_cast<PanelWait*>(data));
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      if (char* path = g_file_get_path(file)) {
        chosen = path;
        g_free(path);
      }
      g_object_unref(file);
    }
  }
  wait->result.set_value(std::move(chosen));
  // Drops the reference that gtk_file_chooser_native_new gave to pick_file; the panel is needed up
  // to this point.
  g_object_unref(dialog);
}

}  // namespace

std::optional<std::string> pick_file(Handle handle, const FileDialog& dialog) {
  Core* core = handle.core();
  auto* wait = new PanelWait();
  // Taken before the lambda is handed over: on_response deletes wait, so this thread must not
  // touch it afterwards and keeps only the future.
  auto future = wait->result.get_future();
  on_main([core, dialog, wait] {
    GtkWindow* parent = nullptr;
    if (dialog.parent_window) {
      // A label whose window is gone leaves parent null; the panel then opens unattached and,
      // further down, not modal.
      if (WindowState* window = core->window(*dialog.parent_window)) parent = window->window;
    }
    bool save = dialog.kind == FileDialog::Kind::Save;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        dialog.title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
    for (const auto& filter : dialog.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, pattern_for(ext).c_str());
      gtk_file_chooser_add_filter(fc, f);
    }
    if (dialog.start_folder) gtk_file_chooser_set_current_folder(fc, dialog.start_folder->c_str());
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (dialog.suggested_name) gtk_file_chooser_set_current_name(fc, dialog.suggested_name->c_str());
    }
    wait->chooser = chooser;
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), wait);
    // Returns at once and leaves the main loop running; the answer arrives through the response
    // signal.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  return future.get();
}

// The lambda may use url and done by reference because this function does not return before the
// promise is set. Called on the main thread, on_main runs the lambda directly and the future is
// ready at once.
Status open_url(Handle, const std::string& url) {
  std::promise<Status> done;
  auto future = done.get_future();
  on_main([&] {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      done.set_value(Status{});
    } else {
      done.set_value(fail(error ? error->message : "cannot open " + url));
      if (error) g_error_free(error);
    }
  });
  return future.get();
}

Status reveal_path(Handle, const std::string& path) {
  char resolved[PATH_MAX];
  // Resolves symbolic links, so the target is what gets shown. A path that cannot be resolved is
  // used as given, and if it is relative, the URI conversion below rejects it.
  std::string real = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  std::promise<Status> done;
  auto future = done.get_future();
  on_main([&] {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(real.c_str(), nullptr, &error);
    if (!uri) {
      done.set_value(fail(error ? error->message : "invalid path"));
      if (error) g_error_free(error);
      return;
    }
    // A file manager that can select the file; failing that, the containing folder opened as it is.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      const gchar* uris[] = {uri, nullptr};
      // Holds the main thread for at most 5000 ms. An error or a timeout gives a null reply, and
      // the code goes on to open the folder.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      g_object_unref(bus);
      if (reply) {
        g_variant_unref(reply);
        g_free(uri);
        done.set_value(Status{});
        return;
      }
    }
    g_free(uri);
    // For "/home/u/a.md" this is "/home/u".
    gchar* folder = g_path_get_dirname(real.c_str());
    gchar* folder_uri = g_filename_to_uri(folder, nullptr, nullptr);
    g_free(folder);
    // GLib wants error to be null on entry. It still is, because the conversion of the file's path
    // succeeded and the calls in between were given no error to fill.
    if (folder_uri && g_app_info_launch_default_for_uri(folder_uri, nullptr, &error)) {
      done.set_value(Status{});
    } else {
      done.set_value(fail(error ? error->message : "cannot open the folder"));
    }
    if (error) g_error_free(error);
    g_free(folder_uri);
  });
  return future.get();
}

}  // namespace shell
