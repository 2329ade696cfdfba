/*
 * Opens the main window and collects the documents to show in it. Process arguments and
 * documents-opened events both end in queue_open_paths, which stores the paths in App::pending
 * under its mutex and then emits open-pending without data, so the paths themselves have to be
 * taken from that list. Navigation of the window is filtered here too, and the exit event is
 * handed to LiveDraft.
 */
#include "app/startup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "commands/app_state.h"
#include "commands/live_draft.h"
#include "commands/paths.h"
#include "render/highlight.h"
#include "shell/services.h"

void warm_highlighter() { render::warm_highlighter(); }

Status setup_app(shell::Handle handle) {
  try {
    // Runs beside the rest of start-up, so the window does not wait for it; being detached, it is
    // never joined.
    std::thread(warm_highlighter).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::exit(shell::exit_cannot_start);
  }
  shell::WindowOptions options;
  options.label = "main";
  options.page = "index.html";
  options.title = "Vellumetra";
  options.width = 1280;
  options.height = 820;
  options.min_width = 720;
  options.min_height = 480;
  options.center = true;
  options.navigation_policy = [handle](const shell::Url& url) { return navigation_policy(handle, url); };
  options.new_window_policy = new_window_policy;
  if (auto status = shell::create_window(handle, options); !status) return status;
  // Comes after the window is created, since queue_open_paths emits an event meant for its page.
  queue_open_paths(handle, launch_paths(shell::arguments(handle)));
  return {};
}

// Everything but the app's own origin is refused. Web and mail links are first handed to open_url,
// while other schemes, such as file, are simply dropped.
bool navigation_policy(shell::Handle handle, const shell::Url& url) {
  if (url.scheme.empty()) return false;
  // The app's own origin. (The shell serves it under this one form only; there is no http form to allow.)
  if (url.scheme == shell::app_scheme && url.host == shell::app_host) return true;
  if (url.scheme == "http" || url.scheme == "https" || url.scheme == "mailto") {
    (void)shell::open_url(handle, url.text);  // opened outside; the page stays where it is
  }
  return false;
}

void new_window_policy(const shell::Url&) {}

std::vector<std::string> launch_paths(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (!arg.empty() && arg[0] == '-') continue;
    out.push_back(commands::path_text(arg));
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once, from left to right: %2F gives 2 * 16 + 15 = 47, a slash, and %2541 gives %41, not
// A. A percent sign without two hex digits after it is kept as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> opened_paths(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const std::string& url : urls) {
    std::string_view rest(url);
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    std::string scheme(rest.substr(0, colon));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "file") continue;
    rest.remove_prefix(colon + 1);
    std::string_view path;
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      std::size_t slash = rest.find('/');
      // Host names are case-insensitive: URL parsing lowers them.
      std::string host(rest.substr(0, slash));
      for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!host.empty() && host != "localhost") continue;
      if (slash == std::string_view::npos) continue;
      path = rest.substr(slash);
    } else {
      // The form without a host, such as file:/a.md.
      path = rest;
    }
    // Cut before decoding, so that an encoded %3F or %23 stays part of the file name.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path[0] != '/') continue;
    out.push_back(commands::path_text(percent_decode(path)));
  }
  return out;
}

void queue_open_paths(shell::Handle handle, std::vector<std::string> paths) {
  if (paths.empty()) return;
  App& app = handle.state<App>();
  {
    std::lock_guard lock(app.pending.mutex);
    for (auto& path : paths) app.pending.value.push_back(std::move(path));
  }
  // Sent once the paths are stored and the lock is released, so a page that reacts at once finds
  // them.
  shell::emit(handle, "open-pending", nullptr);
}

void on_run_event(shell::Handle handle, const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEvent::Kind::Opened:
      queue_open_paths(handle, opened_paths(event.urls));
      break;
    case shell::RunEvent::Kind::Exit:
      commands::LiveDraft::of(handle).write_on_exit();
      break;
  }
}
