// Host threads that are still calling the client while the process ends: the process-wide
// processor is released under them, and each call either reaches it or finds no processor, never
// a processor that is being destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tessel_test/ClientTest.h"
#include "tessel_test/Wait.h"
#include "tessel/Client.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

TEST(ExitWithCallers, ThreadsStillCallingWhenTheProcessEnds) {
  SetTestClientName();
  const plinth::utility::Guid process = tessel::GetProcessUniqueID();
  ASSERT_FALSE(process.IsNull());
  constexpr int kThreads = 4;
  static std::atomic<int> sRunning{0};
  for (int i = 0; i < kThreads; ++i)
    std::thread([] {
      ++sRunning;
      const plinth::utility::Guid id = plinth::utility::Guid::CreateUnique();
      for (;;) {
        tessel::TryToCancelRequest(id);
        (void)tessel::GetProcessUniqueID().IsNull();
      }
    }).detach();
  ASSERT_TRUE(WaitFor([] { return sRunning.load() == kThreads; }));
  // The test ends, and with it the process, while the threads go on calling.
}

}  // namespace
}  // namespace tessel::testing
