// Executors: limits, stopping, waiting, and tasks that throw.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include <plinth/threads/AsyncExecutor.h>
#include <plinth/threads/RecursiveMutex.h>
#include <plinth/threads/Thread.h>
#include "tessel_test/Wait.h"

using plinth::threads::AsyncThreadedExecutor;
using plinth::threads::CreateCPUBoundExecutor;
using plinth::threads::CreateIOBoundExecutor;
using plinth::threads::CreateSubExecutor;
using Executor = boost::shared_ptr<AsyncThreadedExecutor>;
using tessel_test::Latch;

namespace {

// Tracks how many tasks run at once.
struct Concurrency {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> finished{0};
  void Task() {
    const int n = ++now;
    int seen = most.load();
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
    // Give other tasks the chance to overlap.
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    --now;
    ++finished;
  }
};

TEST(Executor, SubExecutorLimitsConcurrency) {
  struct Case {
    int limit;
    int expectedMost;  // upper bound
  };
  for (const Case c : {Case{1, 1}, Case{3, 3}}) {
    for (const Executor& parent : {CreateCPUBoundExecutor(), CreateIOBoundExecutor()}) {
      const Executor sub = CreateSubExecutor(parent, c.limit);
      Concurrency counter;
      constexpr int kTasks = 400;
      for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(sub->ExecuteAsync([&] { counter.Task(); }, 0));
      sub->WaitForCompletion();
      EXPECT_EQ(counter.finished.load(), kTasks);
      EXPECT_LE(counter.most.load(), c.expectedMost) << c.limit;
      EXPECT_GE(counter.most.load(), 1);
    }
  }
}

TEST(Executor, UnlimitedSubExecutorRunsTasksInParallel) {
  const Executor sub = CreateSubExecutor(CreateIOBoundExecutor(), -16);
  // Two tasks that each wait for the other can only finish if both run at once.
  Latch first, second;
  std::atomic<bool> ok1{false}, ok2{false};
  ASSERT_TRUE(sub->ExecuteAsync(
      [&] {
        first.Open();
        ok1 = second.Wait();
      },
      0));
  ASSERT_TRUE(sub->ExecuteAsync(
      [&] {
        second.Open();
        ok2 = first.Wait();
      },
      0));
  sub->WaitForCompletion();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

TEST(Executor, BusyWorkerDoesNotHoldBackTheNextTask) {
  // The first task waits for the second: an awake worker running a task is not free to take it.
  for (const Executor& executor : {CreateCPUBoundExecutor(), CreateIOBoundExecutor(),
                                   CreateSubExecutor(CreateCPUBoundExecutor(), 2)}) {
    Latch second;
    std::atomic<bool> ok{false};
    ASSERT_TRUE(executor->ExecuteAsync([&] { ok = second.Wait(); }, 0));
    ASSERT_TRUE(executor->ExecuteAsync([&] { second.Open(); }, 0));
    executor->WaitForCompletion();
    EXPECT_TRUE(ok);
  }
}

TEST(Executor, TaskPostedFromATaskRunsNextOnTheSameThread) {
  for (int limit : {0, -16, 1, 3}) {
    const Executor cpu = CreateCPUBoundExecutor();
    const Executor executor = limit == 0 ? cpu : CreateSubExecutor(cpu, limit);
    std::atomic<bool> firstReturned{false}, sameThread{false}, afterFirst{false};
    ASSERT_TRUE(executor->ExecuteAsync(
        [&] {
          const std::thread::id poster = std::this_thread::get_id();
          ASSERT_TRUE(executor->ExecuteAsync(
              [&, poster] {
                sameThread = std::this_thread::get_id() == poster;
                afterFirst = firstReturned.load();
              },
              0));
          firstReturned = true;
        },
        0));
    executor->WaitForCompletion();
    EXPECT_TRUE(sameThread) << limit;
    EXPECT_TRUE(afterFirst) << limit;
  }
}

TEST(Executor, WaitForCompletionRunsTheTasksItsCallerPosted) {
  // A task posts to its own executor and then waits for it: the waiter runs what it posted.
  for (int limit : {0, -16, 1, 3}) {
    const Executor cpu = CreateCPUBoundExecutor();
    const Executor executor = limit == 0 ? cpu : CreateSubExecutor(cpu, limit);
    std::atomic<int> ran{0};
    std::atomic<int> seenAfterWait{-1};
    ASSERT_TRUE(executor->ExecuteAsync(
        [&] {
          for (int i = 0; i < 3; ++i) ASSERT_TRUE(executor->ExecuteAsync([&] { ++ran; }, 0));
          executor->WaitForCompletion();
          seenAfterWait = ran.load();
        },
        0));
    executor->WaitForCompletion();
    EXPECT_EQ(seenAfterWait.load(), 3) << limit;
  }
}

TEST(Executor, SerialExecutorKeepsTheOrderOfAcceptance) {
  // Tasks come from outside and from the executor's own tasks; a lock around each post makes
  // the order of acceptance known.
  const Executor serial = CreateSubExecutor(CreateCPUBoundExecutor(), 1);
  std::mutex postLock;
  int accepted = 0;
  std::vector<int> order;  // only touched by the serial executor's tasks
  std::function<void(int)> post = [&](int depth) {
    std::lock_guard<std::mutex> lock(postLock);
    const int index = accepted++;
    ASSERT_TRUE(serial->ExecuteAsync(
        [&, index, depth] {
          order.push_back(index);
          if (depth < 2) post(depth + 1);
        },
        0));
  };
  for (int i = 0; i < 500; ++i) post(0);
  serial->WaitForCompletion();
  ASSERT_EQ(order.size(), 1500u);
  for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], static_cast<int>(i));
}

TEST(Executor, SerialExecutorKeepsEachPostersOrderUnderManyPosters) {
  // Posters on many threads at once, no lock between them: each poster's tasks run in the order
  // it posted them, each exactly once, never two at a time.
  const Executor serial = CreateSubExecutor(CreateCPUBoundExecutor(), 1);
  constexpr int kPosters = 8;
  constexpr int kPerPoster = 5000;
  std::vector<int> last(kPosters, -1);  // only touched by the serial executor's tasks
  std::atomic<int> running{0};
  std::atomic<int> outOfOrder{0}, overlapped{0}, ran{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kPerPoster; ++i) {
        ASSERT_TRUE(serial->ExecuteAsync(
            [&, p, i] {
              if (running.fetch_add(1) != 0) ++overlapped;
              if (last[p] + 1 != i) ++outOfOrder;
              last[p] = i;
              ++ran;
              running.fetch_sub(1);
            },
            0));
      }
    });
  }
  for (std::thread& t : posters) t.join();
  serial->WaitForCompletion();
  EXPECT_EQ(ran.load(), kPosters * kPerPoster);
  EXPECT_EQ(outOfOrder.load(), 0);
  EXPECT_EQ(overlapped.load(), 0);
}

TEST(Executor, StopRefusesNewWorkButRunsQueuedWork) {
  for (int limit : {1, 0}) {
    const Executor sub = CreateSubExecutor(CreateCPUBoundExecutor(), limit);
    Latch release;
    std::atomic<int> ran{0};
    ASSERT_TRUE(sub->ExecuteAsync(
        [&] {
          release.Wait();
          ++ran;
        },
        0));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(sub->ExecuteAsync([&] { ++ran; }, 0));
    EXPECT_FALSE(sub->IsStopped());
    sub->Stop();
    EXPECT_TRUE(sub->IsStopped());
    EXPECT_FALSE(sub->ExecuteAsync([&] { ran += 100; }, 0));
    release.Open();
    sub->WaitForCompletion();
    EXPECT_EQ(ran.load(), 11) << limit;
  }
}

TEST(Executor, EveryAcceptedTaskRunsOnceUnderConcurrentPostsAndStop) {
  // Producers on many threads post to executors of each kind (and tasks post further tasks)
  // while the executors are stopped halfway: each accepted task must run exactly once, and
  // WaitForCompletion must return once they all have.
  for (int limit : {-16, 1, 3}) {
    const Executor sub = CreateSubExecutor(CreateCPUBoundExecutor(), limit);
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 3000;
    std::vector<std::atomic<int>> runs(kProducers * kPerProducer * 2);
    std::atomic<int> accepted{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          const int index = (p * kPerProducer + i) * 2;
          if (p == 0 && i == kPerProducer / 2) sub->Stop();
          const bool ok = sub->ExecuteAsync(
              [&, index] {
                ++runs[index];
                if (sub->ExecuteAsync([&, index] { ++runs[index + 1]; }, 0)) ++accepted;
              },
              0);
          if (ok) ++accepted;
        }
      });
    }
    for (std::thread& t : producers) t.join();
    sub->WaitForCompletion();
    int total = 0;
    for (const std::atomic<int>& r : runs) {
      ASSERT_LE(r.load(), 1) << limit;
      total += r.load();
    }
    EXPECT_EQ(total, accepted.load()) << limit;
    EXPECT_GT(accepted.load(), 0) << limit;
  }
}

TEST(Executor, ChildOfAStoppedParentRefuses) {
  const Executor parent = CreateSubExecutor(CreateCPUBoundExecutor(), 2);
  const Executor child = CreateSubExecutor(parent, 1);
  parent->Stop();
  EXPECT_FALSE(child->ExecuteAsync([] {}, 0));
  child->WaitForCompletion();
  EXPECT_FALSE(CreateSubExecutor(nullptr, 1));
}

TEST(Executor, IsExecutorThreadOnlyInsideItsOwnTasks) {
  const Executor cpu = CreateCPUBoundExecutor();
  const Executor sub = CreateSubExecutor(cpu, 1);
  const Executor sibling = CreateSubExecutor(cpu, 1);
  EXPECT_FALSE(sub->IsExecutorThread());
  std::atomic<bool> inSub{false}, inParent{false}, inSibling{true};
  ASSERT_TRUE(sub->ExecuteAsync(
      [&] {
        inSub = sub->IsExecutorThread();
        inParent = cpu->IsExecutorThread();
        inSibling = sibling->IsExecutorThread();
      },
      0));
  sub->WaitForCompletion();
  EXPECT_TRUE(inSub);
  EXPECT_TRUE(inParent);
  EXPECT_FALSE(inSibling);
}

TEST(Executor, ThrowingTaskDoesNotKillThePool) {
  const Executor sub = CreateSubExecutor(CreateCPUBoundExecutor(), 1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(sub->ExecuteAsync([] { throw std::runtime_error("task failure (expected)"); }, 0));
    ASSERT_TRUE(sub->ExecuteAsync([] { throw 42; }, 0));
    ASSERT_TRUE(sub->ExecuteAsync([&] { ++ran; }, 0));
  }
  sub->WaitForCompletion();
  EXPECT_EQ(ran.load(), 20);
}

TEST(Executor, WaitForCompletionInsideATaskWaitsForTheOthersOnly) {
  for (int limit : {1, 2, 0}) {
    const Executor sub = CreateSubExecutor(CreateCPUBoundExecutor(), limit);
    std::atomic<int> ran{0};
    std::atomic<int> seenAfterWait{-1};
    Latch inside;
    ASSERT_TRUE(sub->ExecuteAsync(
        [&] {
          inside.Wait();
          sub->WaitForCompletion();
          seenAfterWait = ran.load();
        },
        0));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sub->ExecuteAsync([&] { ++ran; }, 0));
    inside.Open();
    sub->WaitForCompletion();
    EXPECT_EQ(ran.load(), 5) << limit;
    EXPECT_EQ(seenAfterWait.load(), 5) << limit;
  }
}

TEST(Executor, SubExecutorOutlivesItsLastReferenceWhileWorkIsQueued) {
  std::atomic<int> ran{0};
  Latch done;
  {
    const Executor sub = CreateSubExecutor(CreateCPUBoundExecutor(), 1);
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(sub->ExecuteAsync(
          [&] {
            if (++ran == 50) done.Open();
          },
          0));
  }
  EXPECT_TRUE(done.Wait());
  EXPECT_EQ(ran.load(), 50);
}

TEST(Executor, NestedSubExecutorsAndEmptyTasks) {
  const Executor outer = CreateSubExecutor(CreateCPUBoundExecutor(), 2);
  const Executor inner = CreateSubExecutor(outer, 1);
  EXPECT_FALSE(inner->ExecuteAsync(boost::function<void()>(), 0));
  Concurrency counter;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(inner->ExecuteAsync([&] { counter.Task(); }, 0));
  inner->WaitForCompletion();
  EXPECT_EQ(counter.finished.load(), 100);
  EXPECT_EQ(counter.most.load(), 1);
  outer->WaitForCompletion();
}

// A parent that takes no work, as a pool does once the process has begun to exit: whoever posts
// to a sub-executor over it runs the queued tasks on its own thread.
class RefusingExecutor final : public AsyncThreadedExecutor {
 public:
  bool ExecuteAsync(const boost::function<void()>&, std::int32_t) override { return false; }
  void Stop() override {}
  bool IsStopped() const override { return false; }
  bool IsExecutorThread() const override { return false; }
  void WaitForCompletion() override {}
};

// Tasks that each post more to their own executor, every one counted by its number, and how far
// apart on the stack they ran.
class PostingTasks {
 public:
  PostingTasks(AsyncThreadedExecutor& executor, int total, int childrenEach)
      : mExecutor(executor), mRuns(total, 0), mChildren(childrenEach) {}

  bool Start() { return Post(); }

  void Run(int id) {
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    mLowest = std::min(mLowest, frame);
    mHighest = std::max(mHighest, frame);
    ++mRuns[static_cast<std::size_t>(id)];
    for (int i = 0; i < mChildren && mIssued < static_cast<int>(mRuns.size()); ++i)
      EXPECT_TRUE(Post());
  }

  // True when every task ran exactly once.
  bool EachRanOnce() const {
    return std::all_of(mRuns.begin(), mRuns.end(), [](int runs) { return runs == 1; });
  }
  std::uintptr_t StackSpan() const { return mHighest - mLowest; }

 private:
  bool Post() {
    const int id = mIssued++;
    return mExecutor.ExecuteAsync([this, id] { Run(id); }, 0);
  }

  AsyncThreadedExecutor& mExecutor;
  std::vector<int> mRuns;
  const int mChildren;
  int mIssued = 0;
  std::uintptr_t mLowest = UINTPTR_MAX;
  std::uintptr_t mHighest = 0;
};

// Over a parent that refuses every drain the poster runs them all, each task exactly once, and
// however long the work goes on the stack stays as deep as one drain: a refusal never nests a
// drain inside the one that asked.
TEST(Executor, SubExecutorOverARefusingParentRunsEverythingOnceWithoutNestingDrains) {
  struct Case {
    int limit;
    int childrenEach;  // 1: a chain of tasks; 2: a tree, with more queued than drains run
  };
  constexpr int kTasks = 100000;
  constexpr std::uintptr_t kStackSpanLimit = 64 * 1024;  // nested drains need many times this
  for (const Case c : {Case{1, 1}, Case{4, 1}, Case{-1, 1}, Case{4, 2}, Case{-1, 2}}) {
    const Executor sub = CreateSubExecutor(boost::make_shared<RefusingExecutor>(), c.limit);
    PostingTasks tasks(*sub, kTasks, c.childrenEach);
    ASSERT_TRUE(tasks.Start());
    sub->WaitForCompletion();
    EXPECT_TRUE(tasks.EachRanOnce()) << c.limit << " " << c.childrenEach;
    EXPECT_LT(tasks.StackSpan(), kStackSpanLimit) << c.limit << " " << c.childrenEach;
  }
}

TEST(RecursiveMutex, LabelOfTheOutermostLock) {
  plinth::threads::RecursiveMutex mutex;
  EXPECT_EQ(mutex.HolderLabel(), nullptr);
  mutex.Lock("outer");
  mutex.Lock("inner");
  EXPECT_STREQ(mutex.HolderLabel(), "outer");
  mutex.Unlock();
  EXPECT_STREQ(mutex.HolderLabel(), "outer");
  mutex.Unlock();
  EXPECT_EQ(mutex.HolderLabel(), nullptr);
}

TEST(Thread, CurrentThreadIdIsTheKernelsAndDiffersPerThread) {
  const std::uint32_t here = plinth::threads::GetCurrentThreadID();
  EXPECT_NE(here, 0u);
  std::uint32_t there = 0;
  std::thread([&] { there = plinth::threads::GetCurrentThreadID(); }).join();
  EXPECT_NE(there, here);
  EXPECT_EQ(plinth::threads::GetCurrentThreadID(), here);
}

}  // namespace

namespace {

// Work that is queued and running when the process exits; counted through statics because exit
// does not unwind the test's frames.
void ExitWithWorkInFlight() {
  static std::atomic<int> ran{0};
  static Executor serial = CreateSubExecutor(CreateIOBoundExecutor(), 1);
  static Executor wide = CreateSubExecutor(CreateCPUBoundExecutor(), -1);
  for (int i = 0; i < 200; ++i) {
    serial->ExecuteAsync([] { ++ran; }, 0);
    wide->ExecuteAsync(
        [] {
          ++ran;
          wide->ExecuteAsync([] { ++ran; }, 0);  // may be refused once teardown began
        },
        0);
  }
  std::exit(0);
}

TEST(ExecutorDeathTest, ProcessExitsCleanlyWithWorkInFlight) {
  // A fresh process: the pools are made there and torn down by its exit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithWorkInFlight(), testing::ExitedWithCode(0), "");
}

// A chain of tasks, each posting the next to the CPU-bound executor from inside the one before,
// is running when the process exits. After each batch the chain goes back to the pool's queue;
// once teardown has begun the pool refuses that, and the chain must still run to its end on its
// worker. Checked by an exit handler registered before the pools exist, so that it runs once
// they have been torn down.
constexpr int kChainLength = 1000;
std::atomic<int> gChainRan{0};

struct ChainStep {
  Executor executor;
  void operator()() const {
    // A little work per step, so that the process reaches its teardown mid-chain.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    if (++gChainRan < kChainLength) executor->ExecuteAsync(ChainStep{executor}, 0);
  }
};

void ExitDuringALongChain() {
  std::atexit([] { std::_Exit(gChainRan.load() == kChainLength ? 0 : 3); });
  const Executor cpu = CreateCPUBoundExecutor();
  cpu->ExecuteAsync(ChainStep{cpu}, 0);
  // A chain that never starts fails the child rather than hang it.
  if (!tessel_test::WaitFor([] { return gChainRan.load() != 0; })) std::_Exit(4);
  std::exit(0);
}

TEST(ExecutorDeathTest, ChainRunningAtExitRunsToItsEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitDuringALongChain(), testing::ExitedWithCode(0), "");
}

// A task ends the process while other tasks are queued behind it and the pool's other workers
// are busy or asleep.
void ExitFromInsideATask() {
  static Executor cpu = CreateCPUBoundExecutor();
  static Executor serial = CreateSubExecutor(cpu, 1);
  for (int i = 0; i < 100; ++i) cpu->ExecuteAsync([] {}, 0);
  serial->ExecuteAsync([] { std::exit(0); }, 0);
  for (int i = 0; i < 100; ++i) serial->ExecuteAsync([] {}, 0);
  // The task ends the process; should it never run, the child fails rather than hang.
  tessel_test::WaitFor([] { return false; });
  std::_Exit(4);
}

TEST(ExecutorDeathTest, TaskThatEndsTheProcessExitsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitFromInsideATask(), testing::ExitedWithCode(0), "");
}

TEST(ExecutorDeathTest, ForkedChildExitsCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A child forked from a threaded process may inherit the sanitizer's allocator locked by another
  // thread, and then hangs in the sanitizer's own exit checks; the normal build runs this test.
  GTEST_SKIP() << "fork of a threaded process under a sanitizer";
#endif
  // The child of fork inherits the pools but none of their threads.
  GTEST_FLAG_SET(death_test_style, "fast");
  const Executor cpu = CreateCPUBoundExecutor();
  ASSERT_TRUE(cpu->ExecuteAsync([] {}, 0));
  cpu->WaitForCompletion();
  EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "");
}

}  // namespace
