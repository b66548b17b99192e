#pragma once
// A job that is posted to an executor at most once until it starts.
#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>

#include <plinth/threads/AsyncExecutor.h>

namespace plinth::threads {

// Merges any number of Queue calls into one post of the stored job. The flag is cleared just
// before the job runs, so a Queue that arrives while the job runs (from the job itself or from
// another thread) posts exactly one more run: work added during a run is never missed.
//
// The posted callback holds only a weak reference: an object destroyed before its run simply
// does not run. When the executor refuses a post the object stays queued for good and the job is
// not run again through it (a stopped executor takes no more work anyway).
class QueueOnlyOnce : public boost::enable_shared_from_this<QueueOnlyOnce> {
 public:
  // `value` is handed to ExecuteAsync with every post.
  static boost::shared_ptr<QueueOnlyOnce> Create(const boost::function<void()>& job,
                                                 const boost::shared_ptr<AsyncExecutor>& executor,
                                                 std::uint32_t value);

  QueueOnlyOnce(const QueueOnlyOnce&) = delete;
  QueueOnlyOnce& operator=(const QueueOnlyOnce&) = delete;
  ~QueueOnlyOnce();

  // Posts the job unless a post is already outstanding. Any thread, any time.
  void Queue();

 private:
  QueueOnlyOnce(const boost::function<void()>& job,
                const boost::shared_ptr<AsyncExecutor>& executor, std::uint32_t value);

  // The posted callback: runs the job when the object still exists.
  static void RunIfAlive(const boost::weak_ptr<QueueOnlyOnce>& self);
  // Clears the flag, then calls the job; an empty job throws boost::bad_function_call.
  void Run();

  std::atomic<std::uint32_t> mQueued{0};
  boost::function<void()> mJob;
  boost::shared_ptr<AsyncExecutor> mExecutor;
  std::atomic<std::uint32_t> mValue;
};

}  // namespace plinth::threads
