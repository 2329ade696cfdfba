// The shell's own state behind `Handle`. Private to src/shell: the one header that includes GTK and WebKit.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "shell/shell.h"

namespace shell {

struct WindowState {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  WindowOptions options;
  bool fullscreen = false;
  // The last button press on the page, for moving the window from a drag region.
  int press_button = 0;
  double press_x = 0, press_y = 0;
  guint32 press_time = 0;
  // File drags from outside: whether one is over the page, and a leave held back in case a drop follows.
  bool dragging = false;
  guint pending_leave = 0;
  double drop_x = 0, drop_y = 0;
};

struct Core {
  Builder builder;
  Config config;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  Menu menu;
  std::map<std::string, std::unique_ptr<WindowState>> windows;
  RunHandler run_handler;
  std::vector<std::string> argv;
  bool set_up = false;
  std::atomic<int> exit_status{0};
  bool automation = false;
  GtkPageSetup* page_setup = nullptr;
  GtkPrintSettings* print_settings = nullptr;

  Handle handle() { return Handle(this); }
  WindowState* window(std::string_view label) {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
};

// Runs `fn` on the main thread: at once when called there, otherwise through the main context.
void on_main(std::function<void()> fn);

// Parts of the shell, each in its own file.
GtkWidget* build_menu_bar(Core& core, WindowState& window);
void install_page_interface(Core& core, WindowState& window, WebKitUserContentManager* manager);
void handle_shell_command(Core& core, WindowState& window, Invoke& invoke);
void connect_drag_and_drop(Core& core, WindowState& window);
void register_schemes(Core& core);
void register_ipc_scheme(Core& core);
// Hands a scheme request its response (main thread).
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);
std::string page_interface_script();

}  // namespace shell
