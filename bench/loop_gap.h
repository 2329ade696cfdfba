// The main-loop probe of the large-message figures, shared by the program's probe build and the floor: a
// timer that wants to tick every 2 ms writes every gap between two ticks longer than 10 ms to standard error
// as "vlmt-gap <end> <length>" (CLOCK_MONOTONIC microseconds), so a benchmark can find the longest time the
// main loop spent on one thing while a message passed.
#pragma once

#include <glib.h>

#include <cstdio>

inline void watch_main_loop_gaps() {
  static gint64 last = g_get_monotonic_time();
  g_timeout_add(2, [](gpointer) -> gboolean {
    gint64 now = g_get_monotonic_time();
    if (now - last > 10000) {
      std::fprintf(stderr, "vlmt-gap %lld %lld\n", static_cast<long long>(now), static_cast<long long>(now - last));
    }
    last = now;
    return G_SOURCE_CONTINUE;
  }, nullptr);
}
