// startup, save_settings, forget_recent and update_draft. Their file work is small and runs in the task itself.
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "commands/app_state.h"
#include "commands/args.h"
#include "commands/commands.h"
#include "commands/live_draft.h"
#include "commands/paths.h"
#include "commands/recent.h"
#include "storage/recovery.h"
#include "storage/settings.h"

namespace commands {
namespace {

// Whole seconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

void remember_recent(shell::Handle handle, std::string_view path) {
  auto file = settings_file_path(handle);
  if (file) remember_recent_in(*file, path);
}

Answer startup(const Request& request) {
  auto settings_file = settings_file_path(request.handle);
  if (!settings_file) return fail(settings_file.error());
  Settings settings = settings::load(*settings_file);
  auto offered_dir = offered_drafts_dir(request.handle);
  if (!offered_dir) return fail(offered_dir.error());
  auto live_file = recovery_file_path(request.handle);
  if (!live_file) return fail(live_file.error());

  // A leftover that cannot be moved stays where it is and is tried again at the next start.
  (void)recovery::adopt(*live_file, *offered_dir);
  std::vector<OfferedDraft> offered;
  for (auto& [id, draft] : recovery::offered(*offered_dir)) offered.push_back(mark_disk_changed(id, std::move(draft)));
  return StartupResult{std::move(settings), std::move(offered), "linux"}.to_json();
}

Answer save_settings(const Request& request) {
  auto settings = read_settings_arg(request.args, request.cmd);
  if (!settings) return fail(settings.error());
  auto file = settings_file_path(request.handle);
  if (!file) return fail(file.error());
  auto saved = settings::save(*file, settings->normalized());
  if (!saved) return fail(saved.error().message());
  return json_null();
}

Answer forget_recent(const Request& request) {
  auto path = read_string_arg(request.cmd, request.args, "path");
  if (!path) return fail(path.error());
  auto file = settings_file_path(request.handle);
  if (!file) return fail(file.error());
  auto saved = forget_recent_in(*file, *path);
  if (!saved) return fail(saved.error().message());
  return json_null();
}

Answer update_draft(const Request& request) {
  auto draft = read_draft_arg(request.args, request.cmd);
  if (!draft) return fail(draft.error());
  draft->savedAt = now_seconds();
  // Written only while the document is dirty, under the lock rule of LiveDraft.
  auto updated = LiveDraft::of(request.handle).update(std::move(*draft), request.arrival);
  if (!updated) return fail(std::move(updated).error());
  return json_null();
}

}  // namespace commands
