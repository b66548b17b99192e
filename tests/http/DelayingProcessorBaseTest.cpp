#include "http/DelayingProcessorBase.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/weak_ptr.hpp>
#include <set>
#include <thread>

#include "Operations.h"
#include "RecordingProcessor.h"
#include "core/ScopedLock.h"

namespace tessel::testing {
namespace {

using http::DelayedRequest;
using http::DelayingProcessorBase;

// A subclass that lets the test choose which predicate says no, counts the hooks and wraps
// receivers so that the test can tell a wrapped receiver from the one stored.
class TestDelayingProcessor : public DelayingProcessorBase {
 public:
  explicit TestDelayingProcessor(const boost::shared_ptr<http::RequestProcessor>& next)
      : DelayingProcessorBase(next) {}

  using DelayingProcessorBase::CallReceiverAsync;
  using DelayingProcessorBase::ContinueDelayedRequest;

  // The name of the predicate that answers false ("Request", "Retrieval", "GET", ...).
  std::string mUndelayed;
  bool mContinueAtOnce = false;
  std::atomic<int> mDelayed{0};
  std::atomic<int> mWraps{0};
  ImmutableString mLastDelayedURL;
  const boost::shared_ptr<ResponseRecorder> mWrapped = boost::make_shared<ResponseRecorder>();

#define TESSEL_TEST_PREDICATE(Name)                                                            \
  bool ShouldDelay##Name(const Guid& id, const ResponseReceiver& receiver,                     \
                         const ImmutableString& url) override {                                \
    return mUndelayed != #Name && DelayingProcessorBase::ShouldDelay##Name(id, receiver, url); \
  }
  TESSEL_TEST_PREDICATE(Request)
  TESSEL_TEST_PREDICATE(Retrieval)
  TESSEL_TEST_PREDICATE(Modification)
  TESSEL_TEST_PREDICATE(GET)
  TESSEL_TEST_PREDICATE(HEAD)
  TESSEL_TEST_PREDICATE(PUT)
  TESSEL_TEST_PREDICATE(POST)
  TESSEL_TEST_PREDICATE(PATCH)
  TESSEL_TEST_PREDICATE(DEL)
#undef TESSEL_TEST_PREDICATE

  void OnRequestDelayed(const Guid& id, const ImmutableString& url) override {
    ++mDelayed;
    mLastDelayedURL = url;
    if (mContinueAtOnce) ContinueDelayedRequest(id);
  }

  ResponseReceiver WrapReceiver(ResponseReceiver receiver) override {
    ++mWraps;
    const ResponseReceiver note = mWrapped->Receiver("wrapped");
    return [receiver, note](const Guid& id, const boost::shared_ptr<Response>& response) {
      note(id, response);
      if (receiver) receiver(id, response);
    };
  }

  boost::optional<DelayedRequest> Held(const Guid& id) {
    plinth::threads::ScopedLock lock(mMutex, "TestDelayingProcessor::Held");
    const auto it = mDelayedRequests.find(id);
    if (it == mDelayedRequests.end()) return boost::none;
    return it->second;
  }
  std::size_t HeldCount() {
    plinth::threads::ScopedLock lock(mMutex, "TestDelayingProcessor::HeldCount");
    return mDelayedRequests.size();
  }
};

class DelayingProcessorTest : public ::testing::Test {
 protected:
  boost::shared_ptr<RecordingProcessor> mNext = boost::make_shared<RecordingProcessor>();
  boost::shared_ptr<TestDelayingProcessor> mProcessor =
      boost::make_shared<TestDelayingProcessor>(mNext);
  boost::shared_ptr<ResponseRecorder> mLog = boost::make_shared<ResponseRecorder>();
  const Operation& mGET = Operations()[0];
};

TEST_F(DelayingProcessorTest, HoldsEveryOperationAndContinuesItAsSubmitted) {
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.mName);
    const std::size_t before = mNext->Calls().size();
    const int wrapsBefore = mProcessor->mWraps;
    const Arguments arguments;
    ASSERT_TRUE(operation.mCall(*mProcessor, arguments, mLog->Receiver(operation.mName)));
    EXPECT_EQ(before, mNext->Calls().size()) << "held, not passed on";
    EXPECT_EQ(arguments.mURL, mProcessor->mLastDelayedURL);

    const auto held = mProcessor->Held(arguments.mRequestId);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->mContinuation);
    EXPECT_TRUE(held->mReceiver);
    EXPECT_EQ(*operation.mMethod, held->mMethod);
    EXPECT_EQ(arguments.mURL, held->mURL);
    EXPECT_EQ(operation.mHasPayload ? arguments.mPayload : nullptr, held->mPayload);
    EXPECT_EQ(operation.mHasForm ? arguments.mForm.size() : 0u, held->mForm.size());
    EXPECT_TRUE(arguments.mHeaders == held->mHeaders);
    EXPECT_EQ(arguments.mConfiguration.mCredentials, held->mConfiguration.mCredentials);

    mProcessor->ContinueDelayedRequest(arguments.mRequestId);
    const auto calls = mNext->Calls();
    ASSERT_EQ(before + 1, calls.size());
    ExpectArgumentsPassedOn(calls.back(), operation, arguments);
    ExpectProxy(calls.back().mConfiguration.mProxy, "host-proxy:8080", "host-user",
                "host-password");
    EXPECT_EQ(std::this_thread::get_id(), calls.back().mThread);
    EXPECT_EQ(wrapsBefore + 1, mProcessor->mWraps);
    EXPECT_FALSE(mProcessor->Held(arguments.mRequestId));

    // The next processor got the wrapped receiver.
    const std::size_t wrappedBefore = mProcessor->mWrapped->Deliveries().size();
    calls.back().mReceiver(arguments.mRequestId, boost::shared_ptr<Response>());
    EXPECT_EQ(wrappedBefore + 1, mProcessor->mWrapped->Deliveries().size());

    mProcessor->ContinueDelayedRequest(arguments.mRequestId);
    EXPECT_EQ(before + 1, mNext->Calls().size()) << "a second continue finds nothing";
  }
  EXPECT_EQ(8, mProcessor->mDelayed);
  mNext->Drain();
  EXPECT_EQ(Operations().size(), mLog->Deliveries().size()) << "only the manual calls above";
}

// Every default predicate asks the more general one through a virtual call.
TEST_F(DelayingProcessorTest, PredicatesChooseWhatIsHeldAndTheRestGoesStraightOn) {
  const struct {
    const char* mUndelayed;
    std::set<std::string> mForwarded;
  } cases[] = {
      {"", {}},
      {"Request", {"GET", "HEAD", "PUT", "PUTForm", "POST", "POSTForm", "PATCH", "DEL"}},
      {"Retrieval", {"GET", "HEAD"}},
      {"Modification", {"PUT", "PUTForm", "POST", "POSTForm", "PATCH", "DEL"}},
      {"GET", {"GET"}},
      {"HEAD", {"HEAD"}},
      {"PUT", {"PUT", "PUTForm"}},
      {"POST", {"POST", "POSTForm"}},
      {"PATCH", {"PATCH"}},
      {"DEL", {"DEL"}},
  };
  mNext->SetAccept(false);  // a forwarded request returns the next processor's answer
  for (const auto& c : cases) {
    mProcessor->mUndelayed = c.mUndelayed;
    for (const Operation& operation : Operations()) {
      SCOPED_TRACE(std::string(c.mUndelayed) + " / " + operation.mName);
      const bool forwarded = c.mForwarded.count(operation.mName) != 0;
      const std::size_t calls = mNext->Calls().size();
      const int delayed = mProcessor->mDelayed;
      const Arguments arguments;
      EXPECT_EQ(!forwarded, operation.mCall(*mProcessor, arguments, mLog->Receiver("r")));
      EXPECT_EQ(calls + (forwarded ? 1 : 0), mNext->Calls().size());
      EXPECT_EQ(delayed + (forwarded ? 0 : 1), mProcessor->mDelayed);
      EXPECT_EQ(!forwarded, static_cast<bool>(mProcessor->Held(arguments.mRequestId)));
      if (forwarded) ExpectArgumentsPassedOn(mNext->Calls().back(), operation, arguments);
    }
  }
  EXPECT_EQ(0, mProcessor->mWraps);
}

TEST_F(DelayingProcessorTest, RefusedContinuationGivesOneWrappedStatusMinusOneOnTheExecutor) {
  mNext->SetAccept(false);
  for (const Operation& operation : {Operations()[0], Operations()[3]}) {
    SCOPED_TRACE(operation.mName);
    auto log = boost::make_shared<ResponseRecorder>();
    const std::size_t wrappedBefore = mProcessor->mWrapped->Deliveries().size();
    const int wrapsBefore = mProcessor->mWraps;
    const Arguments arguments;
    ASSERT_TRUE(operation.mCall(*mProcessor, arguments, log->Receiver("stored")));
    mProcessor->ContinueDelayedRequest(arguments.mRequestId);
    EXPECT_EQ(operation.mName, mNext->Calls().back().mOperation);
    EXPECT_EQ(wrapsBefore + 2, mProcessor->mWraps);

    const auto deliveries = log->WaitForDeliveries(1);
    mNext->Drain();
    ASSERT_EQ(1u, log->Deliveries().size());
    EXPECT_EQ(arguments.mRequestId, deliveries[0].mRequestId);
    EXPECT_EQ(mNext->ExecutorThread(), deliveries[0].mThread);
    ExpectCancelledResponse(deliveries[0].mResponse);
    EXPECT_EQ(wrappedBefore + 1, mProcessor->mWrapped->Deliveries().size())
        << "the status -1 receiver is wrapped";
  }
}

TEST_F(DelayingProcessorTest, RequestWithoutReceiverIsHeldAndContinuedButGetsNothing) {
  mNext->SetAccept(false);
  const Arguments arguments;
  ASSERT_TRUE(mGET.mCall(*mProcessor, arguments, ResponseReceiver()));
  const auto held = mProcessor->Held(arguments.mRequestId);
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->mReceiver);
  mProcessor->ContinueDelayedRequest(arguments.mRequestId);
  EXPECT_EQ(1u, mNext->Calls().size());
  EXPECT_EQ(1, mProcessor->mWraps);
  mNext->Drain();
  EXPECT_TRUE(mProcessor->mWrapped->Deliveries().empty());
}

TEST_F(DelayingProcessorTest, CancelAnswersAHeldRequestUnwrappedAndGoesNoFurther) {
  const Arguments arguments;
  ASSERT_TRUE(mGET.mCall(*mProcessor, arguments, mLog->Receiver("stored")));
  mProcessor->TryToCancelRequest(arguments.mRequestId);
  const auto deliveries = mLog->WaitForDeliveries(1);
  ASSERT_EQ(1u, deliveries.size());
  ExpectCancelledResponse(deliveries[0].mResponse);
  EXPECT_EQ(mNext->ExecutorThread(), deliveries[0].mThread);
  EXPECT_TRUE(mNext->Cancels().empty());
  EXPECT_EQ(0, mProcessor->mWraps);

  mProcessor->ContinueDelayedRequest(arguments.mRequestId);
  mNext->Drain();
  EXPECT_TRUE(mNext->Calls().empty());
  EXPECT_EQ(1u, mLog->Deliveries().size());
  EXPECT_TRUE(mProcessor->mWrapped->Deliveries().empty());
}

TEST_F(DelayingProcessorTest, CancelOfWhatIsNotHeldWithAReceiverGoesToTheNextProcessor) {
  const Guid unknown = Guid::CreateUnique();
  mProcessor->TryToCancelRequest(unknown);

  const Arguments withoutReceiver;
  ASSERT_TRUE(mGET.mCall(*mProcessor, withoutReceiver, ResponseReceiver()));
  mProcessor->TryToCancelRequest(withoutReceiver.mRequestId);
  EXPECT_FALSE(mProcessor->Held(withoutReceiver.mRequestId)) << "erased all the same";
  mProcessor->ContinueDelayedRequest(withoutReceiver.mRequestId);

  EXPECT_EQ((std::vector<Guid>{unknown, withoutReceiver.mRequestId}), mNext->Cancels());
  EXPECT_TRUE(mNext->Calls().empty());
}

TEST_F(DelayingProcessorTest, LaterRequestWithTheSameIdentifierTakesThePlace) {
  const Arguments first;
  Arguments second;
  second.mRequestId = first.mRequestId;
  second.mURL = ImmutableString::CreateStatic("http://example.test/second");
  auto firstLog = boost::make_shared<ResponseRecorder>();
  ASSERT_TRUE(mGET.mCall(*mProcessor, first, firstLog->Receiver("first")));
  ASSERT_TRUE(Operations()[4].mCall(*mProcessor, second, mLog->Receiver("second")));
  EXPECT_EQ(2, mProcessor->mDelayed);
  EXPECT_EQ(1u, mProcessor->HeldCount());

  mNext->SetAccept(false);
  mProcessor->ContinueDelayedRequest(first.mRequestId);
  mProcessor->ContinueDelayedRequest(first.mRequestId);
  const auto calls = mNext->Calls();
  ASSERT_EQ(1u, calls.size());
  ExpectArgumentsPassedOn(calls[0], Operations()[4], second);
  mLog->WaitForDeliveries(1);
  mNext->Drain();
  EXPECT_EQ(1u, mLog->Deliveries().size());
  EXPECT_TRUE(firstLog->Deliveries().empty()) << "the replaced receiver is never called";
}

TEST_F(DelayingProcessorTest, ContinuingInsideOnRequestDelayedPassesTheRequestOnBeforeReturning) {
  mProcessor->mContinueAtOnce = true;
  const Arguments arguments;
  ASSERT_TRUE(mGET.mCall(*mProcessor, arguments, mLog->Receiver("r")));
  ASSERT_EQ(1u, mNext->Calls().size());
  EXPECT_EQ(std::this_thread::get_id(), mNext->Calls()[0].mThread);
  EXPECT_EQ(0u, mProcessor->HeldCount());
}

TEST_F(DelayingProcessorTest, ShutdownChangesNothing) {
  const Arguments arguments;
  ASSERT_TRUE(mGET.mCall(*mProcessor, arguments, mLog->Receiver("r")));
  mProcessor->Shutdown();
  EXPECT_EQ(0, mNext->Shutdowns());
  EXPECT_EQ(1u, mProcessor->HeldCount());
  mProcessor->ContinueDelayedRequest(arguments.mRequestId);
  EXPECT_EQ(1u, mNext->Calls().size());
}

TEST_F(DelayingProcessorTest, DestroyingWithRequestsHeldCallsNoReceiverAndReleasesTheNext) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Operations()[i].mCall(*mProcessor, Arguments(), mLog->Receiver("r")));
  }
  ASSERT_EQ(3u, mProcessor->HeldCount());
  boost::weak_ptr<TestDelayingProcessor> watch = mProcessor;
  mProcessor.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(1, mNext.use_count()) << "held records keep the next processor, and only they";
  mNext->Drain();
  EXPECT_TRUE(mLog->Deliveries().empty());
  EXPECT_TRUE(mNext->Calls().empty());
}

// The end of the chain stops taking jobs after the requests were held (it is shut down meanwhile).
TEST_F(DelayingProcessorTest, RefusedPostDropsTheDelivery) {
  mNext->SetAccept(false);
  const Arguments cancelled;
  const Arguments refused;
  ASSERT_TRUE(mGET.mCall(*mProcessor, cancelled, mLog->Receiver("r")));
  ASSERT_TRUE(mGET.mCall(*mProcessor, refused, mLog->Receiver("r")));
  mNext->Drain();
  mNext->RefusePosts();
  mProcessor->TryToCancelRequest(cancelled.mRequestId);
  mProcessor->ContinueDelayedRequest(refused.mRequestId);
  EXPECT_FALSE(mProcessor->CallReceiverAsync(mLog->Receiver("r"), refused.mRequestId,
                                             boost::shared_ptr<Response>()));
  mNext->Drain();
  EXPECT_TRUE(mLog->Deliveries().empty());
  EXPECT_EQ(0u, mProcessor->HeldCount());
}

// Once the end of the chain refuses jobs, no answer could reach a held request's receiver: every
// operation that would hold its request refuses it instead, holding nothing and passing nothing on.
TEST_F(DelayingProcessorTest, NothingIsHeldOnceTheEndOfTheChainRefusesJobs) {
  mNext->RefusePosts();
  for (const Operation& operation : Operations()) {
    EXPECT_FALSE(operation.mCall(*mProcessor, Arguments(), mLog->Receiver("r"))) << operation.mName;
  }
  EXPECT_EQ(0u, mProcessor->HeldCount());
  EXPECT_TRUE(mNext->Calls().empty());
  EXPECT_TRUE(mLog->Deliveries().empty());
}

// A cancel that arrives after the request left the table but before the next processor knows it
// must still reach the next processor, after the request.
TEST_F(DelayingProcessorTest, CancelDuringHandOverReachesTheNextProcessorAfterTheRequest) {
  const Arguments arguments;
  mNext->mOnRequest = [this](const Guid& id) { mProcessor->TryToCancelRequest(id); };
  ASSERT_TRUE(mGET.mCall(*mProcessor, arguments, mLog->Receiver("r")));
  mProcessor->ContinueDelayedRequest(arguments.mRequestId);
  const auto events = mNext->Events();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ("GET", events[0].first);
  EXPECT_EQ("cancel", events[1].first);
  EXPECT_EQ(arguments.mRequestId, events[1].second);
  mNext->Drain();
  EXPECT_TRUE(mLog->Deliveries().empty()) << "the next processor answers the cancel";

  // When the next processor refuses instead, the refusal is the one answer.
  mNext->SetAccept(false);
  const Arguments refused;
  ASSERT_TRUE(mGET.mCall(*mProcessor, refused, mLog->Receiver("r")));
  mProcessor->ContinueDelayedRequest(refused.mRequestId);
  mLog->WaitForDeliveries(1);
  mNext->Drain();
  EXPECT_EQ(1u, mLog->Deliveries().size());
  EXPECT_EQ(3u, mNext->Events().size()) << "no cancel for a refused request";
}

// Run under ThreadSanitizer as well: continue and cancel race for the record.
TEST_F(DelayingProcessorTest, ContinueRacingCancelEndsTheRequestExactlyOnce) {
  constexpr int kRounds = 200;
  std::vector<Guid> ids;
  for (int round = 0; round < kRounds; ++round) {
    const Arguments arguments;
    ids.push_back(arguments.mRequestId);
    ASSERT_TRUE(mGET.mCall(*mProcessor, arguments, mLog->Receiver("r")));
    std::atomic<int> ready{0};
    auto start = [&ready] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
    };
    std::thread continuing([&] {
      start();
      mProcessor->ContinueDelayedRequest(arguments.mRequestId);
    });
    std::thread cancelling([&] {
      start();
      mProcessor->TryToCancelRequest(arguments.mRequestId);
    });
    continuing.join();
    cancelling.join();
  }
  mNext->Drain();
  ExpectEachEndedOnce(ids, *mLog, *mNext);
  EXPECT_EQ(0u, mProcessor->HeldCount());
}

}  // namespace
}  // namespace tessel::testing
