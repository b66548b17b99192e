// Worker threads of the process-wide executors.
#include "ThreadPool.h"

#include <cstdio>

namespace plinth::threads {

ThreadPool::ThreadPool(std::size_t threads) {
  mThreads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) mThreads.emplace_back([this] { Work(); });
}

ThreadPool::~ThreadPool() { Shutdown(); }

bool ThreadPool::Post(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mMutex);
  if (mStopping) return false;
  mJobs.push_back(std::move(job));
  const bool wake = mIdle != 0;
  lock.unlock();
  if (wake) mWake.notify_one();
  return true;
}

bool ThreadPool::RunOne() {
  std::function<void()> job;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mJobs.empty()) return false;
    job = std::move(mJobs.front());
    mJobs.pop_front();
  }
  job();
  return true;
}

void ThreadPool::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
    threads.swap(mThreads);
  }
  mWake.notify_all();
  for (std::thread& thread : threads) {
    // A worker that ends the process from inside a job cannot join itself.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
}

void ThreadPool::Work() {
  std::unique_lock<std::mutex> lock(mMutex);
  for (;;) {
    while (mJobs.empty() && !mStopping) {
      ++mIdle;
      mWake.wait(lock);
      --mIdle;
    }
    if (mJobs.empty()) return;  // stopping and drained
    std::function<void()> job = std::move(mJobs.front());
    mJobs.pop_front();
    lock.unlock();
    job();  // jobs catch their tasks' exceptions themselves
    job = nullptr;
    lock.lock();
  }
}

}  // namespace plinth::threads
