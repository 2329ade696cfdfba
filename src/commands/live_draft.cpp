#include "commands/live_draft.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "commands/paths.h"

namespace commands {

LiveDraft LiveDraft::of(shell::Handle handle) {
  return LiveDraft(handle.state<App>(), [handle] { return recovery_file_path(handle); });
}

void LiveDraft::delete_file() {
  if (auto file = file_()) recovery::clear(file.value());
}

void LiveDraft::set_dirty(bool dirty, std::uint64_t arrival) {
  std::lock_guard lock(app_.draft.mutex);
  app_.dirty = dirty;
  if (!dirty) {
    app_.draft.value.reset();
    app_.draft_arrival = std::max(app_.draft_arrival, arrival);
    delete_file();
  }
}

Status LiveDraft::update(Draft draft, std::uint64_t arrival) {
  auto file = file_();
  if (!file) return fail(file.error());
  std::lock_guard lock(app_.draft.mutex);
  // Drafts come about once a second, but a busy page may send two close together, and their tasks may take
  // the lock in either order: the later text must not be overwritten by the earlier one.
  if (!app_.dirty.load() || arrival < app_.draft_arrival) return {};
  auto saved = recovery::save(*file, draft);
  if (!saved) return fail(saved.error().message());
  app_.draft.value = std::move(draft);
  app_.draft_arrival = arrival;
  return {};
}

void LiveDraft::quit() {
  std::lock_guard lock(app_.draft.mutex);
  app_.quitting = true;
  app_.dirty = false;
  delete_file();
}

void LiveDraft::write_on_exit() {
  if (!app_.dirty.load() || app_.quitting.load()) return;
  std::lock_guard lock(app_.draft.mutex);
  if (!app_.draft.value) return;
  Draft copy = *app_.draft.value;
  if (auto file = file_()) (void)recovery::save(file.value(), copy);
}

}  // namespace commands
