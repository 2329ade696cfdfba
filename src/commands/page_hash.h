// The perfect hash of the page-file table, shared by the build-time generator and the lookup: one 64-bit hash
// of the key picks a bucket, and the bucket's two displacements place the key in its own slot.
#pragma once

#include <cstdint>
#include <string_view>

namespace page_hash {

inline std::uint64_t hash(std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

inline std::uint64_t mix(std::uint64_t x) {  // splitmix64's finaliser: a second, independent word
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

struct Parts {
  std::uint32_t bucket_word, f1, f2;
};

inline Parts parts(std::string_view key) {
  std::uint64_t h = hash(key);
  return {static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(mix(h))};
}

inline std::uint32_t slot(const Parts& p, std::uint32_t d1, std::uint32_t d2, std::uint32_t size) {
  return (p.f2 + p.f1 * d1 + d2) % size;
}

}  // namespace page_hash
