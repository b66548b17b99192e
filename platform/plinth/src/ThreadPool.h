#pragma once
// A fixed set of worker threads taking jobs from one queue. A worker that runs out of jobs
// watches the queue for a few microseconds before it sleeps (at most two at a time), and a job
// wakes a sleeper only when no awake worker is free to take it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "SpinLock.h"

namespace plinth::threads {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Queues a job (a callable that throws nothing), taking `f` over; false once Shutdown has
  // begun. A continuation is the last thing the calling job does on a worker of this pool: that
  // worker takes the queue up again as soon as the calling job returns, so nobody is woken for
  // it. When the pool refuses the job, or there is no memory for it (std::bad_alloc), `f` is left
  // to the caller as it was, so that what it carries can still be run.
  template <typename F>
  bool Post(F& f, bool continuation) {
    auto* job = new JobOf<F>(std::move(f));
    if (Push(job, continuation)) return true;
    f = std::move(job->fn);
    delete job;
    return false;
  }

  // Refuses new jobs, lets the workers finish every queued job, and joins them.
  void Shutdown();

 private:
  struct Job {
    Job* next = nullptr;
    virtual ~Job() = default;
    virtual void Run() noexcept = 0;
  };
  template <typename F>
  struct JobOf final : Job {
    explicit JobOf(F&& f) : fn(std::move(f)) {}
    void Run() noexcept override { fn(); }
    F fn;
  };

  // A worker's place in the list of sleepers, and the word it sleeps on: each worker is woken
  // on its own futex, so a wake-up contends with nobody but the one worker it is for.
  struct alignas(64) Sleeper {
    std::atomic<std::uint32_t> woken{0};
    Sleeper* next = nullptr;
  };

  bool Push(Job* job, bool continuation) noexcept;
  Job* Pop() noexcept;
  void Work(Sleeper& me) noexcept;
  // Wakes a sleeper for a queued job unless a free worker is awake or nobody sleeps.
  void WakeOneIfNoneSearching() noexcept;
  // Sleeps until woken, unless a job is queued or the pool shuts down: true when woken by a
  // wake-up meant for it, which makes it a searching worker; false when the pool has shut down
  // and nothing is left to run.
  bool Sleep(Sleeper& me, bool& searching) noexcept;
  static void Wake(Sleeper& sleeper, std::uint32_t why) noexcept;
  // Watches the queue for a short while as a searcher, unless enough workers already do; true
  // when a job came. `searching` tells whether the worker is counted in mSearching.
  bool AwaitJobBriefly(bool& searching) noexcept;

  // The queue: a list of jobs under a lock held for a push or a pop only.
  alignas(64) detail::SpinLock mQueueLock;
  Job* mHead = nullptr;
  Job* mTail = nullptr;
  std::atomic<std::size_t> mQueued{0};  // jobs in the list, readable without the lock
  bool mStopping = false;               // under mQueueLock

  // Workers awake and free that will look at the queue again before they sleep, plus wake-ups
  // sent and not yet taken: a job wakes nobody while this is not zero. A woken worker that takes
  // a job while others remain queued wakes the next one.
  alignas(64) std::atomic<int> mSearching{0};
  std::atomic<int> mSleepers{0};  // mSleepingCount, readable without the lock
  std::atomic<int> mWatching{0};  // workers in AwaitJobBriefly

  // Sleeping workers no wake-up has been sent to, under a lock held for a list operation only.
  std::unique_ptr<Sleeper[]> mSleeperSlots;  // one per worker
  detail::SpinLock mSleepLock;
  Sleeper* mSleeping = nullptr;
  int mSleepingCount = 0;
  bool mShutdown = false;

  std::mutex mThreadsMutex;
  std::vector<std::thread> mThreads;
};

}  // namespace plinth::threads
