#pragma once
// A fixed set of worker threads taking jobs from one queue.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plinth::threads {

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Queues a job; false once Shutdown has begun.
  bool Post(std::function<void()> job);
  // Runs one queued job on the calling thread; false when none was queued.
  bool RunOne();
  // Refuses new jobs, lets the workers finish every queued job, and joins them.
  void Shutdown();

 private:
  void Work();

  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::function<void()>> mJobs;
  std::size_t mIdle = 0;
  bool mStopping = false;
  std::vector<std::thread> mThreads;
};

}  // namespace plinth::threads
