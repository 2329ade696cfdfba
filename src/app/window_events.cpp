/*
 * Holds back a close while there are unsaved changes, telling the page through confirm-quit, and
 * reports file drags to it as JSON. A drag event is copied into a DragPayload, with positions
 * converted to logical pixels and paths to text, and to_json then writes just the fields that
 * belong to its state.
 */
#include "app/window_events.h"

#include <cmath>

#include "commands/app_state.h"
#include "commands/paths.h"
#include "json.h"

namespace {

nlohmann::ordered_json number(double value) {
  // JSON has no infinity or NaN, so those become null.
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json();
}

}  // namespace

std::string DragPayload::to_json() const {
  // Keys in this order: the tag first, then the variant's fields.
  nlohmann::ordered_json out;
  switch (state) {
    case State::Enter: out["state"] = "enter"; break;
    case State::Over:
      out["state"] = "over";
      out["x"] = number(x);
      out["y"] = number(y);
      break;
    case State::Drop:
      out["state"] = "drop";
      out["paths"] = paths;
      out["x"] = number(x);
      out["y"] = number(y);
      break;
    case State::Leave: out["state"] = "leave"; break;
  }
  // Invalid UTF-8 in a path is replaced; the library's default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<std::string> dropped_paths_to_strings(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(commands::path_text(path));
  return out;
}

void on_window_event(shell::Handle handle, const shell::Window& window, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  if (event.kind == Kind::CloseRequested) {
    App& app = handle.state<App>();
    // Returning without prevent_close lets the window close; quitting allows that even with
    // unsaved changes.
    if (!app.dirty.load() || app.quitting.load()) return;
    event.prevent_close();
    shell::emit(handle, "confirm-quit", nullptr);
    return;
  }
  DragPayload payload;
  if (event.kind == Kind::DragOver || event.kind == Kind::DragDrop) {
    auto scale = window.scale_factor();
    // An unknown or non-positive scale counts as 1, which also rules out a division by zero. At
    // scale 2, an x of 300 becomes 150.
    double factor = scale && scale.value() > 0 ? scale.value() : 1.0;
    payload.x = event.x / factor;
    payload.y = event.y / factor;
  }
  switch (event.kind) {
    case Kind::DragEnter: payload.state = DragPayload::State::Enter; break;
    case Kind::DragOver: payload.state = DragPayload::State::Over; break;
    case Kind::DragDrop:
      payload.state = DragPayload::State::Drop;
      payload.paths = dropped_paths_to_strings(event.paths);
      break;
    case Kind::DragLeave: payload.state = DragPayload::State::Leave; break;
    case Kind::CloseRequested: return;
  }
  shell::emit_text(handle, "drag", payload.to_json());
}
