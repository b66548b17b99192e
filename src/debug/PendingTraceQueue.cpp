#include "tessel/debug/PendingTraceQueue.h"

#include <boost/thread/locks.hpp>
#include <memory>
#include <utility>

namespace tessel::debug {

namespace {

// A chunk made by this thread that lost the race to be linked, kept for the next chunk the thread
// makes. Producers that meet a missing chunk at the same moment each make one and all but one
// lose; without the spare, most chunks made under contention would be thrown away at once. The
// pointer is trivially destructible, so that a line traced while the thread's other thread-local
// objects are destroyed still finds it usable; the release below frees the spare when the thread
// ends and closes the slot, after which a losing chunk is freed at once.
thread_local PendingTraceChunk* tSpareChunk = nullptr;
PendingTraceChunk* const kSpareClosed =
    reinterpret_cast<PendingTraceChunk*>(alignof(PendingTraceChunk));

struct SpareChunkRelease {
  ~SpareChunkRelease() {
    PendingTraceChunk* const spare = std::exchange(tSpareChunk, kSpareClosed);
    if (spare != kSpareClosed) delete spare;
  }
};
thread_local SpareChunkRelease tSpareChunkRelease;

std::unique_ptr<PendingTraceChunk> TakeSpareOrMake() {
  if (tSpareChunk != nullptr && tSpareChunk != kSpareClosed)
    return std::unique_ptr<PendingTraceChunk>(std::exchange(tSpareChunk, nullptr));
  return std::make_unique<PendingTraceChunk>();
}

// Keeps a chunk that no other thread has seen (still empty, not linked) as this thread's spare;
// frees it once the thread's spare is closed.
void KeepSpare(std::unique_ptr<PendingTraceChunk> chunk) {
  if (tSpareChunk != nullptr) return;  // closed: `chunk` is freed
  (void)&tSpareChunkRelease;           // frees the spare when the thread ends
  tSpareChunk = chunk.release();
}

// Follows `links` links from `chunk`, linking missing chunks.
PendingTraceChunk* Walk(PendingTraceChunk* chunk, std::uint64_t links) {
  for (; links > 0; --links) {
    PendingTraceChunk* next = chunk->mNext.load(std::memory_order_acquire);
    if (next == nullptr) {
      std::unique_ptr<PendingTraceChunk> made = TakeSpareOrMake();
      made->mPrevious = chunk;
      made->mOrdinal = chunk->mOrdinal + 1;
      if (chunk->mNext.compare_exchange_strong(next, made.get(), std::memory_order_acq_rel,
                                               std::memory_order_acquire))
        next = made.release();
      else
        KeepSpare(std::move(made));  // `next` is the chunk another thread linked first
    }
    chunk = next;
  }
  return chunk;
}

// Goes `links` links back from `chunk`; those chunks exist.
PendingTraceChunk* WalkBack(PendingTraceChunk* chunk, std::uint64_t links) {
  for (; links > 0; --links) chunk = chunk->mPrevious;
  return chunk;
}

}  // namespace

PendingTraceChunk::~PendingTraceChunk() {
  // Iteratively, so that a long chain cannot exhaust the stack.
  PendingTraceChunk* next = mNext.exchange(nullptr, std::memory_order_acquire);
  while (next != nullptr) {
    PendingTraceChunk* after = next->mNext.exchange(nullptr, std::memory_order_acquire);
    delete next;
    next = after;
  }
}

plinth::UTF8String& PendingTraceChunk::At(std::uint64_t index) {
  return Walk(this, index / kSlots)->SlotOf(index);
}

plinth::UTF8String& PendingTraceSide::Slot(std::uint64_t index) {
  const std::uint64_t target = index / PendingTraceChunk::kSlots;
  PendingTraceChunk* hint = mHint.load(std::memory_order_acquire);
  PendingTraceChunk* chunk;
  if (hint->mOrdinal <= target)
    chunk = Walk(hint, target - hint->mOrdinal);
  else if (hint->mOrdinal - target < target)
    chunk = WalkBack(hint, hint->mOrdinal - target);
  else
    chunk = Walk(&mFirst, target);
  if (chunk != hint) mHint.store(chunk, std::memory_order_release);
  return chunk->SlotOf(index);
}

std::size_t PendingTraceSide::ChunkCount() const {
  std::size_t count = 1;
  for (const PendingTraceChunk* c = mFirst.mNext.load(std::memory_order_acquire); c != nullptr;
       c = c->mNext.load(std::memory_order_acquire))
    ++count;
  return count;
}

void PendingTraceQueue::Push(const plinth::UTF8String& line) {
  // The copy is made before the lock is taken, so that an exchange of the sides waits for no
  // allocation.
  plinth::UTF8String copy(line);
  boost::shared_lock<ReadWriteLock> guard(mLock);
  PendingTraceSide* side = mWriteSide;
  const std::uint64_t index = side->mCount.fetch_add(1, std::memory_order_relaxed);
  // The slot is empty (the consumer clears every slot it takes): the copy's storage moves in.
  side->Slot(index) = std::move(copy);
}

bool PendingTraceQueue::SwapIfEmpty(bool allowSwap) {
  if (allowSwap && mReadSide->mCount.load(std::memory_order_relaxed) == 0) {
    {
      // Waits for producers inside Push: once it is held, every line claimed on the side that
      // becomes the read side has been written.
      boost::unique_lock<ReadWriteLock> exclusive(mLock);
      std::swap(mWriteSide, mReadSide);
    }
    mReadTotal = mReadSide->mCount.load(std::memory_order_relaxed);
  }
  return mReadSide->mCount.load(std::memory_order_relaxed) == 0;
}

bool PendingTraceQueue::Pop(plinth::UTF8String& line, bool allowSwap) {
  if (SwapIfEmpty(allowSwap)) return false;
  const std::uint64_t count = mReadSide->mCount.load(std::memory_order_relaxed);
  plinth::UTF8String& slot = mReadSide->Slot(mReadTotal - count);
  // The line's storage moves out, and the slot gives up what `line` held before.
  line.swap(slot);
  plinth::UTF8String().swap(slot);
  mReadSide->mCount.store(count - 1, std::memory_order_relaxed);
  return true;
}

}  // namespace tessel::debug
