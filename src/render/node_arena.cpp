#include "render/node_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace render {
namespace {

thread_local NodeArena* current = nullptr;

constexpr size_t block_size = size_t(1) << 20;
constexpr size_t large_size = block_size / 4;
constexpr size_t no_slot = ~size_t(0);

size_t round_up(size_t n) { return (n + 15) & ~size_t(15); }

// Large allocations are mappings of their own: cmark-gfm grows its buffers by half again each time,
// and remapping moves the pages instead of copying a document's worth of bytes at every step.
size_t mapped_length(size_t size) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t need = 16 + round_up(size);
  return (need + page - 1) & ~(page - 1);
}

[[noreturn]] void out_of_memory() {
  // cmark-gfm's own allocator aborts as well: its callers do not check for null.
  std::abort();
}

void* arena_calloc(size_t count, size_t size) {
  if (size != 0 && count > ~size_t(0) / 2 / size) out_of_memory();
  void* p = current->allocate(count * size);
  std::memset(p, 0, count * size);
  return p;
}
void* arena_realloc(void* p, size_t size) { return current->reallocate(p, size); }
void arena_free(void* p) { current->release(p); }

cmark_mem arena_memory = {arena_calloc, arena_realloc, arena_free};

}  // namespace

// Sixteen bytes in front of every allocation, so the caller's memory stays 16-byte aligned.
struct NodeArena::Header {
  size_t size;
  size_t slot;  // index in `large_`, or `no_slot` for memory in a block
};
static_assert(sizeof(NodeArena::Header) == 16);

NodeArena::~NodeArena() {
  for (void* p : large_)
    if (p) munmap(p, mapped_length(static_cast<Header*>(p)->size));
}

NodeArena::Scope::Scope(NodeArena& arena) : previous_(current) { current = &arena; }
NodeArena::Scope::~Scope() { current = previous_; }

cmark_mem* NodeArena::memory() { return &arena_memory; }

NodeArena::Header* NodeArena::fresh(size_t size) {
  size_t need = sizeof(Header) + round_up(size);
  if (need > large_size) {
    void* m = mmap(nullptr, mapped_length(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) out_of_memory();
    auto* h = static_cast<Header*>(m);
    h->size = size;
    h->slot = large_.size();
    large_.push_back(h);
    return h;
  }
  if (size_t(end_ - next_) < need) {
    next_ = blocks_.emplace_back(new std::byte[block_size]).get();
    end_ = next_ + block_size;
  }
  auto* h = reinterpret_cast<Header*>(next_);
  next_ += need;
  h->size = size;
  h->slot = no_slot;
  last_ = h + 1;
  return h;
}

void* NodeArena::allocate(size_t size) { return fresh(size) + 1; }

void* NodeArena::reallocate(void* p, size_t size) {
  if (!p) return allocate(size);
  Header* h = static_cast<Header*>(p) - 1;
  if (h->slot != no_slot) {
    size_t slot = h->slot;
    size_t had = mapped_length(h->size), want = mapped_length(size);
    Header* moved = h;
    if (want != had) {
      void* m = mremap(h, had, want, MREMAP_MAYMOVE);
      if (m == MAP_FAILED) out_of_memory();
      moved = static_cast<Header*>(m);
    }
    moved->size = size;
    large_[slot] = moved;
    return moved + 1;
  }
  if (p == last_ && static_cast<std::byte*>(p) + round_up(size) <= end_ &&
      sizeof(Header) + round_up(size) <= large_size) {
    next_ = static_cast<std::byte*>(p) + round_up(size);
    h->size = size;
    return p;
  }
  if (size <= h->size) return p;
  Header* grown = fresh(size);
  std::memcpy(grown + 1, p, h->size);
  return grown + 1;
}

void NodeArena::release(void* p) {
  if (!p) return;
  Header* h = static_cast<Header*>(p) - 1;
  if (h->slot != no_slot) {
    large_[h->slot] = nullptr;
    munmap(h, mapped_length(h->size));
    return;
  }
  if (p == last_) {
    next_ = reinterpret_cast<std::byte*>(h);
    last_ = nullptr;
  }
}

}  // namespace render
