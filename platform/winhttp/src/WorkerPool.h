#pragma once
// The threads on which status callbacks run. Notifications never run on the transfer thread, so
// one request's slow callback cannot stall the transfers of others.
//
// No worker spins, and a task wakes a sleeping worker only when no wake-up is already on its way:
// a woken worker that takes a task and sees more to run wakes the next, so a burst brings workers
// up one after another while a stream that one worker keeps up with costs no kernel calls.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace winhttp {

// What the pool runs: a task is a share of a job (no allocation per task), run or only released.
class Job {
 public:
  virtual ~Job() = default;
  virtual void Run() = 0;
};

struct Task {
  std::shared_ptr<Job> job;
  bool run = true;  // false: the task only lets go of its share, on a worker thread
};

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  // Runs what is still queued, then joins the threads.
  ~WorkerPool() { Stop(); }
  // The same, without destroying the pool: tasks posted afterwards stay queued and never run.
  void Stop();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(Task task);
  // Queues many tasks with one lock and at most one wake-up; `tasks` is left empty.
  void PostAll(std::vector<Task>& tasks);

  // On a thread that hands work to the pool in bursts (the transfer thread): tasks given to
  // Dispatch there wait in `batch` until that thread calls PostAll with it.
  static void SetBatch(std::vector<Task>* batch);
  void Dispatch(Task task);

 private:
  void Run();
  void PushLocked(Task task);
  // Sends a wake-up when a worker sleeps and none is on its way; true: notify once the lock is
  // released.
  bool WakeLocked();

  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<Task> mTasks;
  // Tasks that run a job. A woken worker wakes the next one only for these: a release left
  // over is taken by whichever worker comes by first, as waking a thread costs more than
  // letting go of a share.
  size_t mRunnable = 0;
  unsigned mSleeping = 0;  // sleeping workers no wake-up has been sent to
  unsigned mWakeUps = 0;   // wake-ups sent that no worker has taken yet
  bool mStopping = false;
  std::vector<std::thread> mThreads;
};

}  // namespace winhttp
