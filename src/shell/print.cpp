// Printing: the webview's print operation with 15 mm margins. The dialog runs a nested main loop, so it is
// opened from an idle callback once the command has been answered.
#include "shell/core.h"

namespace shell {

namespace {

struct PrintJob {
  Core* core;
  std::string label;
};

gboolean run_print(gpointer data) {
  std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
  Core& core = *job->core;
  WindowState* window = core.window(job->label);
  if (!window) return G_SOURCE_REMOVE;
  // One page setup for the whole run (paper and orientation carry over); the margins are ours each time.
  if (!core.page_setup) core.page_setup = gtk_page_setup_new();
  constexpr double margin_mm = 15.0;
  gtk_page_setup_set_top_margin(core.page_setup, margin_mm, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(core.page_setup, margin_mm, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(core.page_setup, margin_mm, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(core.page_setup, margin_mm, GTK_UNIT_MM);
  WebKitPrintOperation* operation = webkit_print_operation_new(window->webview);
  webkit_print_operation_set_page_setup(operation, core.page_setup);
  if (core.print_settings) webkit_print_operation_set_print_settings(operation, core.print_settings);
  WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, window->window);
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    if (core.print_settings) g_object_unref(core.print_settings);
    core.print_settings = GTK_PRINT_SETTINGS(g_object_ref(webkit_print_operation_get_print_settings(operation)));
    GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation);
    if (setup && setup != core.page_setup) {
      g_object_unref(core.page_setup);
      core.page_setup = GTK_PAGE_SETUP(g_object_ref(setup));
    }
  }
  g_object_unref(operation);
  return G_SOURCE_REMOVE;
}

}  // namespace

Status print(const Webview& webview) {
  if (!webview.core || !webview.core->window(webview.window_label)) return fail("webview not found");
  g_idle_add(run_print, new PrintJob{webview.core, webview.window_label});
  return {};
}

}  // namespace shell
