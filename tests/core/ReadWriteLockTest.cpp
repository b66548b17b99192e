// The reader/writer lock: counting, exclusion, wake-ups and writer preference.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/thread/locks.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tessel_test/Wait.h"
#include "tessel/ReadWriteLock.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessel_test::WaitFor;
constexpr std::uint64_t kOneWriter = std::uint64_t(1) << 32;

std::uint32_t Readers(const tessel::ReadWriteLock& lock) {
  return static_cast<std::uint32_t>(lock.GetState());
}
std::uint32_t Writers(const tessel::ReadWriteLock& lock) {
  return static_cast<std::uint32_t>(lock.GetState() >> 32);
}

// Gives a thread that should stay blocked a fair chance to get in wrongly. The outcome is checked
// by the thread itself, so a slow machine can only make the check weaker, never flaky.
void GiveBlockedThreadAChance() {
  const auto until = Clock::now() + std::chrono::milliseconds(20);
  while (Clock::now() < until) std::this_thread::yield();
}

TEST(ReadWriteLock, SharedHoldersAreCounted) {
  tessel::ReadWriteLock lock;
  lock.lock_shared();
  EXPECT_TRUE(lock.try_lock_shared());
  {
    boost::shared_lock<tessel::ReadWriteLock> third(lock);
    EXPECT_EQ(lock.GetState(), 3u);
  }
  EXPECT_EQ(lock.GetState(), 2u);
  lock.unlock_shared();
  lock.unlock_shared();
  EXPECT_EQ(lock.GetState(), 0u);
  {
    boost::unique_lock<tessel::ReadWriteLock> writer(lock);
    EXPECT_EQ(lock.GetState(), kOneWriter);
  }
  EXPECT_EQ(lock.GetState(), 0u);
}

TEST(ReadWriteLock, ReadersWaitForTheWriter) {
  tessel::ReadWriteLock lock;
  lock.lock();
  EXPECT_FALSE(lock.try_lock_shared());
  EXPECT_EQ(Readers(lock), 0u);

  std::atomic<bool> writerDone{false};
  std::atomic<bool> readerStarted{false};
  std::atomic<bool> enteredEarly{false};
  std::thread reader([&] {
    readerStarted = true;
    lock.lock_shared();
    if (!writerDone) enteredEarly = true;
    lock.unlock_shared();
  });
  ASSERT_TRUE(WaitFor([&] { return readerStarted.load(); }));
  GiveBlockedThreadAChance();
  writerDone = true;
  lock.unlock();
  reader.join();
  EXPECT_FALSE(enteredEarly);
  EXPECT_EQ(lock.GetState(), 0u);
}

TEST(ReadWriteLock, WriterWaitsForBothReadersAndTheLastUnlockWakesIt) {
  tessel::ReadWriteLock lock;
  lock.lock_shared();
  lock.lock_shared();

  std::atomic<bool> secondUnlocked{false};
  std::atomic<bool> enteredEarly{false};
  std::atomic<std::uint32_t> readersAtEntry{99};
  std::thread writer([&] {
    lock.lock();
    if (!secondUnlocked) enteredEarly = true;
    readersAtEntry = Readers(lock);
    lock.unlock();
  });
  ASSERT_TRUE(WaitFor([&] { return Writers(lock) == 1; }));
  // Announced: no new reader gets in through the fast path, even with readers inside.
  EXPECT_FALSE(lock.try_lock_shared());
  EXPECT_EQ(Readers(lock), 2u);

  lock.unlock_shared();
  GiveBlockedThreadAChance();
  secondUnlocked = true;
  lock.unlock_shared();
  writer.join();
  EXPECT_FALSE(enteredEarly);
  EXPECT_EQ(readersAtEntry.load(), 0u);
  EXPECT_EQ(lock.GetState(), 0u);
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

TEST(ReadWriteLock, UnlockLeavesTheOtherAnnouncedWriters) {
  tessel::ReadWriteLock lock;
  lock.lock();
  std::thread second([&] {
    lock.lock();
    lock.unlock();
  });
  ASSERT_TRUE(WaitFor([&] { return Writers(lock) == 2; }));
  lock.unlock();
  second.join();
  EXPECT_EQ(lock.GetState(), 0u);
}

// How the readers of a stress run enter: blocking, or trying and going round again when refused.
struct ReaderEntry {
  const char* name;
  bool (*enter)(tessel::ReadWriteLock&);
};
const ReaderEntry kReaderEntries[] = {
    {"Blocking",
     [](tessel::ReadWriteLock& lock) {
       lock.lock_shared();
       return true;
     }},
    {"Trying", [](tessel::ReadWriteLock& lock) { return lock.try_lock_shared(); }},
};

class ReadWriteLockStress : public testing::TestWithParam<ReaderEntry> {};

// Readers that never pause would starve a writer without writer preference; with it, writers
// finish while the readers keep coming. A reader that meets a writer counts itself in and out
// again, and the writer may be waiting on exactly that count: it must still be woken. Exclusion
// is checked on both sides.
TEST_P(ReadWriteLockStress, WritersProgressAgainstAStreamOfReaders) {
  const auto enter = GetParam().enter;
  tessel::ReadWriteLock lock;
  std::atomic<bool> stop{false};
  std::atomic<int> readersInside{0};
  std::atomic<bool> writerInside{false};
  std::atomic<bool> violated{false};
  std::atomic<long> readsDone{0};
  long guarded = 0;  // written by writers only, read by readers

  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i)
    readers.emplace_back([&] {
      long seen = 0;
      while (!stop) {
        if (!enter(lock)) continue;
        ++readersInside;
        if (writerInside) violated = true;
        if (guarded < seen) violated = true;
        seen = guarded;
        --readersInside;
        lock.unlock_shared();
        ++readsDone;
      }
    });
  // The writers start into a running stream of readers.
  ASSERT_TRUE(WaitFor([&] { return readsDone > 1000; }));
  constexpr int kWritesPerWriter = 1000;
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i)
    writers.emplace_back([&] {
      for (int n = 0; n < kWritesPerWriter; ++n) {
        boost::unique_lock<tessel::ReadWriteLock> guard(lock);
        if (writerInside.exchange(true) || readersInside != 0) violated = true;
        ++guarded;
        writerInside = false;
      }
    });
  for (auto& w : writers) w.join();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_FALSE(violated);
  EXPECT_EQ(guarded, 2 * kWritesPerWriter);
  EXPECT_EQ(lock.GetState(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReadWriteLockStress, testing::ValuesIn(kReaderEntries),
                         [](const testing::TestParamInfo<ReaderEntry>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
