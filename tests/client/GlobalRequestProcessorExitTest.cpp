// A process that ends with requests in flight and never calls Shutdown: the process-wide
// processor is released with the library's static objects, which cancels the requests (each
// receiver once, with status -1) and closes everything without a crash or a leak.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "tessel_test/ClientTest.h"
#include "tessel_test/ScriptedServer.h"
#include "tessel/Client.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

std::atomic<int> sCalls{0};
std::atomic<int> sCancelled{0};

void CountAtExit() {
  // Runs after the processor's release: every request was delivered exactly once.
  if (sCalls.load() != 3 || sCancelled.load() != 3) std::abort();
}

TEST(ExitInFlight, RequestsStillRunningWhenTheProcessEnds) {
  SetTestClientName();
  // Registered before the processor is made, so that it runs after the processor's release.
  std::atexit(&CountAtExit);
  static ScriptedServer sServer([](const ReceivedRequest&) { return ScriptedServer::Answer{}; });
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(tessel::GET(plinth::utility::Guid::CreateUnique(),
                            [](const plinth::utility::Guid&, const boost::shared_ptr<Response>& r) {
                              ++sCalls;
                              if (r->mStatus == -1) ++sCancelled;
                            },
                            Text(sServer.Url("/")), {}, {}));
  ASSERT_TRUE(sServer.WaitForRequests(3));
}

}  // namespace
}  // namespace tessel::testing
