#pragma once
// A fixed set of worker threads taking jobs from one queue.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "SpinLock.h"

namespace plinth::threads {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Queues a job; false once Shutdown has begun.
  bool Post(std::function<void()> job);
  // Refuses new jobs, lets the workers finish every queued job, and joins them.
  void Shutdown();

 private:
  void Work();
  bool Pop(std::function<void()>& job);

  // Wakes one sleeping worker unless one is already looking for work.
  void WakeOne();

  // The queue is under a spin lock (held for a push or a pop only). A worker that finds it
  // empty looks again for a short while if no other worker does so already, and otherwise
  // sleeps. Posting wakes a sleeper only when nobody is looking; a worker that takes a job and
  // sees more queued wakes the next one, so a burst of posts costs the poster no kernel calls.
  detail::SpinLock mQueueLock;
  std::deque<std::function<void()>> mJobs;
  std::atomic<std::size_t> mQueued{0};  // mJobs.size(), readable without the lock
  std::atomic<bool> mStopping{false};

  std::mutex mSleepMutex;
  std::condition_variable mWake;
  std::atomic<std::size_t> mSleeping{0};
  std::atomic<std::size_t> mLooking{0};  // workers spinning on an empty queue

  std::mutex mThreadsMutex;
  std::vector<std::thread> mThreads;
};

}  // namespace plinth::threads
