#include "render/node_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <cstdlib>
#include <cstring>

namespace render {
namespace {

thread_local NodeArena* current = nullptr;

constexpr size_t block_size = size_t(1) << 20;
constexpr size_t large_size = block_size / 4;
// After the first few blocks a large document takes blocks of many huge pages: a 20 MB document's tree
// takes near 800 MB, whose first touch of each small page and whose scattered nodes (a TLB miss each) are
// much of the parse's time otherwise.
constexpr size_t small_blocks = 4;
constexpr size_t huge_page = size_t(2) << 20;
constexpr size_t big_block_size = 8 * huge_page;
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

namespace {

// Blocks of earlier renders, kept for the next ones so that re-rendering a document does not fault its
// tree's pages in again; the kept memory is bounded.
struct KeptBlocks {
  static constexpr size_t max_bytes = small_blocks * block_size + 4 * big_block_size;
  std::mutex mutex;
  std::vector<std::pair<std::byte*, size_t>> blocks;
  size_t bytes = 0;
};

KeptBlocks& kept_blocks() {
  static KeptBlocks* kept = new KeptBlocks;  // never destroyed: renders may still run as the process ends
  return *kept;
}

}  // namespace

// A block of `length` bytes; the big ones aligned to huge pages and marked for them.
std::byte* NodeArena::map_block(size_t length) {
  {
    KeptBlocks& kept = kept_blocks();
    std::lock_guard lock(kept.mutex);
    for (size_t i = 0; i < kept.blocks.size(); ++i) {
      if (kept.blocks[i].second != length) continue;
      std::byte* base = kept.blocks[i].first;
      kept.blocks.erase(kept.blocks.begin() + std::ptrdiff_t(i));
      kept.bytes -= length;
      blocks_.push_back({base, length});
      return base;
    }
  }
  bool big = length > block_size;
  size_t mapped = big ? length + huge_page : length;
  void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) out_of_memory();
  auto* base = static_cast<std::byte*>(m);
  if (big) {
    auto at = reinterpret_cast<uintptr_t>(base);
    size_t head = ((at + huge_page - 1) & ~(huge_page - 1)) - at;
    if (head) munmap(base, head);
    if (huge_page - head) munmap(base + head + length, huge_page - head);
    base += head;
#ifdef MADV_HUGEPAGE
    madvise(base, length, MADV_HUGEPAGE);  // a hint: without huge pages the block works the same
#endif
  }
  blocks_.push_back({base, length});
  return base;
}

NodeArena::~NodeArena() {
  {
    KeptBlocks& kept = kept_blocks();
    std::lock_guard lock(kept.mutex);
    for (Block& b : blocks_) {
      if (kept.bytes + b.length > KeptBlocks::max_bytes) continue;
      kept.blocks.emplace_back(b.base, b.length);
      kept.bytes += b.length;
      b.base = nullptr;
    }
  }
  for (const Block& b : blocks_)
    if (b.base) munmap(b.base, b.length);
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
    size_t length = blocks_.size() < small_blocks ? block_size : big_block_size;
    next_ = map_block(length);
    end_ = next_ + length;
  }
  auto* h = reinterpret_cast<Header*>(next_);
  next_ += need;
  h->size = size;
  h->slot = no_slot;
  last_ = h + 1;
  return h;
}

void* NodeArena::allocate(size_t size) {
  size_t rounded = round_up(size);
  if (rounded != 0 && rounded <= max_recycled) {
    void*& head = recycled_[rounded / 16 - 1];
    if (head) {
      void* p = head;
      head = *static_cast<void**>(p);
      Header* h = static_cast<Header*>(p) - 1;
      h->size = size;
      return p;
    }
  }
  return fresh(size) + 1;
}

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
  void* grown = allocate(size);
  std::memcpy(grown, p, h->size);
  release(p);
  return grown;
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
    return;
  }
  // Small pieces are handed out again: cmark-gfm frees many while it parses, and memory just freed is still
  // in the cache where fresh memory is not.
  size_t rounded = round_up(h->size);
  if (rounded != 0 && rounded <= max_recycled) {
    void*& head = recycled_[rounded / 16 - 1];
    *static_cast<void**>(p) = head;
    head = p;
  }
}

}  // namespace render
