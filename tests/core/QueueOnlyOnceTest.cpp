// The once-only queued job.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/QueueOnlyOnce.h"

namespace {

using plinth::threads::QueueOnlyOnce;

// Holds posted tasks until the test runs them, so that the test decides when a run happens.
class ManualExecutor : public plinth::threads::AsyncExecutor {
 public:
  bool ExecuteAsync(const boost::function<void()>& task, std::int32_t value) override {
    // Counted and recorded before the refusal check, so mPosts and mValues include refused
    // attempts.
    ++mPosts;
    mValues.push_back(value);
    if (mRefuse) return false;
    mTasks.push_back(task);
    return true;
  }
  // Stopping only refuses new posts; tasks already held stay and RunAll still runs them.
  void Stop() override { mRefuse = true; }
  bool IsStopped() const override { return mRefuse; }
  bool IsExecutorThread() const override { return false; }
  void WaitForCompletion() override {}

  // Runs queued tasks, including those posted meanwhile, in order.
  void RunAll() {
    while (!mTasks.empty()) {
      boost::function<void()> task = mTasks.front();
      // Removed before it runs, so a task may post further ones from inside, and one that throws
      // is not left at the front.
      mTasks.pop_front();
      task();
    }
  }

  int mPosts = 0;
  bool mRefuse = false;
  std::vector<std::int32_t> mValues;
  std::deque<boost::function<void()>> mTasks;
};

TEST(QueueOnlyOnce, QueuesBeforeTheRunMergeIntoOne) {
  auto executor = boost::make_shared<ManualExecutor>();
  int runs = 0;
  auto job = QueueOnlyOnce::Create([&] { ++runs; }, executor, 7);
  job->Queue();
  job->Queue();
  job->Queue();
  EXPECT_EQ(executor->mPosts, 1);
  executor->RunAll();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(executor->mValues, std::vector<std::int32_t>{7});
  // The finished run has cleared the queued state, so this request posts again instead of merging.
  job->Queue();
  executor->RunAll();
  EXPECT_EQ(runs, 2);
}

TEST(QueueOnlyOnce, QueueDuringTheRunGivesExactlyOneMoreRun) {
  auto executor = boost::make_shared<ManualExecutor>();
  int runs = 0;
  // Declared before Create because the job's own lambda captures it by reference; it is assigned
  // before the first run.
  boost::shared_ptr<QueueOnlyOnce> job;
  job = QueueOnlyOnce::Create(
      [&] {
        // Only the first run queues again; otherwise RunAll would never find its queue empty.
        if (++runs == 1) {
          job->Queue();
          // Another thread's request during the run merges into the same further run.
          std::thread other([&] { job->Queue(); });
          // Joining inside the run guarantees that the other thread's request arrives before the
          // run ends.
          other.join();
        }
      },
      executor, 0);
  job->Queue();
  executor->RunAll();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(executor->mPosts, 2);
}

TEST(QueueOnlyOnce, RefusedPostStaysQueued) {
  auto executor = boost::make_shared<ManualExecutor>();
  executor->mRefuse = true;
  int runs = 0;
  auto job = QueueOnlyOnce::Create([&] { ++runs; }, executor, 0);
  job->Queue();
  executor->mRefuse = false;
  // The refused post left the job marked as queued, so this request merges into it and never
  // reaches the executor: one attempt, no runs.
  job->Queue();
  executor->RunAll();
  EXPECT_EQ(executor->mPosts, 1);
  EXPECT_EQ(runs, 0);
}

TEST(QueueOnlyOnce, DestroyedBeforeItsRunDoesNotRun) {
  auto executor = boost::make_shared<ManualExecutor>();
  int runs = 0;
  auto job = QueueOnlyOnce::Create([&] { ++runs; }, executor, 0);
  job->Queue();
  // The executor still holds the posted task, which has to cope with the job being gone when it is
  // run.
  job.reset();
  executor->RunAll();
  EXPECT_EQ(runs, 0);
}

TEST(QueueOnlyOnce, EmptyJobThrowsWhenRun) {
  auto executor = boost::make_shared<ManualExecutor>();
  // An empty function is accepted by Create and Queue; the exception appears only when the run
  // calls it.
  auto job = QueueOnlyOnce::Create(boost::function<void()>(), executor, 0);
  job->Queue();
  EXPECT_THROW(executor->RunAll(), boost::bad_function_call);
}

// Many threads queue on a serial executor: the last request is always followed by a run that
// sees it, and runs never overlap.
TEST(QueueOnlyOnce, EveryRequestIsPickedUpOnARealExecutor) {
  auto executor = plinth::threads::CreateSubExecutor(plinth::threads::CreateIOBoundExecutor(), 1);
  std::atomic<int> requested{0};
  std::atomic<int> seen{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto job = QueueOnlyOnce::Create(
      [&] {
        // fetch_add returns the previous value, so anything but 0 means another run is still
        // inside.
        if (inside.fetch_add(1) != 0) overlapped = true;
        seen = requested.load();
        inside.fetch_sub(1);
      },
      executor, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Counted before queueing, so the run that follows a request sees it. The last run must
        // therefore read 4 * 2000 = 8000.
        requested.fetch_add(1);
        job->Queue();
      }
    });
  for (auto& t : threads) t.join();
  // Waiting makes sense only after the joins, when no thread can queue any more.
  executor->WaitForCompletion();
  EXPECT_EQ(seen.load(), requested.load());
  EXPECT_FALSE(overlapped);
  job.reset();
  executor->Stop();
  executor->WaitForCompletion();
}

}  // namespace
