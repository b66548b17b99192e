// Executors: handles on the process-wide pools and sub-executors over any executor.
#include "plinth/threads/AsyncExecutor.h"

#include <pthread.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "SpinLock.h"
#include "ThreadPool.h"
#include "plinth/debug/Trace.h"

namespace plinth::threads {
namespace {

// The executors whose tasks the calling thread is running, innermost first (a sub-executor's task
// runs inside a task of its parent).
struct Frame {
  const void* executor;
  Frame* outer;
};
thread_local Frame* tInnermost = nullptr;

class FrameScope {
 public:
  explicit FrameScope(const void* executor) : mFrame{executor, tInnermost} { tInnermost = &mFrame; }
  ~FrameScope() { tInnermost = mFrame.outer; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Frame mFrame;
};

std::size_t FramesOf(const void* executor) noexcept {
  std::size_t n = 0;
  for (const Frame* f = tInnermost; f != nullptr; f = f->outer)
    if (f->executor == executor) ++n;
  return n;
}

void TraceEscapedException(const char* what) noexcept {
  try {
    const std::string line =
        std::string("plinth::threads: an exception left an executor task and was dropped: ") +
        what + "\r\n";
    debug::Trace(line.c_str());
  } catch (...) {
  }
}

// Runs one task; whatever it throws is traced and dropped so that the thread carries on.
void RunGuarded(const boost::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    TraceEscapedException(e.what());
  } catch (...) {
    TraceEscapedException("(not a std::exception)");
  }
}

// An executor with its own queue and accounting over a parent: either a process-wide pool or
// another executor. Its tasks are run by drain jobs posted to the parent, at most `limit` of
// them at once; each drain runs queued tasks one after another, so a burst of tasks costs the
// parent a few posts rather than one per task. Without a limit of its own the number of drains
// is capped far above any pool's thread count, which leaves the parent's threads as the limit.
class SubExecutor final : public AsyncThreadedExecutor,
                          public boost::enable_shared_from_this<SubExecutor> {
 public:
  SubExecutor(std::shared_ptr<ThreadPool> pool, boost::shared_ptr<AsyncThreadedExecutor> parent,
              int limit)
      : mPool(std::move(pool)), mParent(std::move(parent)), mLimit(limit > 0 ? limit : kNoLimit) {}

  bool ExecuteAsync(const boost::function<void()>& task, std::int32_t) override {
    if (task.empty() || mStopped.load(std::memory_order_acquire)) return false;
    if (mParent && mParent->IsStopped()) return false;  // nothing would run our drains
    boost::function<void()> copy(task);  // made before taking the lock
    mPending.fetch_add(1, std::memory_order_seq_cst);
    bool start = false;
    {
      std::lock_guard<detail::SpinLock> lock(mQueueLock);
      mQueue.push_back(std::move(copy));
      mQueued.store(mQueue.size(), std::memory_order_relaxed);
      // A new drain only when the drains not busy with a task are fewer than the queued tasks:
      // a task never waits behind a busy drain while the limit allows another.
      const std::size_t free = static_cast<std::size_t>(mActive - mRunning);
      if (mActive < mLimit && free < mQueue.size()) {
        ++mActive;
        start = true;
      }
    }
    if (start) {
      StartDrain();
    } else if (mWaiters.load(std::memory_order_seq_cst) != 0) {
      // One of the slots may belong to a task waiting in WaitForCompletion, which runs queued
      // tasks itself.
      WakeWaiters();
    }
    return true;
  }

  void Stop() override { mStopped.store(true, std::memory_order_release); }

  bool IsStopped() const override { return mStopped.load(std::memory_order_acquire); }

  bool IsExecutorThread() const override { return FramesOf(this) != 0; }

  void WaitForCompletion() override {
    // Inside a task of this executor the caller's own task (or tasks) stays running; a limited
    // executor lends the caller's slot to its queued tasks, which would otherwise wait for it.
    const std::size_t own = FramesOf(this);
    std::unique_lock<std::mutex> lock(mWaitMutex);
    if (own > mWakeBelow) mWakeBelow = own;
    mWaiters.fetch_add(1, std::memory_order_seq_cst);
    while (mPending.load(std::memory_order_seq_cst) > own) {
      boost::function<void()> task;
      if (own != 0 && Pop(task)) {
        lock.unlock();
        RunOne(task);
        lock.lock();
        continue;
      }
      mDone.wait(lock);
    }
    if (mWaiters.fetch_sub(1, std::memory_order_relaxed) == 1) mWakeBelow = 0;
  }

 private:
  bool PostToParent(std::function<void()> job) {
    if (mPool) return mPool->Post(std::move(job));
    return mParent->ExecuteAsync(boost::function<void()>(std::move(job)), 0);
  }

  bool Pop(boost::function<void()>& task) noexcept {
    std::lock_guard<detail::SpinLock> lock(mQueueLock);
    if (mQueue.empty()) return false;
    task = std::move(mQueue.front());
    mQueue.pop_front();
    mQueued.store(mQueue.size(), std::memory_order_relaxed);
    return true;
  }

  // Runs a task as this executor's and accounts for its end.
  void RunOne(const boost::function<void()>& task) noexcept {
    {
      FrameScope frame(this);
      RunGuarded(task);
    }
    Finished();
  }

  // A waiter either sees the new count or is seen here (both sides use sequentially consistent
  // order), and taking the waiters' lock makes sure it is already waiting when notified. Waiters
  // are woken only once the count has come down to what they wait for, not at every task.
  void Finished() noexcept {
    const std::size_t left = mPending.fetch_sub(1, std::memory_order_seq_cst) - 1;
    if (mWaiters.load(std::memory_order_seq_cst) == 0) return;
    std::lock_guard<std::mutex> lock(mWaitMutex);
    if (left <= mWakeBelow) mDone.notify_all();
  }

  void WakeWaiters() noexcept {
    std::lock_guard<std::mutex> lock(mWaitMutex);
    mDone.notify_all();
  }

  void StartDrain() {
    auto self = shared_from_this();
    // A parent that refuses (a pool shutting down at exit, or a parent stopped just now) leaves
    // the queue to the calling thread, so that accepted tasks still run.
    if (!PostToParent([self] { self->Drain(); })) Drain();
  }

  // One drain job: runs queued tasks one after another, and after a batch gives the parent's
  // thread back by posting itself again, so that one busy executor does not hold a thread.
  void Drain() noexcept {
    constexpr int kBatch = 64;
    bool lingered = false;
    for (int done = 0;; ++done) {
      boost::function<void()> task;
      {
        std::unique_lock<detail::SpinLock> lock(mQueueLock);
        if (done != 0) --mRunning;
        if (mQueue.empty() && !lingered) {
          // Stay a moment for a task that is about to come: posters see this drain as free and
          // do not start another for each task of a stream.
          lock.unlock();
          lingered = true;
          for (int spin = 0; spin < kLingerSpins && mQueued.load(std::memory_order_relaxed) == 0;
               ++spin)
            detail::CpuRelax();
          done = -1;
          continue;
        }
        if (mQueue.empty()) {
          --mActive;
          break;
        }
        lingered = false;
        if (done != kBatch) {
          task = std::move(mQueue.front());
          mQueue.pop_front();
          mQueued.store(mQueue.size(), std::memory_order_relaxed);
          ++mRunning;
        }
      }
      if (task.empty()) {  // a full batch: post this drain again (it stays active)
        try {
          StartDrain();
          return;
        } catch (...) {
          done = -1;  // no memory to post: carry on here
          continue;
        }
      }
      RunOne(task);
    }
    if (mWaiters.load(std::memory_order_seq_cst) != 0) WakeWaiters();
  }

  const std::shared_ptr<ThreadPool> mPool;
  const boost::shared_ptr<AsyncThreadedExecutor> mParent;
  static constexpr int kNoLimit = 1024;
  const int mLimit;

  std::atomic<bool> mStopped{false};
  std::atomic<std::size_t> mPending{0};  // accepted tasks not yet finished
  std::atomic<std::size_t> mWaiters{0};  // threads in WaitForCompletion

  // Waiters sleep here. The largest count a waiter waits for (its own running tasks) is kept
  // under the lock.
  std::mutex mWaitMutex;
  std::condition_variable mDone;
  std::size_t mWakeBelow = 0;

  // The queue and the drain counts, under a lock held only for a push or a pop.
  detail::SpinLock mQueueLock;
  std::deque<boost::function<void()>> mQueue;
  std::atomic<std::size_t> mQueued{0};  // mQueue.size(), for a lingering drain
  static constexpr int kLingerSpins = 1000;
  int mActive = 0;   // drain jobs posted or running
  int mRunning = 0;  // drains running a task
};

// The process-wide pools, made on first use. The object is never destroyed, so that a late
// caller finds pools that refuse work instead of freed memory; the reaper below stops the
// threads when static objects are destroyed at exit.
struct Pools {
  std::mutex mutex;
  std::shared_ptr<ThreadPool> cpu;
  std::shared_ptr<ThreadPool> io;
};

Pools& ThePools() {
  static Pools* pools = new Pools;
  return *pools;
}

// A child made by fork has none of the parent's worker threads: there is nothing to join.
std::atomic<bool> gForkedChild{false};

struct PoolReaper {
  PoolReaper() { pthread_atfork(nullptr, nullptr, [] { gForkedChild.store(true); }); }
  ~PoolReaper() {
    if (gForkedChild.load()) return;
    Pools& pools = ThePools();
    std::shared_ptr<ThreadPool> cpu, io;
    {
      std::lock_guard<std::mutex> lock(pools.mutex);
      cpu = pools.cpu;
      io = pools.io;
    }
    if (cpu) cpu->Shutdown();
    if (io) io->Shutdown();
  }
};

std::size_t Cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

std::shared_ptr<ThreadPool> PoolOf(std::shared_ptr<ThreadPool> Pools::*which, std::size_t threads) {
  static PoolReaper reaper;
  Pools& pools = ThePools();
  std::lock_guard<std::mutex> lock(pools.mutex);
  std::shared_ptr<ThreadPool>& pool = pools.*which;
  if (!pool) pool = std::make_shared<ThreadPool>(threads);
  return pool;
}

}  // namespace

boost::shared_ptr<AsyncThreadedExecutor> CreateCPUBoundExecutor() {
  return boost::make_shared<SubExecutor>(PoolOf(&Pools::cpu, Cores()), nullptr, 0);
}

boost::shared_ptr<AsyncThreadedExecutor> CreateIOBoundExecutor() {
  return boost::make_shared<SubExecutor>(PoolOf(&Pools::io, std::max<std::size_t>(16, 4 * Cores())),
                                         nullptr, 0);
}

boost::shared_ptr<AsyncThreadedExecutor> CreateSubExecutor(
    const boost::shared_ptr<AsyncThreadedExecutor>& parent, int n) {
  if (!parent) return nullptr;
  return boost::make_shared<SubExecutor>(nullptr, parent, n);
}

}  // namespace plinth::threads
