// The bodies of the page's commands. Each takes the request as the dispatcher hands it over and answers a
// JSON value or an error text, which reaches the page unchanged. The asynchronous ones run on a worker of
// `shell::Runtime::global()` and may block it; the synchronous ones run on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "result.h"
#include "shell/shell.h"
#include "json.h"

namespace commands {

struct Request {
  shell::Handle handle;  // reaches `App` (handle.state<App>()), the shell's services and events
  std::string cmd;
  Json args;             // the call's argument object, as the page sent it
  shell::Webview webview;
  // The call's place among all calls, counted as they reach the dispatcher, which is the order the page made
  // them in. Tasks run on several workers and may overtake each other; this tells which call came last.
  std::uint64_t arrival = 0;
};

// What a command answers: its JSON text (records keep their keys in field order), or for an answer whose
// bulk is one long string (a document) the split form of shell/json_text.h, which the command writes
// straight away, so that a whole text is never escaped only to be lifted out again.
struct AnswerText {
  std::string text;
  bool split = false;
  AnswerText(std::string json) : text(std::move(json)) {}  // NOLINT: every command answers JSON text
};

// A command's answer, or the error text.
using Answer = Result<AnswerText, std::string>;

// The compact JSON text of a value; invalid UTF-8 in strings becomes U+FFFD.
template <class J>
std::string json_text(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}
inline std::string json_null() { return "null"; }

// Asynchronous commands (a task each).
Answer startup(const Request& request);
Answer save_settings(const Request& request);
Answer update_draft(const Request& request);
Answer open_file(const Request& request);
Answer read_file(const Request& request);
Answer save_file(const Request& request);
Answer forget_recent(const Request& request);
Answer open_dialog(const Request& request);
Answer save_dialog(const Request& request);
Answer pick_image(const Request& request);
Answer export_html(const Request& request);
Answer render(const Request& request);
Answer list_folder(const Request& request);

// Synchronous commands (main thread).
Answer set_dirty(const Request& request);
Answer discard_draft(const Request& request);
Answer unwatch(const Request& request);
Answer print(const Request& request);
Answer take_pending(const Request& request);
Answer open_external(const Request& request);
Answer close_window(const Request& request);
Answer quit(const Request& request);

}  // namespace commands
