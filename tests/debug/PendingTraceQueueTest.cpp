// The pending trace queue: order, sides, chunks, and many producers against one consumer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tessel/debug/PendingTraceQueue.h"

namespace {

using tessel::debug::PendingTraceQueue;

// The consumer's pattern of the syslog handler: pop without exchange until nothing is left,
// then one pop that may exchange, then again without exchange. Returns the lines taken.
std::vector<std::string> DrainOnce(PendingTraceQueue& queue) {
  std::vector<std::string> taken;
  std::string line;
  while (queue.Pop(line, false)) taken.push_back(line);
  if (queue.Pop(line, true)) {
    taken.push_back(line);
    while (queue.Pop(line, false)) taken.push_back(line);
  }
  return taken;
}

std::string Line(int i) { return "line " + std::to_string(i) + "\r\n"; }

TEST(PendingTraceQueue, LinesComeOutInOrderAcrossAnExchange) {
  PendingTraceQueue queue;
  queue.Push(Line(1));
  queue.Push(Line(2));
  std::string line;
  ASSERT_TRUE(queue.Pop(line, true));
  EXPECT_EQ(line, Line(1));
  // Pushed once the exchange is done: on the new write side, out of reach until the next one.
  queue.Push(Line(3));
  ASSERT_TRUE(queue.Pop(line, false));
  EXPECT_EQ(line, Line(2));
  EXPECT_FALSE(queue.Pop(line, false));
  EXPECT_FALSE(queue.Pop(line, false));
  ASSERT_TRUE(queue.Pop(line, true));
  EXPECT_EQ(line, Line(3));
  EXPECT_FALSE(queue.Pop(line, true));
}

TEST(PendingTraceQueue, PopWithoutExchangeLeavesTheSidesAlone) {
  PendingTraceQueue queue;
  queue.Push(Line(1));
  const auto* writeSide = &queue.WriteSide();
  std::string line = "untouched";
  EXPECT_FALSE(queue.Pop(line, false));
  EXPECT_EQ(line, "untouched");
  EXPECT_EQ(&queue.WriteSide(), writeSide);
  EXPECT_EQ(queue.WriteSide().mCount.load(), 1u);
  EXPECT_EQ(queue.ReadSide().mCount.load(), 0u);
}

TEST(PendingTraceQueue, PopWithExchangeExchangesEvenWhenBothSidesAreEmpty) {
  PendingTraceQueue queue;
  const auto* writeSide = &queue.WriteSide();
  const auto* readSide = &queue.ReadSide();
  std::string line;
  EXPECT_FALSE(queue.Pop(line, true));
  EXPECT_EQ(&queue.WriteSide(), readSide);
  EXPECT_EQ(&queue.ReadSide(), writeSide);
}

TEST(PendingTraceQueue, ChunksAreMadeOnDemandAndReused) {
  PendingTraceQueue queue;
  const auto* first = &queue.WriteSide();
  for (int i = 0; i < 256; ++i) queue.Push(Line(i));
  EXPECT_EQ(first->ChunkCount(), 1u);
  queue.Push(Line(256));
  EXPECT_EQ(first->ChunkCount(), 2u);
  for (int i = 257; i < 1000; ++i) queue.Push(Line(i));
  EXPECT_EQ(first->ChunkCount(), 4u);

  const std::vector<std::string> taken = DrainOnce(queue);
  ASSERT_EQ(taken.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(taken[i], Line(i));
  EXPECT_EQ(first->ChunkCount(), 4u);

  // Back to the first side as the write side: the next 1000 lines need no new chunk.
  std::string line;
  EXPECT_FALSE(queue.Pop(line, true));
  ASSERT_EQ(&queue.WriteSide(), first);
  for (int i = 0; i < 1000; ++i) queue.Push(Line(i));
  EXPECT_EQ(first->ChunkCount(), 4u);
  EXPECT_EQ(DrainOnce(queue).size(), 1000u);
}

// A producer whose index lies behind the chunk that a later index moved the side's starting point
// to must land in its own slot, whichever way the walk goes: every index of a chain keeps a slot
// of its own, the one a walk from the chain's start reaches.
TEST(PendingTraceQueue, SlotsAreTheSameFromAnyStartingPoint) {
  tessel::debug::PendingTraceSide side;
  side.Slot(5 * 256 + 3);  // links five chunks and leaves the starting point at the last
  std::set<const std::string*> slots;
  for (std::uint64_t index : {4 * 256 + 7, 1 * 256 + 255, 0 * 256 + 1, 3 * 256 + 0, 5 * 256 + 3,
                              2 * 256 + 128, 4 * 256 + 6}) {
    std::string& slot = side.Slot(index);
    EXPECT_EQ(&slot, &side.mFirst.At(index)) << index;
    slots.insert(&slot);
  }
  EXPECT_EQ(slots.size(), 7u);
  EXPECT_EQ(side.ChunkCount(), 6u);
  std::set<const std::string*> all;
  for (std::uint64_t index = 0; index < 6 * 256; ++index) all.insert(&side.Slot(index));
  EXPECT_EQ(all.size(), 6u * 256);
}

TEST(PendingTraceQueue, ProducersRacingForANewChunkLinkOne) {
  for (int round = 0; round < 200; ++round) {
    PendingTraceQueue queue;
    for (int i = 0; i < 255; ++i) queue.Push(Line(i));
    std::atomic<int> ready{0};
    auto push = [&](int i) {
      ++ready;
      while (ready < 2) {
      }
      queue.Push(Line(i));
      queue.Push(Line(i + 2));
    };
    std::thread a(push, 1000);
    std::thread b(push, 1001);
    a.join();
    b.join();
    ASSERT_EQ(queue.WriteSide().ChunkCount(), 2u);
    const std::vector<std::string> taken = DrainOnce(queue);
    ASSERT_EQ(taken.size(), 259u);
    std::vector<bool> seen(4, false);
    for (std::size_t k = 255; k < taken.size(); ++k)
      for (int i = 0; i < 4; ++i)
        if (taken[k] == Line(1000 + i)) seen[i] = true;
    EXPECT_EQ(seen, std::vector<bool>(4, true));
  }
}

TEST(PendingTraceQueue, DestroyedWithLinesPendingDropsThem) {
  auto queue = std::make_unique<PendingTraceQueue>();
  for (int i = 0; i < 600; ++i) queue->Push(Line(i));
  std::string line;
  ASSERT_TRUE(queue->Pop(line, true));
  for (int i = 0; i < 300; ++i) queue->Push(Line(i));
  queue.reset();  // both sides hold lines and chains; the leak checker watches
}

// Eight producers against the consumer: nothing lost, each producer's order kept.
TEST(PendingTraceQueue, ManyProducersOneConsumer) {
  constexpr int kLinesPerProducer = 100000;
  constexpr int kProducers = 8;
  PendingTraceQueue queue;
  std::atomic<int> producing{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&queue, &producing, p] {
      for (int i = 0; i < kLinesPerProducer; ++i)
        queue.Push(std::to_string(p) + " " + std::to_string(i));
      --producing;
    });

  std::vector<int> next(kProducers, 0);
  bool inOrder = true;
  long total = 0;
  auto take = [&](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      const std::size_t blank = line.find(' ');
      const int p = std::stoi(line.substr(0, blank));
      const int i = std::stoi(line.substr(blank + 1));
      if (i != next[p]) inOrder = false;
      next[p] = i + 1;
      ++total;
    }
  };
  while (producing > 0) take(DrainOnce(queue));
  for (auto& t : producers) t.join();
  // The producers are done; two more rounds reach the lines on both sides.
  take(DrainOnce(queue));
  take(DrainOnce(queue));
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(total, long(kProducers) * kLinesPerProducer);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kLinesPerProducer) << "producer " << p;
  std::string line;
  EXPECT_FALSE(queue.Pop(line, true));
}

}  // namespace
