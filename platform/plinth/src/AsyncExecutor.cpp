// Executors: handles on the process-wide pools and sub-executors over any executor.
#include <plinth/threads/AsyncExecutor.h>

#include <pthread.h>
#include <sched.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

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
// blocked below the caller) into `task`, which is empty: the swap leaves the frame's slot empty.
bool TakeHeldTask(const void* executor, Task& task) noexcept {
  for (Frame* f = tInnermost; f != nullptr; f = f->outer) {
    if (f->executor == executor && f->next != nullptr && !f->next->empty()) {
      task.swap(*f->next);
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
    for (;;) {
      Task task;
      // A held task is not counted on its own (its poster's count passes to it), so the caller
      // looks for those before it compares the count; taken out, it is counted again.
      const bool held = own != 0 && TakeHeldTask(this, task);
      if (held) Accepted();
      if (!held && mPending.load(std::memory_order_seq_cst) <= own) break;
      if (held || (own != 0 && PopQueued(task))) {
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
  // The task's count passes to the task it leaves in `next`, which the caller must run or queue
  // without counting it again: one count fewer taken and given back for every such pair.
  void RunOne(const Task& task, Task* next) noexcept {
    {
      FrameScope frame(this, next);
      RunGuarded(task);
    }
    if (next == nullptr || next->empty()) Finished();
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
    inside->next->swap(task);  // counted by the running task, whose count it takes over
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
      if (PostJob(task, false)) return true;
    } catch (...) {
      Finished();
      throw;
    }
    Finished();
    return false;
  }

 private:
  // The pool's job for one task (and those it posts to run after it).
  struct Job {
    boost::shared_ptr<PoolExecutor> self;
    Task task;
    void operator()() noexcept { self->RunJob(task); }
  };

  // Queues `task` as a job of the pool. When the pool refuses it or there is no memory for the
  // job, `task` is left as it was: an accepted task must still run.
  bool PostJob(Task& task, bool continuation) {
    Job job{shared_from_this(), Task()};
    job.task.swap(task);
    bool posted = false;
    try {
      posted = mPool->Post(job, continuation);
    } catch (...) {
      task.swap(job.task);
      throw;
    }
    if (!posted) task.swap(job.task);
    return posted;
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
        if (PostJob(task, true)) return;
      } catch (...) {  // no memory to queue it: run it here
      }
      done = 0;  // refused (the pool is shutting down): accepted tasks still run
    }
  }

  const std::shared_ptr<ThreadPool> mPool;
};

// A queued task of a sub-executor.
struct TaskNode {
  TaskNode* next;
  Task task;  // empty while the node waits to be used again
};

void FreeNodes(TaskNode* node) noexcept {
  while (node != nullptr) delete std::exchange(node, node->next);
}

// Nodes a thread has taken back from the executors it posts to, for its next posts: a poster
// (a network thread, say) only ever makes nodes and the drains only ever finish them, and
// without this every node would cross from one thread's allocator cache to another's. The list
// head is trivially destructible, so it stays usable while the thread's other thread-local
// objects are destroyed; the release below frees the list and closes it when the thread ends.
thread_local TaskNode* tSpareNodes = nullptr;
TaskNode* const kClosedNodes = reinterpret_cast<TaskNode*>(alignof(TaskNode));

struct SpareNodesRelease {
  ~SpareNodesRelease() { FreeNodes(std::exchange(tSpareNodes, kClosedNodes)); }
};
thread_local SpareNodesRelease tSpareNodesRelease;

// An executor with its own queue over a parent executor. Its tasks are run by drain jobs posted
// to the parent, at most `limit` of them at once; each drain runs queued tasks one after another
// and ends when the queue is empty. A new drain is posted only when no drain is on its way and
// the idle ones (posted, or between tasks) are fewer than the queued tasks; a drain that takes a
// task and still sees more than that posts the next one, so drains come up one after another as
// the load needs them. Unless the executor is serial, a task posted from inside one of its tasks
// is held by that task's drain and run right after it (the queue keeps a serial executor's order).
//
// Posting takes no lock: a task goes onto a lock-free stack with one compare-and-swap, and one
// atomic word holds the queued count and the drain counts, so that the poster decides with one
// read-modify-write whether a drain must start. The drains alone take a short lock: the one that
// finds its own list empty takes the whole stack at once and turns it around, which keeps the
// order of acceptance. The drains hand finished nodes back in batches, which posters take in
// one exchange, so that a steady stream of tasks allocates nothing.
class SubExecutor final : public ExecutorCore, public boost::enable_shared_from_this<SubExecutor> {
 public:
  SubExecutor(boost::shared_ptr<AsyncThreadedExecutor> parent, int limit)
      : mParent(std::move(parent)),
        mParentCore(dynamic_cast<ExecutorCore*>(mParent.get())),
        mLimit(limit > 0 ? limit : kNoLimit) {}

  ~SubExecutor() override {
    // Every accepted task has run before the last reference goes (a drain holds one); this only
    // frees what a task that threw on its way in might have left.
    FreeNodes(mPushed.exchange(nullptr, std::memory_order_acquire));
    FreeNodes(mHead);
    FreeNodes(mFinished);
    FreeNodes(mSpare.exchange(nullptr, std::memory_order_acquire));
  }

  bool Submit(Task task, Route route) override {
    if (IsStopped() || mParent->IsStopped()) return false;  // nothing would run our drains
    if (HoldForRunner(task, route)) return true;
    // A task posted from inside one of ours waits for that task's runner, which takes queued
    // tasks when its task ends.
    const unsigned runners = route == Route::kNext && IsExecutorThread() ? 1 : 0;
    TaskNode* const node = MakeNode(task);
    Accepted();
    Push(node);
    const std::uint64_t state =
        mState.fetch_add(kOneQueued, std::memory_order_seq_cst) + kOneQueued;
    if (ClaimDrain(state, runners)) {
      if (PostDrain(Route::kFork, kStarting)) return true;
      // Accepted tasks must still run. Outside our tasks no drain may be on its way: this thread
      // drains the queue. Inside one, the drain running it takes the queue up after it.
      if (runners == 0) {
        Drain(kStarting);
        return true;
      }
      GiveBackDrain(kStarting);
    }
    // A caller of WaitForCompletion may hold the slot this task waits for.
    if (HasWaiters()) WakeWaiters();
    return true;
  }

 private:
  // mState: the queued count in the high half (read as signed: a drain may take a task before
  // its poster has counted it), the active drains (posted or running), the idle ones among them
  // (posted, or between tasks) and one bit for a drain posted and not yet begun.
  static constexpr std::uint64_t kStarting = 1;
  static constexpr std::uint64_t kOneIdle = std::uint64_t{1} << 1;
  static constexpr std::uint64_t kOneActive = std::uint64_t{1} << 16;
  static constexpr std::uint64_t kOneQueued = std::uint64_t{1} << 32;
  static std::int32_t Queued(std::uint64_t s) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(s >> 32));
  }
  static unsigned Active(std::uint64_t s) noexcept { return (s >> 16) & 0xffff; }
  static unsigned Idle(std::uint64_t s) noexcept { return (s >> 1) & 0x7fff; }

  // A node holding `task` (taken over): from this thread's cache, refilled from the nodes the
  // drains gave back, or new.
  TaskNode* MakeNode(Task& task) {
    TaskNode* node = tSpareNodes;
    if (node == nullptr && mSpare.load(std::memory_order_relaxed) != nullptr) {
      (void)&tSpareNodesRelease;  // frees what this thread keeps when it ends
      node = mSpare.exchange(nullptr, std::memory_order_acquire);
      mSpareBatches.store(0, std::memory_order_relaxed);
    }
    if (node == kClosedNodes || node == nullptr)
      node = new TaskNode{nullptr, Task()};
    else
      tSpareNodes = node->next;
    node->task.swap(task);
    return node;
  }

  // Keeps a node whose task has been taken; the caller holds mTakeLock. Every kSpareBatch
  // nodes go back to the posters at once. Returns the nodes that are to go back to the allocator
  // instead, for the caller to free once it has let go of the lock (null: none).
  TaskNode* FinishedNodeLocked(TaskNode* node) noexcept {
    node->next = mFinished;
    mFinished = node;
    if (mFinishedCount++ == 0) mFinishedLast = node;
    if (mFinishedCount < kSpareBatch) return nullptr;
    TaskNode* const batch = std::exchange(mFinished, nullptr);
    mFinishedCount = 0;
    // After a burst the spares are bounded (about, as the count is not exact under races) by
    // kMaxSpareBatches; beyond that the nodes go back to the allocator.
    if (mSpareBatches.load(std::memory_order_relaxed) >= kMaxSpareBatches) return batch;
    mFinishedLast->next = mSpare.load(std::memory_order_relaxed);
    while (!mSpare.compare_exchange_weak(mFinishedLast->next, batch, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
    mSpareBatches.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }

  void Push(TaskNode* node) noexcept {
    node->next = mPushed.load(std::memory_order_relaxed);
    while (!mPushed.compare_exchange_weak(node->next, node, std::memory_order_seq_cst,
                                          std::memory_order_relaxed)) {
    }
  }

  // Takes the oldest queued node; the caller holds mTakeLock.
  TaskNode* PopLocked() noexcept {
    if (mHead == nullptr) {
      // The stack holds the newest first: turned around, it follows what mHead held.
      TaskNode* node = mPushed.exchange(nullptr, std::memory_order_acquire);
      while (node != nullptr) {
        TaskNode* const older = node->next;
        node->next = mHead;
        mHead = node;
        node = older;
      }
    }
    TaskNode* const node = mHead;
    if (node != nullptr) mHead = node->next;
    return node;
  }

  bool PopQueued(Task& task) noexcept override {
    TaskNode* node;
    {
      std::lock_guard<detail::SpinLock> lock(mTakeLock);
      node = PopLocked();
      if (node == nullptr) return false;
      mState.fetch_sub(kOneQueued, std::memory_order_seq_cst);
    }
    task.swap(node->task);
    delete node;
    return true;
  }

  // Whether to post another drain for the state `s` (and counts it, as active, idle and
  // starting); `runners` are callers that will take queued tasks besides the drains.
  bool ClaimDrain(std::uint64_t s, unsigned runners) noexcept {
    for (;;) {
      if ((s & kStarting) != 0 || Active(s) >= mLimit) return false;
      if (static_cast<std::int64_t>(Idle(s) + runners) >= Queued(s)) return false;
      if (mState.compare_exchange_weak(s, s + kOneActive + kOneIdle + kStarting,
                                       std::memory_order_seq_cst))
        return true;
    }
  }

  // Posts a drain counted in mState as active and idle, and as starting when `starting` is
  // kStarting. False when the parent refuses it (a pool shutting down at exit, or a parent
  // stopped just now) or has no memory to queue it: the queue is then the caller's to see to.
  // The drain is never run here in its place, so that refusals one after another do not nest
  // drains on the caller's stack.
  bool PostDrain(Route route, std::uint64_t starting) noexcept {
    try {
      Task job = [self = shared_from_this(), starting] { self->Drain(starting); };
      return mParentCore != nullptr ? mParentCore->Submit(std::move(job), route)
                                    : mParent->ExecuteAsync(job, 0);
    } catch (...) {
      return false;
    }
  }

  // Takes back the counts of a drain that ClaimDrain counted and the parent refused.
  void GiveBackDrain(std::uint64_t starting) noexcept {
    mState.fetch_sub(kOneActive + kOneIdle + starting, std::memory_order_seq_cst);
  }

  // Puts a held task at the end of the queue; false when there is no memory for it.
  bool Requeue(Task& task) noexcept {
    TaskNode* node;
    try {
      node = MakeNode(task);
    } catch (...) {
      return false;
    }
    Push(node);
    mState.fetch_add(kOneQueued, std::memory_order_seq_cst);
    return true;
  }

  // Takes the next queued node for a drain counted in mState with `counted` (its idle and
  // starting bits), or ends the drain when nothing is queued: null. Gives back `spent`, the node
  // of the drain's task before, if any.
  TaskNode* Take(TaskNode* spent, std::uint64_t& counted) noexcept {
    TaskNode* node;
    TaskNode* unused = nullptr;  // finished nodes for the allocator, freed after the lock
    std::uint64_t s = 0;
    {
      std::lock_guard<detail::SpinLock> lock(mTakeLock);
      if (spent != nullptr) unused = FinishedNodeLocked(spent);
      while ((node = PopLocked()) == nullptr && !EndDrainLocked(counted)) {
      }
      if (node != nullptr)
        s = mState.fetch_sub(kOneQueued + counted, std::memory_order_seq_cst) -
            (kOneQueued + counted);
    }
    FreeNodes(unused);
    if (node == nullptr) return nullptr;
    counted = 0;
    // Refused, the drain is not needed for the tasks to run: this one takes them all in turn.
    if (ClaimDrain(s, 0) && !PostDrain(Route::kFork, kStarting)) GiveBackDrain(kStarting);
    return node;
  }

  // Ends a drain that found nothing to take, counted in mState with `counted`, unless a poster
  // has counted a task meanwhile (it is on the stack then, and taken on the next round); the
  // caller holds mTakeLock.
  bool EndDrainLocked(std::uint64_t counted) noexcept {
    std::uint64_t s = mState.load(std::memory_order_seq_cst);
    while (Queued(s) <= 0) {
      if (mState.compare_exchange_weak(s, s - kOneActive - counted, std::memory_order_seq_cst))
        return true;
    }
    return false;
  }

  void Drain(std::uint64_t starting) noexcept {
    std::uint64_t counted = kOneIdle | starting;  // what this drain adds to mState's counts
    TaskNode* spent = nullptr;  // the node of the last task taken, given back at the next take
    Task held, next;            // both empty between tasks
    for (int done = 0;;) {
      Task* task = &held;
      if (!next.empty() && (done < kBatch || !Requeue(next))) {
        held.swap(next);  // held by the task before: it runs next, on this thread
      } else if (done >= kBatch) {
        // Passes the parent's thread on: this drain, idle again, goes behind the parent's jobs.
        delete std::exchange(spent, nullptr);
        mState.fetch_add(kOneIdle, std::memory_order_seq_cst);
        if (PostDrain(Route::kNext, 0)) return;
        // Refused: this drain goes on in place of the one it posted, on this thread.
        counted = kOneIdle;
        done = 0;
        continue;
      } else {
        spent = Take(spent, counted);
        if (spent == nullptr) break;
        task = &spent->task;  // run where it lies: no copy
      }
      RunOne(*task, mLimit == 1 ? nullptr : &next);
      task->clear();
      ++done;
    }
    if (HasWaiters()) WakeWaiters();
  }

  const boost::shared_ptr<AsyncThreadedExecutor> mParent;
  ExecutorCore* const mParentCore;  // the parent when it is one of ours, else null
  static constexpr unsigned kNoLimit = 1024;
  const unsigned mLimit;

  // Posters' side: the stack and the counts, written by every poster.
  alignas(64) std::atomic<TaskNode*> mPushed{nullptr};
  std::atomic<std::uint64_t> mState{0};
  std::atomic<TaskNode*> mSpare{nullptr};  // finished nodes for posters to take
  std::atomic<unsigned> mSpareBatches{0};  // batches in mSpare, about
  // Drains' side: the oldest tasks, taken off the stack in order.
  alignas(64) detail::SpinLock mTakeLock;
  TaskNode* mHead = nullptr;
  static constexpr unsigned kSpareBatch = 32;
  static constexpr unsigned kMaxSpareBatches = 32;
  TaskNode* mFinished = nullptr;  // finished nodes not yet given back, newest first
  TaskNode* mFinishedLast = nullptr;
  unsigned mFinishedCount = 0;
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
