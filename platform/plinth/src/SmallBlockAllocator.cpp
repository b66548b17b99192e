// Small-block allocation: blocks of up to 1 KiB come from per-thread free lists, larger ones from
// the global allocator.
//
// Why a pool: the objects of one server request are made on one thread and released on another
// (the network thread parses, the executor answers, the network thread writes and lets go). The
// C library's allocator gives each thread an arena of its own and sends every block back to the
// arena it came from, under that arena's lock, so the two sides meet on the lock for every
// request. Here a released block goes to the releasing thread's own list, and lists move between
// threads in batches of 32 blocks through a shared pool, one lock per batch.
//
// Each size class (multiples of 16 bytes) keeps at most 64 free blocks per thread; a thread that
// ends gives its blocks to the shared pool. Memory taken for the pool is kept for reuse for the
// life of the process. Under AddressSanitizer every block comes from the global allocator, so
// that the sanitizer still sees each use after release.
#include <plinth/utility/SmallBlockAllocator.h>

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <new>

#include "SpinLock.h"

namespace plinth::utility {

#if defined(__SANITIZE_ADDRESS__)

void* SmallBlockAllocator::Allocate(std::size_t n) { return ::operator new(n == 0 ? 1 : n); }

void SmallBlockAllocator::Dispose(void* block, std::size_t n) noexcept {
  if (block != nullptr) ::operator delete(block, n == 0 ? 1 : n);
}

#else

namespace {

constexpr std::size_t kGrain = 16;
constexpr std::size_t kMaxPooled = 1024;
constexpr std::size_t kClasses = kMaxPooled / kGrain;  // class c: blocks of (c + 1) * 16 bytes
constexpr std::uint32_t kBatch = 32;                   // blocks moved between thread and pool
constexpr std::uint32_t kMaxCached = 2 * kBatch;       // per thread and class
constexpr std::size_t kSlab = 64 * 1024;               // carved into blocks of one class

static_assert(kGrain % alignof(std::max_align_t) == 0, "blocks keep the global alignment");

std::size_t ClassOf(std::size_t n) { return (n - 1) / kGrain; }
std::size_t BlockSize(std::size_t c) { return (c + 1) * kGrain; }

// A free block: the next block of its list, and, for the first block of a batch in the shared
// pool, the next batch. Every block has room for both.
struct FreeBlock {
  FreeBlock* next;
  FreeBlock* nextBatch;
};

// The shared pool of one class: batches of kBatch blocks, single blocks given back by threads
// that have ended, and the rest of the slab being carved.
struct alignas(64) SharedClass {
  detail::SpinLock lock;
  FreeBlock* batches = nullptr;
  FreeBlock* singles = nullptr;
  char* carved = nullptr;
  char* slabEnd = nullptr;
};

// Constant-initialised and trivially destructible: usable from the first static constructor to
// the last static destructor.
SharedClass sShared[kClasses];

// A child made by fork has only the thread that forked: the pool's locks are held across the fork
// so that none is left taken by a thread the child does not have.
void LockAllForFork() noexcept {
  for (SharedClass& shared : sShared) shared.lock.lock();
}
void UnlockAllAfterFork() noexcept {
  for (SharedClass& shared : sShared) shared.lock.unlock();
}
[[maybe_unused]] const int sForkHandlers =
    pthread_atfork(LockAllForFork, UnlockAllAfterFork, UnlockAllAfterFork);

// Hands a chain of exactly kBatch blocks to the pool as one batch.
void GiveBatch(std::size_t c, FreeBlock* first) noexcept {
  SharedClass& shared = sShared[c];
  std::lock_guard<detail::SpinLock> guard(shared.lock);
  first->nextBatch = shared.batches;
  shared.batches = first;
}

// Hands a null-terminated chain of blocks to the pool as singles.
void GiveSingles(std::size_t c, FreeBlock* first) noexcept {
  FreeBlock* last = first;
  while (last->next != nullptr) last = last->next;
  SharedClass& shared = sShared[c];
  std::lock_guard<detail::SpinLock> guard(shared.lock);
  last->next = shared.singles;
  shared.singles = first;
}

// A chain of up to kBatch blocks (at least one) and its length: a batch, else singles, else new
// blocks carved from the slab.
FreeBlock* Take(std::size_t c, std::uint32_t& count) {
  SharedClass& shared = sShared[c];
  std::lock_guard<detail::SpinLock> guard(shared.lock);
  if (FreeBlock* batch = shared.batches) {
    shared.batches = batch->nextBatch;
    count = kBatch;
    return batch;
  }
  if (FreeBlock* first = shared.singles) {
    FreeBlock* last = first;
    count = 1;
    while (count < kBatch && last->next != nullptr) {
      last = last->next;
      ++count;
    }
    shared.singles = last->next;
    last->next = nullptr;
    return first;
  }
  const std::size_t size = BlockSize(c);
  if (shared.carved == nullptr || static_cast<std::size_t>(shared.slabEnd - shared.carved) < size) {
    shared.carved = static_cast<char*>(::operator new(kSlab));  // kept for the process's life
    shared.slabEnd = shared.carved + kSlab - kSlab % size;
  }
  FreeBlock* first = nullptr;
  count = 0;
  while (count < kBatch && shared.carved != shared.slabEnd) {
    auto* block = reinterpret_cast<FreeBlock*>(shared.slabEnd -= size);
    block->next = first;
    first = block;
    ++count;
  }
  return first;
}

// This thread's free lists. Trivially destructible, so that blocks released while the thread's
// other thread-local objects are destroyed still find it; once the release below has given its
// blocks back, the thread goes to the shared pool block by block.
struct ThreadCache {
  FreeBlock* head[kClasses];
  std::uint32_t count[kClasses];
  bool closed;
};
thread_local ThreadCache tCache{};

struct ThreadCacheRelease {
  ~ThreadCacheRelease() {
    tCache.closed = true;
    for (std::size_t c = 0; c < kClasses; ++c) {
      FreeBlock* first = tCache.head[c];
      if (first == nullptr) continue;
      GiveSingles(c, first);
      tCache.head[c] = nullptr;
      tCache.count[c] = 0;
    }
  }
};
thread_local ThreadCacheRelease tCacheRelease;

void* AllocateSlow(std::size_t c) {
  ThreadCache& cache = tCache;
  std::uint32_t count = 0;
  FreeBlock* chain = Take(c, count);
  if (cache.closed) {
    // Keeps one block, gives the others back.
    if (chain->next != nullptr) GiveSingles(c, chain->next);
    return chain;
  }
  (void)&tCacheRelease;  // gives the blocks back when the thread ends
  cache.head[c] = chain->next;
  cache.count[c] = count - 1;
  return chain;
}

}  // namespace

void* SmallBlockAllocator::Allocate(std::size_t n) {
  if (n > kMaxPooled) return ::operator new(n);
  const std::size_t c = ClassOf(n == 0 ? 1 : n);
  ThreadCache& cache = tCache;
  if (FreeBlock* block = cache.head[c]) {
    cache.head[c] = block->next;
    --cache.count[c];
    return block;
  }
  return AllocateSlow(c);
}

void SmallBlockAllocator::Dispose(void* block, std::size_t n) noexcept {
  if (block == nullptr) return;
  if (n > kMaxPooled) return ::operator delete(block, n);
  const std::size_t c = ClassOf(n == 0 ? 1 : n);
  auto* freed = static_cast<FreeBlock*>(block);
  ThreadCache& cache = tCache;
  if (cache.count[c] == 0) (void)&tCacheRelease;  // a thread may release blocks it never took
  if (cache.closed) {
    freed->next = nullptr;
    return GiveSingles(c, freed);
  }
  freed->next = cache.head[c];
  cache.head[c] = freed;
  if (++cache.count[c] < kMaxCached) return;
  // Full: the newest kBatch blocks stay, the older ones go to the pool as one batch.
  FreeBlock* last = freed;
  for (std::uint32_t i = 1; i < kBatch; ++i) last = last->next;
  FreeBlock* batch = last->next;
  last->next = nullptr;
  cache.count[c] = kBatch;
  GiveBatch(c, batch);
}

#endif

}  // namespace plinth::utility
