#include "http/ForwardingProcessor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "Operations.h"
#include "RecordingProcessor.h"

namespace tessel::testing {
namespace {

TEST(ForwardingProcessor, PassesEveryRequestOnWithItsArgumentsAndResult) {
  auto next = boost::make_shared<RecordingProcessor>();
  http::ForwardingProcessor forwarding(next);
  auto log = boost::make_shared<ResponseRecorder>();
  for (const bool accept : {true, false}) {
    next->SetAccept(accept);
    for (const Operation& operation : Operations()) {
      SCOPED_TRACE(operation.mName + (accept ? " accepted" : " refused"));
      const Arguments arguments;
      const std::size_t before = next->Calls().size();
      EXPECT_EQ(accept, operation.mCall(forwarding, arguments, log->Receiver("r")));
      const auto calls = next->Calls();
      ASSERT_EQ(before + 1, calls.size());
      ExpectArgumentsPassedOn(calls.back(), operation, arguments);
      ExpectProxy(calls.back().mConfiguration.mProxy, "host-proxy:8080", "host-user",
                  "host-password");
      EXPECT_EQ(std::this_thread::get_id(), calls.back().mThread);
    }
  }
  next->Drain();
  EXPECT_TRUE(log->Deliveries().empty());
}

TEST(ForwardingProcessor, ChainReportsItsEndAndIsNotShutDownFromTheFront) {
  auto next = boost::make_shared<RecordingProcessor>();
  auto middle = boost::make_shared<http::ForwardingProcessor>(next);
  http::ForwardingProcessor front(middle);

  EXPECT_EQ(&next->GetProcessUniqueID(), &front.GetProcessUniqueID());

  const Guid id = Guid::CreateUnique();
  front.TryToCancelRequest(id);
  ASSERT_EQ(1u, next->Cancels().size());
  EXPECT_EQ(id, next->Cancels()[0]);

  front.Shutdown();
  middle->Shutdown();
  EXPECT_EQ(0, next->Shutdowns());

  std::atomic<bool> ranOnExecutor{false};
  std::atomic<bool> ran{false};
  EXPECT_FALSE(front.IsExecutorThread());
  ASSERT_TRUE(front.ExecuteAsync(
      [&] {
        ranOnExecutor = front.IsExecutorThread();
        ran = true;
      },
      0));
  next->Drain();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(ranOnExecutor);

  next->RefusePosts();
  EXPECT_FALSE(front.ExecuteAsync([] {}, 0));
}

TEST(ForwardingProcessor, RefusesToStandInFrontOfNothing) {
  EXPECT_THROW(http::ForwardingProcessor(boost::shared_ptr<http::RequestProcessor>()),
               std::invalid_argument);
}

}  // namespace
}  // namespace tessel::testing
