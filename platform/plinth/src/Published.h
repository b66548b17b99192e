#pragma once
// A process-wide value read on hot paths by many threads and changed rarely (the log sink, the
// master trace handler). A reader announces itself on one of several counters (chosen by
// thread, each on its own cache line, so readers seldom share one), then reads a plain pointer.
// A writer swaps the value and waits until no reader that may still see the old one is left
// before it lets the old value go: once a change returns, the old value is no longer used and
// the library holds no reference to it.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace plinth::detail {

// `Tag` distinguishes instances: there must be one object per Tag.
template <class Pointer, class Tag>
class Published {
 public:
  using Element = typename Pointer::element_type;

  // Keeps the value it read valid while it lives; nests.
  class Reader {
   public:
    explicit Reader(Published& published) noexcept
        : mCounter(published.mStripes[Local().stripe].readers) {
      mCounter.fetch_add(1, std::memory_order_seq_cst);
      ++Local().depth;
      mValue = published.mRaw.load(std::memory_order_seq_cst);
    }
    ~Reader() {
      --Local().depth;
      mCounter.fetch_sub(1, std::memory_order_release);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Element* get() const noexcept { return mValue; }

   private:
    std::atomic<std::size_t>& mCounter;
    Element* mValue;
  };

  // A copy of the current value.
  Pointer Load() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mValue;
  }

  // Runs `change(value)` under the lock, publishes the result, and returns once no reader can
  // still be using the value it replaced, which is released then (outside the lock).
  template <class Change>
  void Update(Change&& change) {
    Pointer old;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      old = mValue;
      change(mValue);
      mRaw.store(mValue.get(), std::memory_order_seq_cst);
    }
    if (old.get() != nullptr) WaitForReaders();
  }

 private:
  static constexpr std::size_t kStripes = 32;

  struct alignas(64) Stripe {
    std::atomic<std::size_t> readers{0};
  };
  struct ThreadState {
    std::size_t stripe = std::hash<std::thread::id>()(std::this_thread::get_id()) % kStripes;
    std::size_t depth = 0;  // readers this thread holds now
  };
  static ThreadState& Local() noexcept {
    thread_local ThreadState state;
    return state;
  }

  // A reader announced after the new pointer was stored reads the new one; every reader that
  // may hold the old one is counted, so each counter must come down to this thread's own
  // readers (a change made from inside a reader does not wait for itself).
  void WaitForReaders() noexcept {
    const ThreadState& self = Local();
    for (std::size_t i = 0; i < kStripes; ++i) {
      const std::size_t own = i == self.stripe ? self.depth : 0;
      while (mStripes[i].readers.load(std::memory_order_seq_cst) > own) std::this_thread::yield();
    }
  }

  mutable std::mutex mMutex;
  Pointer mValue;
  std::atomic<Element*> mRaw{nullptr};
  Stripe mStripes[kStripes];
};

}  // namespace plinth::detail
