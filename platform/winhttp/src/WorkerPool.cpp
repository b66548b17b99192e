#include "WorkerPool.h"

#include <pthread.h>

namespace winhttp {

namespace {
thread_local std::vector<Task>* tBatch = nullptr;
}

WorkerPool::WorkerPool(unsigned threads) {
  mThreads.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) mThreads.emplace_back([this] { Run(); });
}

void WorkerPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopping) return;
    mStopping = true;
  }
  mWake.notify_all();
  for (auto& t : mThreads) t.join();
}

void WorkerPool::SetBatch(std::vector<Task>* batch) { tBatch = batch; }

void WorkerPool::Dispatch(Task task) {
  if (tBatch != nullptr)
    tBatch->push_back(std::move(task));
  else
    Post(std::move(task));
}

void WorkerPool::PushLocked(Task task) {
  if (task.run) ++mRunnable;
  mTasks.push_back(std::move(task));
}

bool WorkerPool::WakeLocked() {
  if (mWakeUps != 0 || mSleeping == 0) return false;
  --mSleeping;
  ++mWakeUps;
  return true;
}

void WorkerPool::Post(Task task) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    PushLocked(std::move(task));
    wake = WakeLocked();
  }
  if (wake) mWake.notify_one();
}

void WorkerPool::PostAll(std::vector<Task>& tasks) {
  if (tasks.empty()) return;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto& task : tasks) PushLocked(std::move(task));
    wake = WakeLocked();
  }
  tasks.clear();
  if (wake) mWake.notify_one();
}

void WorkerPool::Run() {
  pthread_setname_np(pthread_self(), "winhttp-worker");
  std::unique_lock<std::mutex> lock(mMutex);
  bool woken = false;  // left its sleep with a wake-up, and has not taken a task since
  for (;;) {
    if (!mTasks.empty()) {
      Task task = std::move(mTasks.front());
      mTasks.pop_front();
      if (task.run) --mRunnable;
      // A woken worker passes the wake-up on while work is left for another.
      const bool wake = std::exchange(woken, false) && mRunnable != 0 && WakeLocked();
      lock.unlock();
      if (wake) mWake.notify_one();
      if (task.run) task.job->Run();
      task.job.reset();  // what the task held is released outside the lock
      lock.lock();
      continue;
    }
    woken = false;
    if (mStopping) return;  // stopping and drained
    ++mSleeping;
    while (mWakeUps == 0 && !mStopping) mWake.wait(lock);
    if (mWakeUps != 0) {
      --mWakeUps;  // the waker has taken this worker off mSleeping
      woken = true;
    } else {
      --mSleeping;
    }
  }
}

}  // namespace winhttp
