/*
 * Compares a draft's fingerprint with its document on disk and edits the recent list. Each list
 * change loads the whole settings record, alters the list and saves the record back.
 */
#include "commands/recent.h"

#include <algorithm>
#include <utility>

#include "storage/doc.h"
#include "storage/settings.h"

namespace commands {

OfferedDraft mark_disk_changed(std::string id, Draft draft) {
  bool changed = false;
  if (draft.path) {
    if (!draft.diskHash) {
      changed = true;
    } else {
      auto disk = doc::read(*draft.path);
      // The failed read is tested first because disk->text exists only after a successful one.
      changed = !disk || doc::text_hash(disk->text) != *draft.diskHash;
    }
  }
  // The draft is moved only here, after its path and hash have been used.
  return OfferedDraft{std::move(id), std::move(draft), changed};
}

void remember_recent_in(const std::filesystem::path& settings_file, std::string_view path) {
  Settings record = settings::load(settings_file);
  record.touch_recent(path);
  (void)settings::save(settings_file, record);
}

DocResult<void> forget_recent_in(const std::filesystem::path& settings_file, std::string_view path) {
  Settings record = settings::load(settings_file);
  std::erase(record.recent, path);
  return settings::save(settings_file, record);
}

}  // namespace commands
