// The disk check of an offered draft and the recent-list changes of the settings file. The functions that take a
// settings file need no application handle and are unit-tested alone (recent.cpp); `remember_recent`, which
// looks the file up through the handle, lives with the settings commands (settings_drafts.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "commands/page_records.h"
#include "storage/recovery.h"

namespace commands {

// The offered draft with `diskChanged`: whether its document no longer holds the text the draft was based on.
// An untitled draft never changed; one without a fingerprint, or whose file cannot be read, always did.
OfferedDraft mark_disk_changed(std::string id, Draft draft);

// Moves the path to the front of the settings file's recent list. Failures are not reported: the list is a
// convenience and must never fail the open or save that updates it.
void remember_recent_in(const std::filesystem::path& settings_file, std::string_view path);

// remember_recent_in for the application's settings file; nothing when its folder cannot be looked up.
void remember_recent(shell::Handle handle, std::string_view path);

// Removes every entry equal to the path from the settings file's recent list and writes the file back, also
// when nothing was removed.
DocResult<void> forget_recent_in(const std::filesystem::path& settings_file, std::string_view path);

}  // namespace commands
