// The memory of one parse: cmark-gfm allocates every node, literal and buffer on its own and frees a tree
// node by node, which costs about a third of a large document's parse. Its allocator interface has no
// context argument, so the arena of the current render is reached through a thread-local pointer: a tree
// must be parsed, walked and dropped on the thread whose `NodeArena::Scope` is open.
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace render {

class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;
  ~NodeArena();

  // Makes `arena` the one that `memory()` allocates from on this thread until the scope closes.
  class Scope {
   public:
    explicit Scope(NodeArena& arena);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    NodeArena* previous_;
  };

  // The allocator to hand to cmark-gfm; everything it returns is released with the arena, whatever cmark
  // frees or does not free meanwhile.
  static cmark_mem* memory();

  void* allocate(size_t size);
  void* reallocate(void* p, size_t size);
  void release(void* p);

  struct Header;

 private:
  Header* fresh(size_t size);

  struct Block {
    std::byte* base;
    size_t length;
  };
  std::byte* map_block(size_t length);

  std::vector<Block> blocks_;
  // Freed pieces of up to `max_recycled` bytes, a list per multiple of 16, linked through their first bytes.
  static constexpr size_t max_recycled = 512;
  void* recycled_[max_recycled / 16] = {};
  std::vector<void*> large_;  // allocations too big for a block, each on its own
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  void* last_ = nullptr;  // the latest allocation in a block: it can grow or be taken back in place
};

}  // namespace render
