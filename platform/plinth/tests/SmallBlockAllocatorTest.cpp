// The small-block allocator: sizes at the edges of its classes, blocks made on one thread and
// released on another, and the blocks of a thread that ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <plinth/utility/SmallBlockAllocator.h>

namespace {

using plinth::utility::SmallBlockAllocator;

bool Aligned(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) == 0;
}

// Fills a block with a byte pattern that says which block it is, and checks it.
void Fill(void* block, std::size_t n, std::uint32_t tag) {
  auto* bytes = static_cast<unsigned char*>(block);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(tag + i * 7);
}
bool Holds(const void* block, std::size_t n, std::uint32_t tag) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] != static_cast<unsigned char>(tag + i * 7)) return false;
  return true;
}

TEST(SmallBlockAllocatorTest, BlocksOfEverySizeAreDistinctAlignedAndWholeUntilReleased) {
  // The edges of the 16-byte classes, the largest pooled size and the first one beyond it.
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 31, 32, 100, 512, 1008, 1023, 1024, 1025, 70000};
  for (const std::size_t n : sizes) {
    SCOPED_TRACE(n);
    // More blocks than a thread keeps free, so that blocks also go to and come from the pool.
    std::vector<void*> blocks;
    for (std::uint32_t i = 0; i < 200; ++i) {
      void* block = SmallBlockAllocator::Allocate(n);
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(Aligned(block));
      Fill(block, n, i);
      blocks.push_back(block);
    }
    for (std::uint32_t i = 0; i < blocks.size(); ++i) EXPECT_TRUE(Holds(blocks[i], n, i));
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), blocks.size());
    // Released in another order than made, then made again: nothing is handed out twice.
    std::reverse(blocks.begin(), blocks.begin() + 100);
    for (void* block : blocks) SmallBlockAllocator::Dispose(block, n);
    blocks.clear();
    for (std::uint32_t i = 0; i < 200; ++i) {
      blocks.push_back(SmallBlockAllocator::Allocate(n));
      Fill(blocks.back(), n, i + 1000);
    }
    for (std::uint32_t i = 0; i < blocks.size(); ++i) EXPECT_TRUE(Holds(blocks[i], n, i + 1000));
    for (void* block : blocks) SmallBlockAllocator::Dispose(block, n);
  }
  SmallBlockAllocator::Dispose(nullptr, 16);  // nothing happens
}

// Blocks travel from makers to releasers through a queue, as a server's requests do between its
// network threads and its executor. Every releaser also makes blocks of its own. A block handed
// out while still in use shows as an address made twice, or as a pattern that another thread
// overwrote.
TEST(SmallBlockAllocatorTest, BlocksMadeOnOneThreadAndReleasedOnAnotherAreNeverHandedOutTwice) {
  struct Block {
    void* address;
    std::size_t size;
    std::uint32_t tag;
  };
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Block> queue;
  std::set<void*> live;  // under mutex
  bool twice = false;
  int makersDone = 0;
  constexpr int kMakers = 3;
  constexpr int kReleasers = 3;
  constexpr std::uint32_t kBlocksPerMaker = 30000;

  auto make = [&](std::size_t n, std::uint32_t tag) {
    void* block = SmallBlockAllocator::Allocate(n);
    Fill(block, n, tag);
    std::lock_guard<std::mutex> lock(mutex);
    if (!live.insert(block).second) twice = true;
    return Block{block, n, tag};
  };
  auto release = [&](const Block& b) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      live.erase(b.address);
    }
    SmallBlockAllocator::Dispose(b.address, b.size);
  };

  std::vector<std::thread> threads;
  std::atomic<int> corrupted{0};
  for (int m = 0; m < kMakers; ++m) {
    threads.emplace_back([&, m] {
      for (std::uint32_t i = 0; i < kBlocksPerMaker; ++i) {
        const Block b = make(16 + (i * 37 + m * 11) % 600, i * 3 + m);
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(b);
        ready.notify_one();
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++makersDone;
      ready.notify_all();
    });
  }
  for (int r = 0; r < kReleasers; ++r) {
    threads.emplace_back([&, r] {
      std::vector<Block> own;
      for (std::uint32_t i = 0;; ++i) {
        Block b;
        {
          std::unique_lock<std::mutex> lock(mutex);
          ready.wait(lock, [&] { return !queue.empty() || makersDone == kMakers; });
          if (queue.empty()) break;
          b = queue.front();
          queue.pop_front();
        }
        if (!Holds(b.address, b.size, b.tag)) ++corrupted;
        release(b);
        // Blocks of its own, kept a while and released here.
        if (i % 3 == 0) own.push_back(make(16 + (i + r) % 300, i));
        if (own.size() > 100) {
          for (const Block& o : own) {
            if (!Holds(o.address, o.size, o.tag)) ++corrupted;
            release(o);
          }
          own.clear();
        }
      }
      for (const Block& o : own) release(o);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(twice);
  EXPECT_EQ(corrupted.load(), 0);
  EXPECT_TRUE(live.empty());
}

// A thread that only releases blocks (as a network thread releases the answers its executor made)
// gives them to the shared pool when it ends, where the next thread to need that size finds them.
TEST(SmallBlockAllocatorTest, AThreadThatEndsGivesItsFreeBlocksBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under AddressSanitizer every block comes from the global allocator";
#endif
  // A size nothing else in this test program uses, and fewer blocks than a thread keeps: none of
  // them reaches the pool before the thread ends.
  constexpr std::size_t kSize = 900;
  constexpr int kCount = 20;
  std::vector<void*> made;
  for (int i = 0; i < kCount; ++i) made.push_back(SmallBlockAllocator::Allocate(kSize));
  std::thread([&] {
    for (void* block : made) SmallBlockAllocator::Dispose(block, kSize);
  }).join();
  // This thread's own spare blocks of the size come first (at most 64), then those the ended
  // thread gave back.
  std::vector<void*> again;
  for (int i = 0; i < 160; ++i) again.push_back(SmallBlockAllocator::Allocate(kSize));
  const std::set<void*> before(made.begin(), made.end());
  const auto reused = std::count_if(again.begin(), again.end(),
                                    [&](void* block) { return before.count(block) != 0; });
  EXPECT_EQ(reused, kCount);
  for (void* block : again) SmallBlockAllocator::Dispose(block, kSize);
}

// Containers and objects that take their memory from the allocator, released on other threads.
TEST(SmallBlockAllocatorTest, ContainersAndObjectsCrossThreads) {
  using Map = std::map<int, std::string, std::less<int>,
                       SmallBlockAllocator::STLAllocator<std::pair<const int, std::string>>>;
  struct Object : SmallBlockAllocator::Allocated<Object> {
    virtual ~Object() = default;
    int value = 7;
  };
  struct Larger : Object {
    char padding[2000] = {};  // beyond the pooled sizes: sized release goes to the heap
  };
  std::vector<Map*> maps;
  std::vector<Object*> objects;
  for (int i = 0; i < 50; ++i) {
    auto* m = new Map;
    for (int k = 0; k < 100; ++k) m->emplace(k, std::string(static_cast<std::size_t>(k), 'x'));
    maps.push_back(m);
    objects.push_back(i % 2 == 0 ? new Object : new Larger);
  }
  std::thread([&] {
    for (Map* m : maps) {
      for (const auto& [k, v] : *m) EXPECT_EQ(v.size(), static_cast<std::size_t>(k));
      delete m;
    }
    for (Object* o : objects) {
      EXPECT_EQ(o->value, 7);
      delete o;
    }
  }).join();
}

// A child made by fork while other threads move blocks through the shared pool can still
// allocate: no lock of the pool is left held by a thread the child does not have.
TEST(SmallBlockAllocatorTest, AChildMadeByForkWhileOthersAllocateCanAllocate) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The child may inherit the sanitizer's own allocator locked by another thread; the normal
  // build runs this test.
  GTEST_SKIP() << "fork of a threaded process under a sanitizer";
#endif
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 4; ++t) {
    busy.emplace_back([&stop] {
      std::vector<void*> blocks;
      while (!stop.load(std::memory_order_relaxed)) {
        // Enough blocks that every round sends batches to the pool and takes them back.
        for (int i = 0; i < 100; ++i) blocks.push_back(SmallBlockAllocator::Allocate(64));
        for (void* block : blocks) SmallBlockAllocator::Dispose(block, 64);
        blocks.clear();
      }
    });
  }
  int hung = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(10);  // a child stuck on a lock ends by the signal
      std::vector<void*> blocks;
      for (int i = 0; i < 500; ++i) blocks.push_back(SmallBlockAllocator::Allocate(64));
      for (void* block : blocks) SmallBlockAllocator::Dispose(block, 64);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++hung;
  }
  stop = true;
  for (std::thread& t : busy) t.join();
  EXPECT_EQ(hung, 0);
}

}  // namespace
