// The small-block allocator beside the global allocator (operator new and sized delete), for the
// pattern of a server's requests: blocks of a few sizes made on some threads and released on
// others. Makers hand each block to a releaser through a single-producer, single-consumer ring;
// every releaser also makes and releases blocks of its own. Prints blocks per second and the
// ratio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <new>
#include <thread>
#include <vector>

#include <plinth/utility/SmallBlockAllocator.h>

namespace {

constexpr std::size_t kRing = 1024;
constexpr std::uint64_t kBlocksPerPair = 3000000;
constexpr int kPairs = 4;
// The sizes of a request's objects: nodes of header maps, writers, requests.
constexpr std::size_t kSizes[] = {64, 96, 160, 320, 480};

struct Ring {
  alignas(64) std::atomic<std::uint64_t> head{0};
  alignas(64) std::atomic<std::uint64_t> tail{0};
  alignas(64) void* slots[kRing];
};

struct GlobalAllocator {
  static void* Allocate(std::size_t n) { return ::operator new(n); }
  static void Dispose(void* p, std::size_t n) { ::operator delete(p, n); }
};
using plinth::utility::SmallBlockAllocator;

template <class Allocator>
double BlocksPerSecond() {
  std::vector<Ring> rings(kPairs);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < kPairs; ++p) {
    Ring& ring = rings[static_cast<std::size_t>(p)];
    threads.emplace_back([&ring] {
      for (std::uint64_t i = 0; i < kBlocksPerPair; ++i) {
        const std::size_t n = kSizes[i % 5];
        void* block = Allocator::Allocate(n);
        static_cast<char*>(block)[0] = 1;
        const std::uint64_t tail = ring.tail.load(std::memory_order_relaxed);
        while (tail - ring.head.load(std::memory_order_acquire) == kRing) std::this_thread::yield();
        ring.slots[tail % kRing] = block;
        ring.tail.store(tail + 1, std::memory_order_release);
      }
    });
    threads.emplace_back([&ring] {
      for (std::uint64_t i = 0; i < kBlocksPerPair; ++i) {
        const std::uint64_t head = ring.head.load(std::memory_order_relaxed);
        while (ring.tail.load(std::memory_order_acquire) == head) std::this_thread::yield();
        void* block = ring.slots[head % kRing];
        ring.head.store(head + 1, std::memory_order_release);
        Allocator::Dispose(block, kSizes[i % 5]);
        if (i % 4 == 0) {  // a block of its own
          void* own = Allocator::Allocate(48);
          static_cast<char*>(own)[0] = 1;
          Allocator::Dispose(own, 48);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return kPairs * kBlocksPerPair / seconds;
}

}  // namespace

int main() {
  double pooled = 0;
  double global = 0;
  // Interleaved, best of three each: the machine may be shared.
  for (int round = 0; round < 3; ++round) {
    global = std::max(global, BlocksPerSecond<GlobalAllocator>());
    pooled = std::max(pooled, BlocksPerSecond<SmallBlockAllocator>());
  }
  std::printf("blocks made on %d threads and released on %d others, per second:\n", kPairs, kPairs);
  std::printf("  global allocator       %10.2fM\n", global / 1e6);
  std::printf("  small-block allocator  %10.2fM\n", pooled / 1e6);
  std::printf("small-block allocator / global allocator: %.2fx\n", pooled / global);
  return 0;
}
