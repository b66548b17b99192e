// Worker threads of the process-wide executors.
#include "ThreadPool.h"

namespace plinth::threads {
namespace {

// How long an idle worker keeps looking before it sleeps: posting to a sleeping worker costs a
// kernel round trip on both sides, which would dominate short tasks arriving in a stream.
constexpr int kSpins = 2000;

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) {
  mThreads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) mThreads.emplace_back([this] { Work(); });
}

ThreadPool::~ThreadPool() { Shutdown(); }

bool ThreadPool::Post(std::function<void()> job) {
  {
    std::lock_guard<detail::SpinLock> lock(mQueueLock);
    if (mStopping.load(std::memory_order_relaxed)) return false;
    mJobs.push_back(std::move(job));
    mQueued.store(mJobs.size(), std::memory_order_seq_cst);
  }
  WakeOne();
  return true;
}

void ThreadPool::WakeOne() {
  // A sleeper either sees the job (it checks mQueued after announcing itself) or is seen here.
  if (mLooking.load(std::memory_order_seq_cst) != 0) return;
  if (mSleeping.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard<std::mutex> lock(mSleepMutex); }
  mWake.notify_one();
}

bool ThreadPool::Pop(std::function<void()>& job) {
  std::lock_guard<detail::SpinLock> lock(mQueueLock);
  if (mJobs.empty()) return false;
  job = std::move(mJobs.front());
  mJobs.pop_front();
  mQueued.store(mJobs.size(), std::memory_order_relaxed);
  return true;
}

void ThreadPool::Shutdown() {
  {
    // Under the queue lock: a Post either queued its job before this (and it runs) or is refused.
    std::lock_guard<detail::SpinLock> lock(mQueueLock);
    mStopping.store(true, std::memory_order_seq_cst);
  }
  {
    std::lock_guard<std::mutex> lock(mSleepMutex);
    mWake.notify_all();
  }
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

void ThreadPool::Work() {
  std::function<void()> job;
  for (;;) {
    if (Pop(job)) {
      if (mQueued.load(std::memory_order_seq_cst) != 0) WakeOne();
      job();  // jobs catch their tasks' exceptions themselves
      job = nullptr;
      continue;
    }
    if (mStopping.load(std::memory_order_seq_cst)) {
      if (mQueued.load(std::memory_order_seq_cst) == 0) return;  // stopping and drained
      continue;
    }
    if (mLooking.fetch_add(1, std::memory_order_seq_cst) == 0) {
      for (int spin = 0; spin < kSpins && mQueued.load(std::memory_order_relaxed) == 0; ++spin)
        detail::CpuRelax();
    }
    mLooking.fetch_sub(1, std::memory_order_seq_cst);
    if (mQueued.load(std::memory_order_seq_cst) != 0) continue;
    std::unique_lock<std::mutex> lock(mSleepMutex);
    mSleeping.fetch_add(1, std::memory_order_seq_cst);
    while (mQueued.load(std::memory_order_seq_cst) == 0 &&
           !mStopping.load(std::memory_order_seq_cst))
      mWake.wait(lock);
    mSleeping.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace plinth::threads
