// The window shell: the platform layer between the program and GTK/WebKitGTK. This header and the others of
// this folder name no GTK, GDK or WebKit type, so the code that uses them stays portable; the objects behind
// `Handle`, `Window` and `Webview` live in the shell.
//
// Threads: `run` runs the GTK main loop on the calling (main) thread. Every callback registered here is called
// on that thread. The functions marked "any thread" may be called from other threads; they hand their work to
// the main loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/menu.h"
#include "result.h"
#include "json.h"

namespace shell {

struct Core;

// The running application. Cheap to copy; valid from the build until the process ends.
class Handle {
 public:
  Handle() = default;
  explicit Handle(Core* core) : core_(core) {}

  // Managed state registered with `Builder::manage`, looked up by its type. The type must be registered.
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_ptr(std::type_index(typeid(T))));
  }

  Core* core() const { return core_; }

 private:
  void* state_ptr(std::type_index type) const;
  Core* core_ = nullptr;
};

// The page interface's origin: the `app` scheme with this host serves the embedded page files.
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin = "app://localhost";

// --- Page files (the asset provider) ---------------------------------------------------------------------

struct Assets {
  // The bytes of a page file by its key ("/index.html"), or none.
  std::function<std::optional<std::string>(std::string_view key)> get;
  // The content security policy sent with the file of this key.
  std::function<std::string(std::string_view key)> policy;
};

// What the program tells the shell about itself.
struct Config {
  std::string product_name;       // window title default, About dialog
  std::string identifier;         // reverse-domain id: single instance, path lookup
  std::string version;
  std::vector<unsigned char> icon_rgba;  // default window icon, square, RGBA
  int icon_size = 0;
  std::vector<std::string> shell_commands;  // the shell's own commands the page may call ("set_title", ...)
  Assets assets;
};

// --- Windows ---------------------------------------------------------------------------------------------

struct Url {
  std::string text;    // the whole URL as the webview reports it
  std::string scheme;  // lower case; empty when the URL has none
  std::string host;    // without port; empty when there is none
};

struct WindowOptions {
  std::string label;
  std::string page;  // path on the app origin, e.g. "index.html"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = false;
  std::function<bool(const Url&)> navigation_policy;  // true lets the navigation happen
  std::function<void(const Url&)> new_window_policy;  // the request is always refused
};

class Window {
 public:
  Window(Core* core, std::string label) : core_(core), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  Core* core() const { return core_; }
  // Each request fails when the window no longer exists.
  Status close() const;  // a close request, as by the close button: it passes through the window-event handler
  Status unminimize() const;
  Status focus() const;
  Status set_title(const std::string& title) const;
  Result<double> scale_factor() const;

 private:
  Core* core_;
  std::string label_;
};

std::optional<Window> find_window(Handle handle, std::string_view label);
Status create_window(Handle handle, const WindowOptions& options);

// The webview a command came from.
struct Webview {
  Core* core = nullptr;
  std::string window_label;
};

// --- Commands from the page ------------------------------------------------------------------------------

// Answers one command request exactly once, from any thread. A request dropped without an answer is
// answered with an error so the page's promise never hangs.
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void ok(const Json& value) const;
  void ok_text(std::string json_text) const;  // an answer already written as JSON text
  void ok_split(std::string form) const;      // one already in the split form (json_text.h)
  void error(std::string text) const;

 private:
  std::shared_ptr<State> state_;
};

struct Invoke {
  std::string cmd;
  Json args;
  Webview webview;
  Reply reply;
};

// Answers whether the handler took the request; the shell refuses one not taken with
// "Command <name> not found".
using InvokeHandler = std::function<bool(Handle, Invoke&)>;

// --- Events to the page (any thread) ---------------------------------------------------------------------

// Runs every listener of `event` in every window's page with the payload. False when nothing could be sent.
bool emit(Handle handle, std::string_view event, const Json& payload);
// The same with the payload already written as JSON text (keys in the writer's order).
bool emit_text(Handle handle, std::string_view event, std::string payload_json);

// --- Custom schemes --------------------------------------------------------------------------------------

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order; "Content-Type" among them
  std::string body;
};

// Finishes one scheme request exactly once, from any thread; the response is handed to WebKit on the main
// thread. Dropped without an answer, the request fails.
class SchemeResponder {
 public:
  struct State;
  explicit SchemeResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void respond(SchemeResponse response) const;

 private:
  std::shared_ptr<State> state_;
};

struct SchemeRequest {
  std::string uri;
  std::string path;  // as in the URI, still percent-encoded; "/" when empty
};

using SchemeHandler = std::function<void(Handle, SchemeRequest, SchemeResponder)>;

// --- Window and run events -------------------------------------------------------------------------------

struct WindowEvent {
  enum class Kind { CloseRequested, DragEnter, DragOver, DragDrop, DragLeave };
  explicit WindowEvent(Kind k) : kind(k) {}
  Kind kind;
  double x = 0, y = 0;              // drag positions in physical pixels of the webview
  std::vector<std::string> paths;   // dropped files, raw path bytes
  // CloseRequested only: keeps the window open.
  std::function<void()> prevent_close;
};

using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;

struct RunEvent {
  enum class Kind { Opened, Exit };
  explicit RunEvent(Kind k) : kind(k) {}
  Kind kind;
  std::vector<std::string> urls;  // Opened: the documents' URIs
};

using RunHandler = std::function<void(Handle, const RunEvent&)>;

// --- Building and running --------------------------------------------------------------------------------

struct Builder {
  std::function<Result<Menu>(Handle)> menu_builder;
  std::function<void(Handle, const std::string& id)> menu_handler;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  std::function<Status(Handle)> setup;
  WindowEventHandler window_handler;
  InvokeHandler invoke_handler;

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states.emplace_back(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    return *this;
  }
};

// The exit status of a process that could not start: its window, the threads start-up needs, the application
// context. One status for all of them, apart from 0 (a normal end, quit included) and from the statuses that
// shells and signals give (1, 2, 126, 127, 128 + n), so that whatever launched the program can tell "it never
// came up" from "it ended badly" without reading its output.
inline constexpr int exit_cannot_start = 101;

// Builds the application: checks the registrations, calls the menu builder. Fails with a description.
Result<Handle> build(Builder builder, Config config, int argc, char** argv);

// The process arguments as the program received them, the program's own path first.
const std::vector<std::string>& arguments(Handle handle);

// Runs the event loop until the application ends; answers the exit status. A second instance hands its
// documents to the running one and answers 0 at once.
int run(Handle handle, RunHandler on_run_event, std::vector<std::string> documents);

// Asks the event loop to end with this status (any thread).
void exit(Handle handle, int status);

// --- Path lookup -----------------------------------------------------------------------------------------

// The application's configuration and data folders, named after the identifier (not created here).
Result<std::string> config_dir(Handle handle);
Result<std::string> data_dir(Handle handle);

// --- Printing --------------------------------------------------------------------------------------------

// Opens the print dialog for the webview's page with 15 mm margins, after the caller has returned (the dialog
// runs a nested main loop). Fails when the webview cannot be reached. Main thread.
Status print(const Webview& webview);

}  // namespace shell
