// Worker threads of the process-wide executors.
//
// Who wakes whom: a posted job wakes a sleeping worker only when no worker is searching, that is
// free and bound to look at the queue before it sleeps (a wake-up sent counts as a searcher until
// the woken worker has looked). A searcher that takes a job and sees more queued wakes the next
// one, so a burst of jobs brings workers up one after another and a stream that one worker keeps
// up with costs the posters no kernel calls. The two sides meet in sequentially consistent order:
// a poster queues its job and then reads the counts; a worker announces that it stops searching
// or goes to sleep and then looks at the queue again, so one of them sees the other. Each
// sleeper waits on a futex word of its own, and its waker takes it off a short list first, so
// that a wake-up is one system call that contends neither with workers going to sleep nor with
// other wake-ups.
//
// A worker that finds the queue empty first watches it for a few microseconds as a searcher (at
// most two workers at a time, once per idle spell): under a steady stream of jobs the next one
// usually comes within that time, and taking it costs neither the poster a wake-up nor the worker
// a sleep. With no jobs the watchers give up at once after their few microseconds, so an idle
// pool uses no CPU.
#include "ThreadPool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

namespace plinth::threads {
namespace {

thread_local const ThreadPool* tWorkerOf = nullptr;  // the pool whose worker this thread is

constexpr int kMaxWatching = 2;
// What a sleeper is woken for: a wake-up that counts it as searching, or the pool's shutdown.
constexpr std::uint32_t kWokenToSearch = 1;
constexpr std::uint32_t kWokenToStop = 2;
// Measured with the embedded server under wrk at 64 and 256 connections: 3 us caught too few
// jobs to matter; 10 us served about 5% more requests for about 5% less CPU per request; 30 us
// gained no more and cost CPU on a busy machine.
constexpr std::chrono::microseconds kWatch{10};

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) : mSleeperSlots(new Sleeper[threads]) {
  mThreads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    mThreads.emplace_back([this, i] { Work(mSleeperSlots[i]); });
}

ThreadPool::~ThreadPool() { Shutdown(); }

bool ThreadPool::Push(Job* job, bool continuation) noexcept {
  {
    std::lock_guard<detail::SpinLock> lock(mQueueLock);
    if (mStopping) return false;
    if (mTail != nullptr)
      mTail->next = job;
    else
      mHead = job;
    mTail = job;
    mQueued.store(mQueued.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
  }
  if (!continuation || tWorkerOf != this) WakeOneIfNoneSearching();
  return true;
}

ThreadPool::Job* ThreadPool::Pop() noexcept {
  std::lock_guard<detail::SpinLock> lock(mQueueLock);
  Job* const job = mHead;
  if (job == nullptr) return nullptr;
  mHead = job->next;
  if (mHead == nullptr) mTail = nullptr;
  mQueued.store(mQueued.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  return job;
}

void ThreadPool::WakeOneIfNoneSearching() noexcept {
  if (mSearching.load(std::memory_order_seq_cst) != 0) return;
  if (mSleepers.load(std::memory_order_seq_cst) == 0) return;  // all awake: they come by
  int none = 0;
  if (!mSearching.compare_exchange_strong(none, 1, std::memory_order_seq_cst)) return;
  Sleeper* sleeper;
  {
    std::lock_guard<detail::SpinLock> lock(mSleepLock);
    sleeper = mSleeping;
    if (sleeper != nullptr) {
      mSleeping = sleeper->next;
      mSleepers.store(--mSleepingCount, std::memory_order_relaxed);
    }
  }
  if (sleeper != nullptr) return Wake(*sleeper, kWokenToSearch);
  // The sleepers left by themselves (they saw the queue): nobody to wake.
  mSearching.fetch_sub(1, std::memory_order_seq_cst);
}

void ThreadPool::Wake(Sleeper& sleeper, std::uint32_t why) noexcept {
  // Out of the list, the sleeper waits for this word alone: a wake-up that comes before its
  // wait makes the wait return at once.
  sleeper.woken.store(why, std::memory_order_release);
  syscall(SYS_futex, &sleeper.woken, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool ThreadPool::Sleep(Sleeper& me, bool& searching) noexcept {
  {
    std::lock_guard<detail::SpinLock> lock(mSleepLock);
    if (mShutdown) return mQueued.load(std::memory_order_seq_cst) != 0;  // refused new jobs
    me.woken.store(0, std::memory_order_relaxed);
    me.next = mSleeping;
    mSleeping = &me;
    mSleepers.store(++mSleepingCount, std::memory_order_seq_cst);
    if (mQueued.load(std::memory_order_seq_cst) != 0) {
      // A job came meanwhile: back out (this worker is still on top, under the same lock).
      mSleeping = me.next;
      mSleepers.store(--mSleepingCount, std::memory_order_relaxed);
      return true;
    }
  }
  std::uint32_t why;
  while ((why = me.woken.load(std::memory_order_acquire)) == 0)
    syscall(SYS_futex, &me.woken, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  searching = why == kWokenToSearch;
  return true;
}

bool ThreadPool::AwaitJobBriefly(bool& searching) noexcept {
  if (mWatching.fetch_add(1, std::memory_order_relaxed) >= kMaxWatching) {
    mWatching.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  if (!searching) {
    searching = true;
    mSearching.fetch_add(1, std::memory_order_seq_cst);  // posts from now on wake nobody
  }
  bool found = false;
  const auto deadline = std::chrono::steady_clock::now() + kWatch;
  for (unsigned spins = 1;; ++spins) {
    if (mQueued.load(std::memory_order_seq_cst) != 0) {
      found = true;
      break;
    }
    detail::CpuRelax();
    if (spins % 32 == 0 && std::chrono::steady_clock::now() >= deadline) break;
  }
  mWatching.fetch_sub(1, std::memory_order_relaxed);
  return found;
}

void ThreadPool::Shutdown() {
  {
    // Under the queue lock: a Post either queued its job before this (and it runs) or is refused.
    std::lock_guard<detail::SpinLock> lock(mQueueLock);
    mStopping = true;
  }
  Sleeper* sleepers;
  {
    std::lock_guard<detail::SpinLock> lock(mSleepLock);
    mShutdown = true;
    sleepers = std::exchange(mSleeping, nullptr);
    mSleepingCount = 0;
    mSleepers.store(0, std::memory_order_relaxed);
  }
  while (sleepers != nullptr) Wake(*std::exchange(sleepers, sleepers->next), kWokenToStop);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mThreadsMutex);
    threads.swap(mThreads);
  }
  for (std::thread& thread : threads) {
    // A worker that ends the process from inside a job cannot join itself.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
}

void ThreadPool::Work(Sleeper& me) noexcept {
  tWorkerOf = this;
  bool searching = false;  // counted in mSearching
  bool watched = false;    // has watched the queue since its last job
  for (;;) {
    if (Job* job = Pop()) {
      watched = false;
      if (searching) {
        searching = false;
        if (mSearching.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            mQueued.load(std::memory_order_seq_cst) != 0)
          WakeOneIfNoneSearching();
      }
      job->Run();
      delete job;
      continue;
    }
    if (!watched) {
      watched = true;
      if (AwaitJobBriefly(searching)) continue;
    }
    if (searching) {
      searching = false;
      mSearching.fetch_sub(1, std::memory_order_seq_cst);
    }
    if (!Sleep(me, searching)) return;
  }
}

}  // namespace plinth::threads
