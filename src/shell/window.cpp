// Building and running the application: GtkApplication (single instance, documents handed over by a second
// launch), the window with its webview, navigation hooks, close requests, exit status and path lookup.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <glib-unix.h>

#include "shell/core.h"
#include "texts.h"

namespace shell {

namespace {

// Set by build and not reset. Signal callbacks whose data is a WindowState, or nothing, reach the
// application through it.
Core* g_core = nullptr;  // one application per process

Url parse_url(const char* text) {
  Url url;
  url.text = text ? text : "";
  GUri* uri = g_uri_parse(url.text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) {
    // Not an absolute URI; the scheme, if any, is what precedes the first ':'.
    return url;
  }
  if (const char* scheme = g_uri_get_scheme(uri)) {
    url.scheme = scheme;
    for (auto& c : url.scheme) c = g_ascii_tolower(c);
  }
  if (const char* host = g_uri_get_host(uri)) url.host = host;
  g_uri_unref(uri);
  return url;
}

// TRUE tells WebKit that the decision was made here; FALSE leaves other kinds, such as response
// decisions, to its default handling. A window without a navigation_policy has its navigations
// refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  Url url = parse_url(webkit_uri_request_get_uri(request));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The policy only learns of the URL, for example to open it elsewhere; its call has no
    // influence on the refusal that follows.
    if (window->options.new_window_policy) window->options.new_window_policy(url);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (window->options.navigation_policy && window->options.navigation_policy(url)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Reached when a page asks for a new view. The URL goes to the same new_window_policy as in
// on_decide_policy, and the null result tells WebKit that no view was made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (window->options.new_window_policy) {
    window->options.new_window_policy(parse_url(webkit_uri_request_get_uri(request)));
  }
  return nullptr;  // no new window, ever
}

// TRUE stops GTK from destroying the window; FALSE lets it go on, which leads to on_destroy.
// Without a window handler the close goes through.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  if (!g_core->builder.window_handler) return FALSE;
  bool prevented = false;
  WindowEvent event(WindowEvent::Kind::CloseRequested);
  // Refers to a local variable, so the handler must call prevent_close before it returns; a copy
  // kept for later would point at a dead variable.
  event.prevent_close = [&prevented] { prevented = true; };
  g_core->builder.window_handler(Window(g_core, window->label), event);
  return prevented ? TRUE : FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  window->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// Remembers the latest press in the webview, with its position relative to the screen root and its
// time. FALSE passes the event on, so the page still gets its click.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  window->press_button = static_cast<int>(event->button);
  window->press_x = event->x_root;
  window->press_y = event->y_root;
  window->press_time = event->time;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  // Cancels the scheduled source first, so that it cannot fire for a state that is about to be
  // freed.
  if (window->pending_leave) g_source_remove(window->pending_leave);
  // A copy, because the label lives inside the WindowState that erase deletes. After the erase the
  // window pointer is invalid.
  std::string label = window->label;
  g_core->windows.erase(label);
}

// WebKit's automation (WebDriver) asks for the browsing context to drive: it is the main view.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  for (auto& [label, window] : g_core->windows) {
    if (window->webview) return window->webview;
  }
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// The first activation runs the program's setup; later ones, such as a second launch without
// documents, bring the existing windows forward.
void on_activate(GApplication*, gpointer) {
  Core& core = *g_core;
  if (core.set_up) {
    for (auto& [label, window] : core.windows) gtk_window_present(window->window);
    return;
  }
  // Set before setup is called, so an activation that arrives while setup runs does not start it a
  // second time.
  core.set_up = true;
  if (core.builder.setup) {
    Status status = core.builder.setup(core.handle());
    if (!status) {
      g_printerr("Failed to setup app: %s\n", status.error().c_str());
      std::exit(exit_cannot_start);
    }
  }
}

void on_open(GApplication* app, GFile** files, gint count, gchar*, gpointer) {
  // GApplication emits open instead of activate when it is given files, so setup may not have run
  // yet. It must come first, for the run handler expects a program that is set up.
  if (!g_core->set_up) on_activate(app, nullptr);
  RunEvent event(RunEvent::Kind::Opened);
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    event.urls.emplace_back(uri);
    g_free(uri);
  }
  if (g_core->run_handler) g_core->run_handler(g_core->handle(), event);
}

void on_startup(GApplication*, gpointer) {
  // F10 would open the menu bar; the page has a use for it.
  g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", "", nullptr);
}

}  // namespace

// The pointer stays owned by the shared pointer in the core; the caller must not delete it.
void* Handle::state_ptr(std::type_index type) const {
  auto it = core_->states.find(type);
  if (it == core_->states.end()) std::abort();  // a lookup of an unregistered type is a programming error
  return it->second.get();
}

// Boxes a function so that it fits through GLib's single data pointer. The destroy callback given
// with it frees the box after the call.
struct MainCall {
  std::function<void()> fn;
};

// On the main thread, while its loop runs, fn is called before on_main returns, ahead of anything
// already queued. That lets open_url wait for its result there without blocking itself. From other
// threads fn is queued and on_main does not wait for it.
void on_main(std::function<void()> fn) {
  GMainContext* main = g_main_context_default();
  if (g_main_context_is_owner(main)) {
    fn();
    return;
  }
  g_main_context_invoke_full(
      main, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<MainCall*>(data)->fn();
        return G_SOURCE_REMOVE;
      },
      new MainCall{std::move(fn)}, [](gpointer data) { delete static_cast<MainCall*>(data); });
}

Result<Handle> build(Builder builder, Config config, int argc, char** argv) {
  if (g_core) return fail("the application is already built");
  // Copied before gtk_init_check, which removes the options it recognises from argc and argv;
  // arguments() is to return the full list.
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  if (!gtk_init_check(&argc, &argv)) return fail("no display to open a window on");
  auto* core = new Core();  // lives until the process ends
  // From here on another call of build is refused, even when a later step of this one fails.
  g_core = core;
  core->builder = std::move(builder);
  core->config = std::move(config);
  core->argv = std::move(arguments);
  for (auto& [type, value] : core->builder.states) core->states.emplace(type, value);

  g_set_prgname(core->config.identifier.c_str());
  g_set_application_name(core->config.product_name.c_str());
  // Checked before the application object is created, because GTK accepts only valid ids:
  // "org.example.App" passes, "App" fails for want of a dot.
  if (!g_application_id_is_valid(core->config.identifier.c_str())) {
    return fail("invalid application identifier " + core->config.identifier);
  }
  core->app = gtk_application_new(core->config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(core->app, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(core->app, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(core->app, "open", G_CALLBACK(on_open), nullptr);

  core->context = webkit_web_context_get_default();
  // WebDriver starts the program with WebKit's own inspector-server variable; only then may it be driven.
  core->automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (core->automation) {
    webkit_web_context_set_automation_allowed(core->context, TRUE);
    g_signal_connect(core->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  register_schemes(*core);

  // Comes after the managed states are filled in, so the menu builder can already look them up
  // through its handle. Its error ends the build with the same text.
  if (core->builder.menu_builder) {
    Result<Menu> menu = core->builder.menu_builder(core->handle());
    if (!menu) return fail(menu.error());
    core->menu = std::move(menu.value());
  }
  return core->handle();
}

// Registers the application first, which decides the role of this process: a second instance
// passes its request on and returns, the first one runs the loop, reports Exit to the run handler
// and returns the stored status.
int run(Handle handle, RunHandler on_run_event, std::vector<std::string> documents) {
  Core& core = *handle.core();
  core.run_handler = std::move(on_run_event);
  GApplication* app = G_APPLICATION(core.app);
  GError* error = nullptr;
  // Without a session bus the application registers on its own and is simply not unique. A bus that refuses
  // us the name is no reason to keep the user from the editor either: run on our own, like without a bus.
  if (!g_application_register(app, nullptr, &error)) {
    // Clears the first error because the second attempt needs a null one. The flags can still be
    // changed, as the failed attempt left the application unregistered.
    g_clear_error(&error);
    g_application_set_flags(app, GApplicationFlags(G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
    if (!g_application_register(app, nullptr, &error)) {
      g_printerr("%s: %s\n", std::string(texts::window_failed).c_str(), error->message);
      g_error_free(error);
      return exit_cannot_start;
    }
  }
  if (g_application_get_is_remote(app)) {
    // Another instance runs: hand it our documents (or just bring it forward) and end.
    if (documents.empty()) {
      g_application_activate(app);
    } else {
      std::vector<GFile*> files;
      // Accepts a path or a URI and resolves a relative path against this process's working
      // directory, which the running instance need not share. The references are dropped after the
      // call.
      for (auto& path : documents) files.push_back(g_file_new_for_commandline_arg(path.c_str()));
      g_application_open(app, files.data(), static_cast<gint>(files.size()), "");
      for (auto* file : files) g_object_unref(file);
    }
    return 0;
  }
  // A request to end from outside (the session ending, a terminal's interrupt) ends the loop normally, so the
  // exit path runs and an unsaved document leaves its draft behind.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib runs this callback from the main loop and not inside the signal handler, so quitting
    // the application is allowed here. G_SOURCE_CONTINUE keeps it installed, and a repeated signal
    // does not kill the process during the exit path.
    g_unix_signal_add(signal, [](gpointer app) -> gboolean {
      g_application_quit(G_APPLICATION(app));
      return G_SOURCE_CONTINUE;
    }, app);
  }
  // The arguments are the program's to read (`documents`); GApplication must not treat them as options.
  char* argv0[] = {core.argv.empty() ? const_cast<char*>("vellumetra") : core.argv[0].data(), nullptr};
  // With the program name alone GApplication sees no files and emits activate, which runs the
  // setup.
  g_application_run(app, 1, argv0);
  // Sent after the loop has ended and before the status is read, so an exit call made by the
  // handler can still change the result.
  if (core.run_handler) core.run_handler(handle, RunEvent(RunEvent::Kind::Exit));
  return core.exit_status.load();
}

void exit(Handle handle, int status) {
  Core* core = handle.core();
  // Stored before the quit is requested, so that run finds the new status once the loop ends.
  core->exit_status.store(status);
  on_main([core] { g_application_quit(G_APPLICATION(core->app)); });
}

// Calls GTK directly and so belongs on the main thread. Labels are unique among the open windows;
// once on_destroy has erased a window, its label can be used again.
Status create_window(Handle handle, const WindowOptions& options) {
  Core& core = *handle.core();
  if (core.window(options.label)) return fail("a window labelled " + options.label + " already exists");
  // On the heap, so that its address stays the same when the pointer moves into core.windows; the
  // signal handlers connected below keep that address as their data.
  auto state = std::make_unique<WindowState>();
  WindowState& window = *state;
  window.label = options.label;
  // A copy, because the policies in it are called long after the caller's options may be gone.
  window.options = options;

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_page_interface(core, window, manager);
  // The context, the content manager and the automation flag can be given to a webview only at
  // construction, so the page interface is installed on the manager first.
  window.webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.context,
                                                "user-content-manager", manager, "is-controlled-by-automation",
                                                core.automation ? TRUE : FALSE, nullptr));
  // The webview holds its own reference by now; this drops the one from the creation.
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(window.webview);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  window.window = GTK_WINDOW(gtk_application_window_new(core.app));
  gtk_window_set_title(window.window, options.title.c_str());
  gtk_window_set_default_size(window.window, options.width, options.height);
  GdkGeometry geometry{};
  geometry.min_width = options.min_width;
  geometry.min_height = options.min_height;
  gtk_window_set_geometry_hints(window.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (options.center) gtk_window_set_position(window.window, GTK_WIN_POS_CENTER);
  // Four bytes per pixel: an icon of size 32 needs exactly 32 * 32 * 4 = 4096 bytes, in rows of
  // 128. A buffer of another length is skipped, because the pixbuf would read past its end or show
  // a wrong picture.
  if (core.config.icon_size > 0 &&
      core.config.icon_rgba.size() == static_cast<size_t>(core.config.icon_size * core.config.icon_size * 4)) {
    // The pixbuf points into the config's bytes without copying them, so icon_rgba must not change
    // or move while the icon is in use.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(core.config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               core.config.icon_size, core.config.icon_size,
                                               core.config.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(window.window, icon);
    g_object_unref(icon);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (GtkWidget* bar = build_menu_bar(core, window)) {
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    // The sizes are the page's: the menu bar comes on top of them.
    gtk_widget_show_all(bar);
    // Measured after the bar is shown, since GTK reports 0 for a hidden widget. With a bar of 25
    // pixels, a page height of 600 gives a default of 625, and the minimum grows by the same 25.
    int bar_height = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    gtk_window_set_default_size(window.window, options.width, options.height + bar_height);
    geometry.min_height = options.min_height + bar_height;
    gtk_window_set_geometry_hints(window.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(window.webview), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window.window), box);

  g_signal_connect(window.webview, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.webview, "create", G_CALLBACK(on_create), &window);
  g_signal_connect(window.webview, "button-press-event", G_CALLBACK(on_button_press), &window);
  g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete), &window);
  g_signal_connect(window.window, "window-state-event", G_CALLBACK(on_window_state), &window);
  g_signal_connect(window.window, "destroy", G_CALLBACK(on_destroy), &window);
  connect_drag_and_drop(core, window);

  // Registered before the page loads and the window shows, so code that runs from then on finds it
  // by its label. The map owns the state until on_destroy erases it.
  core.windows.emplace(options.label, std::move(state));
  std::string uri = std::string(app_origin) + "/" + options.page;
  webkit_web_view_load_uri(window.webview, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window.window));
  gtk_widget_grab_focus(GTK_WIDGET(window.webview));
  return {};
}

const std::vector<std::string>& arguments(Handle handle) { return handle.core()->argv; }

// The result holds only the core and the label, no pointer to the window. It may outlive the
// window; its requests then fail instead of touching freed memory.
std::optional<Window> find_window(Handle handle, std::string_view label) {
  if (!handle.core()->window(label)) return std::nullopt;
  return Window(handle.core(), std::string(label));
}

namespace {
// Looks the label up afresh for each request. fn runs on the calling thread before this returns,
// so it may capture references, as set_title does, and the GTK calls in it need the main thread.
Status with_window(Core* core, const std::string& label, const std::function<void(WindowState&)>& fn) {
  WindowState* window = core->window(label);
  if (!window) return fail("window not found");
  fn(*window);
  return {};
}
}  // namespace

Status Window::close() const {
  // Leads to delete-event, so on_delete asks the window handler, which may keep the window open.
  // Success means the request was made, not that the window is gone.
  return with_window(core_, label_, [](WindowState& w) { gtk_window_close(w.window); });
}
Status Window::unminimize() const {
  return with_window(core_, label_, [](WindowState& w) { gtk_window_deiconify(w.window); });
}
Status Window::focus() const {
  return with_window(core_, label_, [](WindowState& w) {
    gtk_window_present(w.window);
    // Presenting raises the window; this also puts the keyboard focus in the page rather than in
    // the menu bar.
    gtk_widget_grab_focus(GTK_WIDGET(w.webview));
  });
}
Status Window::set_title(const std::string& title) const {
  return with_window(core_, label_, [&](WindowState& w) { gtk_window_set_title(w.window, title.c_str()); });
}
// Does its own lookup because with_window can return only a Status. GTK's factor is a whole
// number, so a doubled display gives 2.0.
Result<double> Window::scale_factor() const {
  WindowState* window = core_->window(label_);
  if (!window) return fail("window not found");
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window->window)));
}

namespace {
// Joins the base and the identifier: "/home/u/.config" and "org.example.App" give
// "/home/u/.config/org.example.App". A null or empty base is an error, since the result would
// otherwise be a relative path.
Result<std::string> app_folder(Core* core, const char* base) {
  if (!base || !*base) return fail("unknown path");
  gchar* path = g_build_filename(base, core->config.identifier.c_str(), nullptr);
  std::string out(path);
  g_free(path);
  return out;
}
}  // namespace

Result<std::string> config_dir(Handle handle) { return app_folder(handle.core(), g_get_user_config_dir()); }
Result<std::string> data_dir(Handle handle) { return app_folder(handle.core(), g_get_user_data_dir()); }

}  // namespace shell
