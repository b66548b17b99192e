#pragma once
// Thread executors: process-wide pools and sub-executors over them.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include <plinth/Export.h>

namespace plinth::threads {

// Runs posted tasks on threads it does not share with the caller.
// - ExecuteAsync refuses (false, task dropped) once Stop has been called.
// - Tasks queued before Stop still run.
// - WaitForCompletion returns when nothing is queued or running; inside a task of this executor
//   it does not wait for that task.
// - An exception that leaves a task is caught, traced and dropped.
// - A task posted from inside a task of the same executor may wait for the posting task to return
//   and then run on its thread, so that no other thread is woken for it (a serial executor still
//   runs its tasks in the order it accepted them). A task therefore must not block waiting for a
//   task it posted to its own executor, other than through WaitForCompletion, which runs them.
// - A thread out of tasks watches for new ones for a few microseconds (at most two per pool at
//   a time), then sleeps; a task wakes one only when no thread is free to take it.
class PLINTH_EXPORT AsyncExecutor {
 public:
  virtual ~AsyncExecutor() = default;
  // `value` is passed through for the caller's bookkeeping; the library passes 0.
  virtual bool ExecuteAsync(const boost::function<void()>& task, std::int32_t value) = 0;
  virtual void Stop() = 0;
  virtual bool IsStopped() const = 0;
  // True inside a task of this executor.
  virtual bool IsExecutorThread() const = 0;
  virtual void WaitForCompletion() = 0;
};

// The executor type the factories return.
class PLINTH_EXPORT AsyncThreadedExecutor : public AsyncExecutor {};

// Process-wide pool, one thread per core.
PLINTH_EXPORT boost::shared_ptr<AsyncThreadedExecutor> CreateCPUBoundExecutor();
// Process-wide pool with more threads, for work that blocks.
PLINTH_EXPORT boost::shared_ptr<AsyncThreadedExecutor> CreateIOBoundExecutor();
// An executor with its own queue running on the parent's threads: for n >= 1 at most n of its
// tasks run at once (1 is serial); for n <= 0 it sets no limit of its own.
PLINTH_EXPORT boost::shared_ptr<AsyncThreadedExecutor> CreateSubExecutor(
    const boost::shared_ptr<AsyncThreadedExecutor>& parent, int n);

}  // namespace plinth::threads
