// The inbox that carries work from other threads onto a network thread.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "tcp/inbox.hpp"
#include "tessel_test/Wait.h"

namespace {

using pion::detail::inbox;

// Several threads post at once: everything runs on the io_context's thread, and each sender's
// work in the order it was posted.
TEST(Inbox, RunsEverySendersWorkOnTheThreadInOrder) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 20000;
  boost::asio::io_context io{1};
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  inbox& box = boost::asio::use_service<inbox>(io);

  std::vector<int> next(kSenders, 0);  // the io_context's thread only
  int out_of_order = 0;
  int elsewhere = 0;
  std::mutex mutex;
  std::condition_variable done;
  int ran = 0;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) {
        box.post([&, s, i] {
          if (std::this_thread::get_id() != runner.get_id()) ++elsewhere;
          if (next[s] != i) ++out_of_order;
          next[s] = i + 1;
          std::lock_guard<std::mutex> lock(mutex);
          if (++ran == kSenders * kPerSender) done.notify_all();
        });
      }
    });
  }
  for (auto& t : senders) t.join();
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(
        done.wait_for(lock, tessel_test::kTimeout, [&] { return ran == kSenders * kPerSender; }));
  }
  work.reset();
  runner.join();
  EXPECT_EQ(elsewhere, 0);
  EXPECT_EQ(out_of_order, 0);
}

// Work still waiting when its io_context goes is destroyed, not run and not leaked.
TEST(Inbox, WorkLeftAtShutdownIsReleasedUnrun) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  {
    boost::asio::io_context io{1};
    inbox& box = boost::asio::use_service<inbox>(io);
    box.post([held, &ran] { ran = true; });
    box.post([held, &ran] { ran = true; });
    EXPECT_EQ(held.use_count(), 3);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
}

// Work that comes while the thread drains the inbox is taken by a later drain.
TEST(Inbox, WorkPostedFromADrainRunsToo) {
  boost::asio::io_context io{1};
  inbox& box = boost::asio::use_service<inbox>(io);
  int ran = 0;
  box.post([&] {
    ++ran;
    box.post([&] { ++ran; });
  });
  io.run();
  EXPECT_EQ(ran, 2);
}

}  // namespace
