// The shared application state `App`, registered with the shell at start and looked up by its type (not to be
// confused with src/app/, the program's start-up and wiring, or the GTK application in shell/window.cpp).
//
// Lock rules: each mutex is held only while its value is read or replaced, except `draft`, whose rule is kept
// by its one owner, commands::LiveDraft (commands/live_draft.h: it also owns `dirty` and `quitting`), and
// `watch`, which is held for the whole replacement of the watch (watch_document). No code holds two of them at
// once. The two flags are sequentially consistent atomics, read without a lock where only the flag matters.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/recovery.h"
#include "watch/service.h"

// A value together with the mutex that guards it.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

// The live watch of the open document: the path as the command passed it and the running watch service;
// dropping it stops the watch.
struct Watch {
  std::string path;
  std::unique_ptr<watch::Debouncer> service;
};

struct App {
  Guarded<std::optional<Watch>> watch;
  Guarded<std::vector<std::string>> pending;  // document paths not yet taken by the page
  Guarded<std::optional<Draft>> draft;        // the latest unsaved snapshot
  std::atomic<bool> quitting{false};
  std::atomic<bool> dirty{false};
  // Under draft's mutex: the arrival (commands::Request) of the newest call that decided the draft file's
  // content, a written draft or a clean report. A draft sent before it is older than what the file holds.
  std::uint64_t draft_arrival = 0;
};
