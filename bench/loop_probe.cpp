// The program itself with a main-loop timer beside it, for the benchmarks only: the timer wants to tick every
// 2 ms, and every gap between two ticks longer than 10 ms is written to standard error as
// "vlmt-gap <end> <length>" (CLOCK_MONOTONIC microseconds), so a benchmark can find the longest time the main
// loop spent on one thing while it sent a message.
#include <glib.h>

#include <cstdio>

#define main vellumetra_main
#include "app/main.cpp"
#undef main

int main(int argc, char** argv) {
  static gint64 last = g_get_monotonic_time();  // CLOCK_MONOTONIC
  g_timeout_add(2, [](gpointer) -> gboolean {
    gint64 now = g_get_monotonic_time();
    if (now - last > 10000) {
      std::fprintf(stderr, "vlmt-gap %lld %lld\n", static_cast<long long>(now), static_cast<long long>(now - last));
    }
    last = now;
    return G_SOURCE_CONTINUE;
  }, nullptr);
  return vellumetra_main(argc, argv);
}
