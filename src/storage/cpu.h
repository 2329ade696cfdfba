// What the CPU offers beyond the baseline x86-64 the program is built for. The vector paths of the storage
// code (UTF-8 validation, line breaks, JSON string escaping) are compiled with VLMT_AVX2 and run only where
// has_avx2() says so; every one has a portable twin that the unit tests hold it to.
#pragma once

#define VLMT_AVX2 __attribute__((target("avx2,popcnt")))

namespace cpu {

// Asked once per process.
inline bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
}

}  // namespace cpu
