/*
 * Routes a call from the page to its command and sends back the result. handle_invoke looks the
 * name up, packs the arguments into a Request and runs the body either at once or as a task on the
 * shared runtime. Both ways end in answer, which picks the form of the reply.
 */
#include "app/dispatcher.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

#include "shell/runtime.h"

namespace {

// The flag selects a runtime task (true) or a run inside handle_invoke (false). The array size
// must match the number of entries: too small fails to compile, too large leaves blank ones.
constexpr std::array<CommandEntry, 21> command_table{{
    {"startup", true, commands::startup},
    {"save_settings", true, commands::save_settings},
    {"set_dirty", false, commands::set_dirty},
    {"update_draft", true, commands::update_draft},
    {"discard_draft", false, commands::discard_draft},
    {"unwatch", false, commands::unwatch},
    {"open_file", true, commands::open_file},
    {"read_file", true, commands::read_file},
    {"save_file", true, commands::save_file},
    {"forget_recent", true, commands::forget_recent},
    {"open_dialog", true, commands::open_dialog},
    {"save_dialog", true, commands::save_dialog},
    {"pick_image", true, commands::pick_image},
    {"export_html", true, commands::export_html},
    {"render", true, commands::render},
    {"list_folder", true, commands::list_folder},
    {"print", false, commands::print},
    {"take_pending", false, commands::take_pending},
    {"open_external", false, commands::open_external},
    {"close_window", false, commands::close_window},
    {"quit", false, commands::quit},
}};

// The answer's text moves on to the reply: a whole document is not copied on its way.
void answer(const shell::Reply& reply, commands::Answer result) {
  if (result && result->split) {
    reply.ok_split(std::move(result->text));
  } else if (result) {
    reply.ok_text(std::move(result->text));
  } else {
    reply.error(std::move(result).error());
  }
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : command_table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool handle_invoke(shell::Handle handle, shell::Invoke& invoke) {
  const CommandEntry* entry = find_command(invoke.cmd);
  // Checked before anything is moved out of invoke, so the caller gets an unknown call back
  // intact.
  if (!entry) return false;
  // Numbered from 1 before the task is spawned, so the number follows arrival even when tasks run
  // in another order.
  static std::atomic<std::uint64_t> arrivals{0};
  commands::Request request{handle, std::move(invoke.cmd), std::move(invoke.args), invoke.webview, ++arrivals};
  if (!entry->task) {
    answer(invoke.reply, entry->body(request));
    return true;
  }
  // The task can outlive this call, so it owns its request and reply; entry points into the static
  // table.
  shell::Runtime::global().spawn([entry, request = std::move(request), reply = invoke.reply] {
    try {
      answer(reply, entry->body(request));
    } catch (const std::exception& e) {
      reply.error(std::string("task failed: ") + e.what());
    }
  });
  return true;
}
