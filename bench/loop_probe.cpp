// The program itself with the main-loop probe of loop_gap.h beside it, for the benchmarks only.
#include "loop_gap.h"

#define main vellumetra_main
#include "app/main.cpp"
#undef main

int main(int argc, char** argv) {
  watch_main_loop_gaps();
  return vellumetra_main(argc, argv);
}
