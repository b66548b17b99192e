// The executors beside Boost.Asio's own: the CPU-bound executor against a boost::asio::thread_pool
// of as many threads (tasks given with post), and a serial sub-executor against a strand on that
// pool. Each figure runs several times, the two sides interleaved, and the medians are compared:
//   - posts per second from 1 and from 8 threads, until every task has run (trivial tasks);
//   - ping-pong: a task posts the next one, N round trips, time per round trip;
//   - the same posts to a serial sub-executor and to a strand;
//   - the embedded server's road: 8 threads post to a sub-executor of 8 (and of no limit), and
//     each task posts its answer to the same executor, against the same on the Asio pool.
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <plinth/threads/AsyncExecutor.h>

using plinth::threads::AsyncThreadedExecutor;
using Executor = boost::shared_ptr<AsyncThreadedExecutor>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTasks = 400000;
constexpr int kRoundTrips = 100000;
constexpr int kRuns = 5;

// Counts tasks down; the last one opens the latch.
class Countdown {
 public:
  explicit Countdown(int n) : mLeft(n) {}
  void Done() {
    if (mLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::lock_guard<std::mutex> lock(mMutex);
    mZero = true;
    mChanged.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this] { return mZero; });
  }

 private:
  std::atomic<int> mLeft;
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mZero = false;
};

// Posts kTasks trivial tasks from `producers` threads started together; returns tasks per second,
// measured until the last task has run.
double PostsPerSecond(const std::function<void(Countdown&, int)>& produce, int producers) {
  Countdown done(kTasks);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      produce(done, kTasks / producers + (p < kTasks % producers ? 1 : 0));
    });
  const Clock::time_point start = Clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& t : threads) t.join();
  done.Wait();
  return kTasks / std::chrono::duration<double>(Clock::now() - start).count();
}

double PlinthPosts(const Executor& executor, int producers) {
  return PostsPerSecond(
      [&executor](Countdown& done, int n) {
        for (int i = 0; i < n; ++i) executor->ExecuteAsync([&done] { done.Done(); }, 0);
      },
      producers);
}

template <typename AsioExecutor>
double AsioPosts(const AsioExecutor& executor, int producers) {
  return PostsPerSecond(
      [&executor](Countdown& done, int n) {
        for (int i = 0; i < n; ++i) boost::asio::post(executor, [&done] { done.Done(); });
      },
      producers);
}

// The embedded server's road: posters hand tasks to an executor, and each task posts one more
// (its answer) to the same executor from inside.
double PlinthRoad(const Executor& executor, int producers) {
  return PostsPerSecond(
      [&executor](Countdown& done, int n) {
        for (int i = 0; i < n; ++i)
          executor->ExecuteAsync(
              [&executor, &done] { executor->ExecuteAsync([&done] { done.Done(); }, 0); }, 0);
      },
      producers);
}

template <typename AsioExecutor>
double AsioRoad(const AsioExecutor& executor, int producers) {
  return PostsPerSecond(
      [&executor](Countdown& done, int n) {
        for (int i = 0; i < n; ++i)
          boost::asio::post(executor, [&executor, &done] {
            boost::asio::post(executor, [&done] { done.Done(); });
          });
      },
      producers);
}

// A ball passed between tasks: each task posts the next one. Returns round trips per second.
struct Ball {
  std::atomic<int> left{2 * kRoundTrips};
  Countdown done{1};
};

void PlinthHit(const Executor& executor, Ball& ball) {
  if (ball.left.fetch_sub(1, std::memory_order_relaxed) == 1) return ball.done.Done();
  executor->ExecuteAsync([&executor, &ball] { PlinthHit(executor, ball); }, 0);
}

void AsioHit(const boost::asio::thread_pool::executor_type& executor, Ball& ball) {
  if (ball.left.fetch_sub(1, std::memory_order_relaxed) == 1) return ball.done.Done();
  boost::asio::post(executor, [&executor, &ball] { AsioHit(executor, ball); });
}

template <typename Start>
double RoundTripsPerSecond(const Start& start) {
  Ball ball;
  const Clock::time_point begin = Clock::now();
  start(ball);
  ball.done.Wait();
  return kRoundTrips / std::chrono::duration<double>(Clock::now() - begin).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs both sides kRuns times, interleaved, and prints their medians and the ratio.
void Compare(const char* figure, const char* unit, double scale,
             const std::function<double()>& plinthSide, const std::function<double()>& asioSide) {
  plinthSide();  // warm-up: threads started, caches filled
  asioSide();
  std::vector<double> ours, theirs;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(plinthSide());
    theirs.push_back(asioSide());
  }
  const double a = Median(ours), b = Median(theirs);
  std::printf("%-44s plinth %10.0f  asio %10.0f %-12s ratio %.2f (goal >= 1.00)\n", figure,
              a * scale, b * scale, unit, a / b);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const Executor cpu = plinth::threads::CreateCPUBoundExecutor();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  boost::asio::thread_pool pool(cores);
  const auto asio = pool.get_executor();
  std::printf("executors: %d trivial tasks per run, median of %d runs, %u threads per pool\n",
              kTasks, kRuns, cores);

  for (int producers : {1, 8}) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "CPU-bound executor, posts from %d thread%s", producers,
                  producers == 1 ? "" : "s");
    Compare(
        figure, "tasks/s", 1, [&] { return PlinthPosts(cpu, producers); },
        [&] { return AsioPosts(asio, producers); });
  }
  Compare(
      "CPU-bound executor, ping-pong", "trips/s", 1,
      [&] { return RoundTripsPerSecond([&](Ball& ball) { PlinthHit(cpu, ball); }); },
      [&] { return RoundTripsPerSecond([&](Ball& ball) { AsioHit(asio, ball); }); });
  for (int producers : {1, 8}) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "serial sub-executor vs strand, %d thread%s", producers,
                  producers == 1 ? "" : "s");
    Compare(
        figure, "tasks/s", 1,
        [&] { return PlinthPosts(plinth::threads::CreateSubExecutor(cpu, 1), producers); },
        [&] { return AsioPosts(boost::asio::make_strand(asio), producers); });
  }
  for (int limit : {8, -1}) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "sub-executor (%d) vs pool, 8 threads, task+answer",
                  limit);
    Compare(
        figure, "pairs/s", 1,
        [&] { return PlinthRoad(plinth::threads::CreateSubExecutor(cpu, limit), 8); },
        [&] { return AsioRoad(asio, 8); });
  }
  pool.join();
  return 0;
}
