// The parse's arena: blocks kept from one render for the next must never be handed to two live arenas, and
// freed pieces handed out again must never overlap pieces still held.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "render/node_arena.h"

namespace {

// Fills an arena well past its small blocks with a pattern of its own, then checks every byte is still its.
bool fill_and_check(unsigned char mark, size_t bytes) {
  render::NodeArena arena;
  render::NodeArena::Scope scope(arena);
  cmark_mem* mem = render::NodeArena::memory();
  std::vector<std::pair<unsigned char*, size_t>> pieces;
  for (size_t total = 0, n = 0; total < bytes; ++n) {
    size_t size = 24 + (n * 37) % 500;
    auto* p = static_cast<unsigned char*>(mem->calloc(1, size));
    for (size_t i = 0; i < size; ++i)
      if (p[i] != 0) return false;  // calloc's zeroes, even in a block an earlier arena wrote
    std::memset(p, mark, size);
    pieces.emplace_back(p, size);
    total += size;
    // Free an older piece now and then (its memory is handed out again) and grow another one (moved, the old
    // place freed): the pieces still held must keep their bytes.
    if (n % 3 == 2 && pieces.size() >= 3) {
      mem->free(pieces[pieces.size() - 3].first);
      pieces.erase(pieces.end() - 3);
    }
    if (n % 7 == 6 && pieces.size() >= 2) {
      auto& [q, q_size] = pieces[pieces.size() - 2];
      q = static_cast<unsigned char*>(mem->realloc(q, q_size * 2));
      std::memset(q + q_size, mark, q_size);
      q_size *= 2;
    }
    if (n % 1000 == 0) std::this_thread::yield();
  }
  for (auto [p, size] : pieces)
    for (size_t i = 0; i < size; ++i)
      if (p[i] != mark) return false;
  return true;
}

TEST(NodeArena, KeptBlocksServeOneArenaAtATime) {
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    std::vector<char> ok(6, 0);
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] { ok[size_t(t)] = fill_and_check(static_cast<unsigned char>(0x41 + t), 24u << 20); });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 6; ++t) EXPECT_TRUE(ok[size_t(t)]) << "arena " << t << ", round " << round;
  }
}

}  // namespace
