// The worker pool on its own: every task runs once, and a task finds a worker whenever one is
// free, however the pool's threads were sleeping or busy when it came.
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tessel_test/Wait.h"

namespace winhttp {
namespace {

using tessel_test::kTimeout;

// Counts what happened, and lets a test wait for a count.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mCount;
    mChanged.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kTimeout, [&] { return mCount >= count; });
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCount;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mCount = 0;
};

class FunctionJob final : public Job {
 public:
  explicit FunctionJob(std::function<void()> run, Counter* destroyed = nullptr)
      : mRun(std::move(run)), mDestroyed(destroyed) {}
  ~FunctionJob() override {
    if (mDestroyed != nullptr) mDestroyed->Add();
  }
  void Run() override { mRun(); }

 private:
  std::function<void()> mRun;
  Counter* mDestroyed;
};

Task RunTask(std::function<void()> run) { return {std::make_shared<FunctionJob>(std::move(run))}; }

TEST(WorkerPool, RunsEveryTaskOnceFromManyPosters) {
  constexpr int kPosters = 6, kEach = 2000;
  WorkerPool pool(4);
  Counter ran;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      std::vector<Task> batch;
      for (int i = 0; i < kEach; ++i) {
        if (p % 2 == 0) {
          pool.Post(RunTask([&] { ran.Add(); }));
          continue;
        }
        batch.push_back(RunTask([&] { ran.Add(); }));
        if (batch.size() == 7) pool.PostAll(batch);
      }
      pool.PostAll(batch);
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(ran.WaitFor(kPosters * kEach));
  pool.Stop();
  EXPECT_EQ(ran.Count(), kPosters * kEach);
}

// Each task of the burst waits until all of them run at once: only a pool that brings up one
// worker per task finishes them.
class Burst : public testing::TestWithParam<bool> {};

TEST_P(Burst, BringsUpAWorkerForEachTaskThatNeedsOne) {
  constexpr int kThreads = 6;
  const bool oneBatch = GetParam();
  WorkerPool pool(kThreads);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  Counter released;
  std::vector<Task> batch;
  for (int i = 0; i < kThreads; ++i) {
    Task task = RunTask([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++running;
      changed.notify_all();
      if (changed.wait_for(lock, kTimeout, [&] { return running >= kThreads; })) released.Add();
    });
    if (oneBatch)
      batch.push_back(std::move(task));
    else
      pool.Post(std::move(task));
  }
  pool.PostAll(batch);
  EXPECT_TRUE(released.WaitFor(kThreads));
}

INSTANTIATE_TEST_SUITE_P(Posted, Burst, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "InOneBatch" : "OneByOne";
                         });

TEST(WorkerPool, ReleasesAloneAreTakenWhetherWorkersSleepOrAreBusy) {
  WorkerPool pool(3);
  Counter destroyed;
  // Nothing else to do: the release must wake a worker by itself.
  pool.Post({std::make_shared<FunctionJob>([] {}, &destroyed), false});
  ASSERT_TRUE(destroyed.WaitFor(1));

  // A worker is busy until the release has gone: another one has to take it.
  tessel_test::Latch started;
  Counter busyDone;
  pool.Post(RunTask([&] {
    started.Open();
    if (destroyed.WaitFor(2)) busyDone.Add();
  }));
  ASSERT_TRUE(started.Wait());
  std::vector<Task> releases;
  releases.push_back({std::make_shared<FunctionJob>([] {}, &destroyed), false});
  pool.PostAll(releases);
  EXPECT_TRUE(destroyed.WaitFor(2));
  EXPECT_TRUE(busyDone.WaitFor(1));
}

TEST(WorkerPool, StopRunsWhatIsQueuedAndLaterTasksNever) {
  Counter ran;
  WorkerPool pool(2);
  std::vector<Task> batch;
  for (int i = 0; i < 100; ++i) batch.push_back(RunTask([&] { ran.Add(); }));
  pool.PostAll(batch);
  pool.Stop();
  EXPECT_EQ(ran.Count(), 100);
  pool.Post(RunTask([&] { ran.Add(); }));
  pool.Stop();
  EXPECT_EQ(ran.Count(), 100);
}

}  // namespace
}  // namespace winhttp
