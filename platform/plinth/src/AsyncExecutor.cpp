// Executors: handles on the process-wide pools and sub-executors over any executor.
#include <plinth/threads/AsyncExecutor.h>

#include <pthread.h>
#include <sched.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "SpinLock.h"
#include "ThreadPool.h"
#include <plinth/debug/Trace.h>

namespace plinth::threads {
namespace {

using Task = boost::function<void()>;

// The executors whose tasks the calling thread is running, innermost first (a sub-executor's task
// runs inside a task of its parent). A frame may carry its runner's slot for a task that the
// running one posts to the same executor: the runner takes it next, on this thread.
struct Frame {
  const void* executor;
  Task* next;
  Frame* outer;
};
thread_local Frame* tInnermost = nullptr;

class FrameScope {
 public:
  FrameScope(const void* executor, Task* next) : mFrame{executor, next, tInnermost} {
    tInnermost = &mFrame;
  }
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

Frame* InnermostFrameOf(const void* executor) noexcept {
  for (Frame* f = tInnermost; f != nullptr; f = f->outer)
    if (f->executor == executor) return f;
  return nullptr;
}

// Takes a task that one of this thread's frames of `executor` holds for its runner (which is
// blocked below the caller).
bool TakeHeldTask(const void* executor, Task& task) noexcept {
  for (Frame* f = tInnermost; f != nullptr; f = f->outer) {
    if (f->executor == executor && f->next != nullptr && !f->next->empty()) {
      task.swap(*f->next);
      f->next->clear();
      return true;
    }
  }
  return false;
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
void RunGuarded(const Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    TraceEscapedException(e.what());
  } catch (...) {
    TraceEscapedException("(not a std::exception)");
  }
}

// How a job is handed to an executor.
enum class Route {
  kFork,  // may start at once on another thread
  kNext,  // from inside a task of the same executor: after the current task, on this thread
};

// Runs a number of tasks one after another before giving its thread back, so that one busy
// executor does not hold a thread of its parent.
constexpr int kBatch = 64;

// What every executor here shares: refusal once stopped, the count of accepted tasks not yet
// finished, and WaitForCompletion.
class ExecutorCore : public AsyncThreadedExecutor {
 public:
  virtual bool Submit(Task task, Route route) = 0;

  bool ExecuteAsync(const Task& task, std::int32_t) override {
    return !task.empty() && Submit(task, Route::kNext);
  }

  void Stop() override { mStopped.store(true, std::memory_order_release); }

  bool IsStopped() const override { return mStopped.load(std::memory_order_acquire); }

  bool IsExecutorThread() const override { return InnermostFrameOf(this) != nullptr; }

  void WaitForCompletion() override {
    // Inside a task of this executor the caller's own task (or tasks) stays running; the caller
    // runs the tasks that wait for it (held for its runner, or queued behind a limit it holds).
    const std::size_t own = FramesOf(this);
    std::unique_lock<std::mutex> lock(mWaitMutex);
    if (own > mWakeBelow) mWakeBelow = own;
    mWaiters.fetch_add(1, std::memory_order_seq_cst);
    while (mPending.load(std::memory_order_seq_cst) > own) {
      Task task;
      if (own != 0 && (TakeHeldTask(this, task) || PopQueued(task))) {
        lock.unlock();
        RunOne(task, nullptr);
        lock.lock();
        continue;
      }
      mDone.wait(lock);
    }
    if (mWaiters.fetch_sub(1, std::memory_order_relaxed) == 1) mWakeBelow = 0;
  }

 protected:
  // A queued task for a caller of WaitForCompletion to run itself; none by default.
  virtual bool PopQueued(Task&) noexcept { return false; }

  // Counts a task in before it is queued; Finished counts it out.
  void Accepted() noexcept { mPending.fetch_add(1, std::memory_order_seq_cst); }

  // Runs a task as this executor's and accounts for its end. `next` receives a task that the
  // task posts to this executor, for the caller to run after it; null: such tasks are queued.
  void RunOne(const Task& task, Task* next) noexcept {
    {
      FrameScope frame(this, next);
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

  bool HasWaiters() const noexcept { return mWaiters.load(std::memory_order_seq_cst) != 0; }

  void WakeWaiters() noexcept {
    std::lock_guard<std::mutex> lock(mWaitMutex);
    mDone.notify_all();
  }

  // Hands a task posted from inside a task of this executor to the runner of that task, when it
  // has a free slot for it.
  bool HoldForRunner(Task& task, Route route) noexcept {
    if (route != Route::kNext) return false;
    Frame* const inside = InnermostFrameOf(this);
    if (inside == nullptr || inside->next == nullptr || !inside->next->empty()) return false;
    Accepted();
    inside->next->swap(task);
    return true;
  }

 private:
  std::atomic<bool> mStopped{false};
  // Counted up and down by every thread at every task: on a line of its own, away from the
  // queue lock and the counts beside it.
  alignas(64) std::atomic<std::size_t> mPending{0};  // accepted tasks not yet finished
  alignas(64) std::atomic<std::size_t> mWaiters{0};  // threads in WaitForCompletion

  // Waiters sleep here. The largest count a waiter waits for (its own running tasks) is kept
  // under the lock.
  std::mutex mWaitMutex;
  std::condition_variable mDone;
  std::size_t mWakeBelow = 0;
};

// A handle on a process-wide pool: each task is one job of the pool. A task posted from inside a
// task of this handle runs after it on the same worker without waking another; after a batch of
// them the worker queues the rest behind other jobs.
class PoolExecutor final : public ExecutorCore,
                           public boost::enable_shared_from_this<PoolExecutor> {
 public:
  explicit PoolExecutor(std::shared_ptr<ThreadPool> pool) : mPool(std::move(pool)) {}

  bool Submit(Task task, Route route) override {
    if (IsStopped()) return false;
    if (HoldForRunner(task, route)) return true;
    Accepted();
    try {
      if (PostJob(std::move(task), false)) return true;
    } catch (...) {
      Finished();
      throw;
    }
    Finished();
    return false;
  }

 private:
  bool PostJob(Task task, bool continuation) {
    return mPool->Post(
        [self = shared_from_this(), task = std::move(task)]() mutable { self->RunJob(task); },
        continuation);
  }

  void RunJob(Task& task) noexcept {
    Task next;
    for (int done = 1;; ++done) {
      RunOne(task, &next);
      if (next.empty()) return;
      task.swap(next);
      next.clear();
      if (done < kBatch) continue;
      try {
        if (PostJob(std::move(task), true)) return;
      } catch (...) {  // no memory to queue it: run it here
      }
      done = 0;  // refused (the pool is shutting down): accepted tasks still run
    }
  }

  const std::shared_ptr<ThreadPool> mPool;
};

// An executor with its own queue over a parent executor. Its tasks are run by drain jobs posted
// to the parent, at most `limit` of them at once; each drain runs queued tasks one after another
// and ends when the queue is empty. A new drain is posted only when no drain is on its way and
// the free ones are fewer than the queued tasks; a drain that takes a task and still sees more
// than that posts the next one, so drains come up one after another as the load needs them.
// Unless the executor is serial, a task posted from inside one of its tasks is held by that
// task's drain and run right after it (the queue keeps a serial executor's order).
class SubExecutor final : public ExecutorCore, public boost::enable_shared_from_this<SubExecutor> {
 public:
  SubExecutor(boost::shared_ptr<AsyncThreadedExecutor> parent, int limit)
      : mParent(std::move(parent)),
        mParentCore(dynamic_cast<ExecutorCore*>(mParent.get())),
        mLimit(limit > 0 ? limit : kNoLimit) {}

  bool Submit(Task task, Route route) override {
    if (IsStopped() || mParent->IsStopped()) return false;  // nothing would run our drains
    if (HoldForRunner(task, route)) return true;
    // A task posted from inside one of ours waits for that task's runner, which takes queued
    // tasks when its task ends.
    const int runners = route == Route::kNext && IsExecutorThread() ? 1 : 0;
    bool start = false;
    {
      std::lock_guard<detail::SpinLock> lock(mQueueLock);
      mQueue.push_back(std::move(task));
      Accepted();
      start = ClaimDrainLocked(runners);
    }
    if (start)
      StartDrain(Route::kFork);
    else if (HasWaiters())
      WakeWaiters();  // a caller of WaitForCompletion may hold the slot this task waits for
    return true;
  }

 private:
  bool PopQueued(Task& task) noexcept override {
    std::lock_guard<detail::SpinLock> lock(mQueueLock);
    if (mQueue.empty()) return false;
    task = std::move(mQueue.front());
    mQueue.pop_front();
    return true;
  }

  // Whether to post another drain (and counts it); `runners` are callers that will take queued
  // tasks besides the drains.
  bool ClaimDrainLocked(int runners) noexcept {
    if (mActive >= mLimit || mStarting != 0) return false;
    if (static_cast<std::size_t>(mActive - mRunning + runners) >= mQueue.size()) return false;
    ++mActive;
    ++mStarting;
    return true;
  }

  void StartDrain(Route route) noexcept {
    // A parent that refuses (a pool shutting down at exit, or a parent stopped just now) or that
    // has no memory to queue the job leaves the queue to the calling thread, so that accepted
    // tasks still run.
    bool posted = false;
    try {
      Task job = [self = shared_from_this()] { self->Drain(); };
      posted = mParentCore != nullptr ? mParentCore->Submit(std::move(job), route)
                                      : mParent->ExecuteAsync(job, 0);
    } catch (...) {
    }
    if (!posted) Drain();
  }

  // Puts a held task at the end of the queue; false when there is no memory for it.
  bool Requeue(Task& task) noexcept {
    try {
      std::lock_guard<detail::SpinLock> lock(mQueueLock);
      mQueue.push_back(std::move(task));
      task.clear();
      return true;
    } catch (...) {
      return false;
    }
  }

  void Drain() noexcept {
    Task task, next;
    bool running = false;  // counted in mRunning
    for (int done = 0;; ++done) {
      bool fork = false, pass = false;
      if (!next.empty() && (done < kBatch || !Requeue(next))) {
        task.swap(next);  // held by the task before: it runs next, still counted as running
        next.clear();
      } else {
        std::lock_guard<detail::SpinLock> lock(mQueueLock);
        if (done == 0) --mStarting;
        if (running) --mRunning;
        running = false;
        if (mQueue.empty()) {
          --mActive;
          break;
        }
        if (done >= kBatch) {
          ++mStarting;  // this drain, posted again (it stays active)
          pass = true;
        } else {
          task = std::move(mQueue.front());
          mQueue.pop_front();
          ++mRunning;
          running = true;
          fork = ClaimDrainLocked(0);
        }
      }
      if (pass) return StartDrain(Route::kNext);
      if (fork) StartDrain(Route::kFork);
      RunOne(task, mLimit == 1 ? nullptr : &next);
      task.clear();
    }
    if (HasWaiters()) WakeWaiters();
  }

  const boost::shared_ptr<AsyncThreadedExecutor> mParent;
  ExecutorCore* const mParentCore;  // the parent when it is one of ours, else null
  static constexpr int kNoLimit = 1024;
  const int mLimit;

  // The queue and the drain counts, under a lock held only for a push or a pop.
  alignas(64) detail::SpinLock mQueueLock;
  std::deque<Task> mQueue;
  int mActive = 0;    // drain jobs posted or running
  int mStarting = 0;  // drain jobs posted and not yet begun
  int mRunning = 0;   // drains running a task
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
  PoolReaper() {
    pthread_atfork(nullptr, nullptr, [] { gForkedChild.store(true); });
  }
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

// The cores this process may run on (its affinity mask, as nproc counts them), not the
// machine's: a process confined to a few cores gains nothing from a thread per machine core.
std::size_t Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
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
  return boost::make_shared<PoolExecutor>(PoolOf(&Pools::cpu, Cores()));
}

boost::shared_ptr<AsyncThreadedExecutor> CreateIOBoundExecutor() {
  return boost::make_shared<PoolExecutor>(
      PoolOf(&Pools::io, std::max<std::size_t>(16, 4 * Cores())));
}

boost::shared_ptr<AsyncThreadedExecutor> CreateSubExecutor(
    const boost::shared_ptr<AsyncThreadedExecutor>& parent, int n) {
  if (!parent) return nullptr;
  return boost::make_shared<SubExecutor>(parent, n);
}

}  // namespace plinth::threads
