// The live draft of the open document: the dirty flag, the draft file written on every change while the
// document is dirty, the write on an exit while dirty, and the quit and the clean report that delete it.
// LiveDraft is the one owner of App::draft, App::dirty and App::quitting; everything that changes them goes
// through it, so the lock rule is kept here and only here:
//
//   App::draft's mutex is held while App::dirty is tested or changed together with the writing or deleting
//   of the draft file (and the lookup of its path).
//
// So a draft that arrives after the page reported a clean document never re-creates the file, and a quit
// cannot be overtaken by a draft write already under way. Code that only needs to know whether the document is
// dirty or the program quitting (the close confirmation, the quit menu item) reads the atomics without the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commands/app_state.h"
#include "result.h"
#include "shell/shell.h"
#include "storage/recovery.h"

namespace commands {

class LiveDraft {
 public:
  // `file` looks up the draft file's path ("recovery.json"), or fails with the lookup's text.
  LiveDraft(App& app, std::function<Result<std::string>()> file) : app_(app), file_(std::move(file)) {}
  // The application's own: its App and commands::recovery_file_path.
  static LiveDraft of(shell::Handle handle);

  // set_dirty: stores the flag; a clean document also drops the stored draft and deletes the file, and no
  // draft sent before this report is written any more. `arrival` is the call's (commands::Request).
  void set_dirty(bool dirty, std::uint64_t arrival);
  // update_draft: while the document is dirty, writes the draft file and keeps the draft; while it is clean,
  // nothing. A draft that the page sent before the one the file holds (their tasks overtook each other), or
  // before the last clean report, is not written either: the file keeps the newer text. Fails with the path
  // lookup's text or the file error's display text.
  Status update(Draft draft, std::uint64_t arrival);
  // quit: marks the program as quitting and the document clean and deletes the file, so that the exit that
  // follows writes nothing.
  void quit();
  // The exit of the run loop: while the document is dirty and the program is not quitting, the stored draft
  // (if any) is written to the file. Errors are ignored: the process is ending.
  void write_on_exit();

 private:
  void delete_file();  // with the lock held; a failed lookup or deletion leaves the file

  App& app_;
  std::function<Result<std::string>()> file_;
};

}  // namespace commands
