// Stand-ins for the asynchronous commands whose bodies are not written yet. Each is replaced by its real
// body in a file of its own; delete its line here when that lands.
#include "commands/commands.h"

namespace commands {

namespace {
Answer not_implemented(const Request& request) { return fail("не реализовано: " + request.cmd); }
}  // namespace

Answer open_dialog(const Request& request) { return not_implemented(request); }
Answer save_dialog(const Request& request) { return not_implemented(request); }
Answer pick_image(const Request& request) { return not_implemented(request); }

}  // namespace commands
