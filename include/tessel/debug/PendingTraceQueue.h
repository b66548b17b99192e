#pragma once
// The lines a syslog trace handler has accepted and not yet sent.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include <plinth/Strings.h>

#include "tessel/ReadWriteLock.h"

namespace tessel::debug {

// Apart by this much, two words that different threads write never share a cache line, nor the
// pair of lines that processors fetch together.
inline constexpr std::size_t kPendingTraceSharingRange = 128;

// 256 line slots and the link to the next chunk of a side's chain. Chunks, once linked, stay in
// their chain until the queue goes and are reused by later lines, so a side keeps the longest
// chain it ever needed and a steady stream of lines allocates nothing but the lines.
struct alignas(kPendingTraceSharingRange) PendingTraceChunk {
  static constexpr std::uint64_t kSlots = 256;

  PendingTraceChunk() = default;
  PendingTraceChunk(const PendingTraceChunk&) = delete;
  PendingTraceChunk& operator=(const PendingTraceChunk&) = delete;
  // Frees the chunks linked behind this one.
  ~PendingTraceChunk();

  // The slot `index` of the chain that starts here, linking missing chunks on the way. Threads
  // that race to link the same chunk agree on one: the loser keeps its chunk for the next link.
  plinth::UTF8String& At(std::uint64_t index);
  // The slot of this chunk that holds the line of `index` mod 256. Lines claimed one after the
  // other sit 128 bytes apart (the pair of cache lines that processors fetch together), so that
  // threads pushing at the same moment do not write to one cache line.
  plinth::UTF8String& SlotOf(std::uint64_t index) {
    const std::uint64_t i = index % kSlots;
    return mSlots[(i % kRows) * kSlotsPerPair + i / kRows];
  }

  plinth::UTF8String mSlots[kSlots];
  std::atomic<PendingTraceChunk*> mNext{nullptr};
  // The chunk before this one (null for the first) and the position of this chunk in its chain
  // (0 for the first); both fixed before the chunk is linked.
  PendingTraceChunk* mPrevious = nullptr;
  std::uint64_t mOrdinal = 0;

 private:
  // Slots in one 128-byte pair of cache lines, and the number of such pairs in a chunk.
  static constexpr std::uint64_t kSlotsPerPair =
      kPendingTraceSharingRange / sizeof(plinth::UTF8String);
  static constexpr std::uint64_t kRows = kSlots / kSlotsPerPair;
  static_assert(kSlots % kSlotsPerPair == 0, "a chunk holds whole pairs of cache lines");
};

// One side of the double buffer: the line of index i is in the (i / 256)-th chunk, at SlotOf(i).
struct PendingTraceSide {
  PendingTraceSide() = default;
  PendingTraceSide(const PendingTraceSide&) = delete;
  PendingTraceSide& operator=(const PendingTraceSide&) = delete;

  // The slot of `index`. Starts the walk at the side's first chunk or at the chunk last reached on
  // this side, whichever is nearer to the target (going back from the latter when a thread that
  // claimed a later index has moved it on), so that a long chain is never walked from its start
  // for every line.
  plinth::UTF8String& Slot(std::uint64_t index);
  // Chunks in this side's chain.
  std::size_t ChunkCount() const;

  PendingTraceChunk mFirst;
  // Lines the side holds that have not been taken. Every push changes it, so it has a cache
  // line of its own, apart from what pushes only read.
  alignas(kPendingTraceSharingRange) std::atomic<std::uint64_t> mCount{0};
  // A chunk of the chain, where the last Slot ended; only a starting point for walks.
  alignas(kPendingTraceSharingRange) std::atomic<PendingTraceChunk*> mHint{&mFirst};
};

// Many producers, one consumer, lines taken in the order their slots were claimed. Producers fill
// the write side under the shared lock, claiming a slot with one atomic increment; the consumer
// empties the read side without any lock and takes the lock exclusively only to exchange the
// sides once its own is empty. The queue has no bound.
//
// Pop and SwapIfEmpty must not run concurrently with each other (the syslog handler runs its
// consumer on a serial executor).
class PendingTraceQueue {
 public:
  PendingTraceQueue() = default;
  PendingTraceQueue(const PendingTraceQueue&) = delete;
  PendingTraceQueue& operator=(const PendingTraceQueue&) = delete;
  // Drops every line still held.
  ~PendingTraceQueue() = default;

  // Any thread: stores a copy of the line.
  void Push(const plinth::UTF8String& line);
  // Consumer: moves the oldest line of the read side into `line`; false when there is none. With
  // `allowSwap`, an empty read side is first exchanged with the write side.
  bool Pop(plinth::UTF8String& line, bool allowSwap);
  // Consumer: exchanges the sides when allowed and the read side is empty; true when the read
  // side is empty afterwards.
  bool SwapIfEmpty(bool allowSwap);

  // For tests and diagnostics; the write side only while no producer runs.
  const PendingTraceSide& WriteSide() const { return *mWriteSide; }
  const PendingTraceSide& ReadSide() const { return *mReadSide; }

 private:
  PendingTraceSide mSideA;
  PendingTraceSide mSideB;
  PendingTraceSide* mWriteSide = &mSideA;  // read under mLock shared, changed under it exclusively
  // Every push changes the lock's word: a cache line apart from mWriteSide, which pushes only read.
  alignas(kPendingTraceSharingRange) ReadWriteLock mLock;
  PendingTraceSide* mReadSide = &mSideB;
  // The read side's count when it last became the read side.
  std::uint64_t mReadTotal = 0;
};

}  // namespace tessel::debug
