// The shared application state `App`, registered with the shell at start and looked up by its type (not to be
// confused with src/app/, the program's start-up and wiring, or the GTK application in shell/window.cpp).
//
// Lock rules: each mutex is held only while its value is read or replaced, except `draft`, which is held
// while the dirty flag is tested or changed together with the writing or deleting of the draft file, and
// `watch`, which is held for the whole replacement of the watch. No code holds two of them at once. The two
// flags are sequentially consistent atomics and are never guarded by a mutex.
#pragma once

#include <atomic>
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
};
