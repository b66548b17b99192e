// How many network threads the layer runs for the cores the process may use.
#include <gtest/gtest.h>

#include "scheduler.hpp"

namespace {

using pion::detail::scheduler;

TEST(Scheduler, ThreadCountForCores) {
  // A thread per core up to 6 cores, then a third of the cores, but never fewer than 6.
  struct Case {
    unsigned cores;
    unsigned threads;
  };
  const Case cases[] = {
      {0, 1},  // never fewer than one
      {1, 1},  {2, 2},  {4, 4},  {5, 5},  {6, 6},   {7, 6},   {8, 6},   {15, 6},
      {18, 6}, {20, 6}, {21, 7}, {24, 8}, {32, 10}, {64, 21}, {96, 32}, {128, 42},
  };
  for (const Case& c : cases) EXPECT_EQ(scheduler::thread_count_for(c.cores), c.threads) << c.cores;
}

TEST(Scheduler, RunsTheThreadCountForTheAvailableCores) {
  EXPECT_EQ(scheduler::instance().thread_count(),
            scheduler::thread_count_for(scheduler::available_cores()));
}

}  // namespace
