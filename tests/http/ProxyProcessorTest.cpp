/*
 * Checks the proxy processor with a fake settings service on one side and a recording processor on
 * the other. A request enters the processor under test, which asks the service through the broker,
 * puts the answer into the configuration and passes the request on; the recorder shows what
 * arrived, and a response recorder shows what the caller was told. The fixture holds both ends,
 * while a test that wants a service creates one itself, since having none registered is a case of
 * its own. Broker, executor and test run on different threads, so tests wait for a count or settle
 * both sides before they assert that nothing more happened.
 */
#include "tessel/http/ProxyProcessor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/weak_ptr.hpp>
#include <thread>

#include "Operations.h"
#include "RecordingProcessor.h"
#include "http/ProxySettings.h"
#include "orrerybridge/orrerybridge.h"
#include "tessel_test/Text.h"

namespace tessel::testing {
namespace {

using orrerybridge::Broker;
using orrerybridge::Responder;
using orrerybridge::ServiceRequest;
using plinth::UTF8String;
using plinth::serialization::VariantObject;
using tessel_test::TextValue;

// The host product's proxy-settings service, for the length of one test. It keeps every query and
// its responder; `answer` may answer at once or leave that to the test.
class ProxyService {
 public:
  using Answer = std::function<void(const ServiceRequest&, const Responder&)>;

  // The handler captures the shared state instead of this object, so a call still running during
  // destruction has valid data. The answer is stored before registration because a query may
  // arrive as soon as the name is known.
  explicit ProxyService(Answer answer) : mState(boost::make_shared<State>()) {
    mState->mAnswer = std::move(answer);
    const boost::shared_ptr<State> state = mState;
    EXPECT_TRUE(Broker::Instance().RegisterService(
        http::kQueryProxySettingsRequest,
        [state](const ServiceRequest& query, const Responder& responder) {
          {
            std::lock_guard<std::mutex> lock(state->mMutex);
            state->mQueries.push_back(query);
            state->mResponders.push_back(responder);
            state->mThread = std::this_thread::get_id();
            state->mChanged.notify_all();
          }
          // Called after the lock is released, so an answer may use the service's own accessors
          // without deadlock. With an empty function nothing answers here, and the stored
          // responder keeps the query open.
          if (state->mAnswer) state->mAnswer(query, responder);
        }));
  }

  // Responders still unanswered answer with an error as they go; that is delivered before the
  // service is gone, not during the teardown of the test.
  ~ProxyService() {
    // Unregistering comes first so that no new query adds a responder behind the swap. The
    // responders are then destroyed outside the lock, because their going away sends answers, and
    // the wait lets those arrive.
    Broker::Instance().UnregisterService(http::kQueryProxySettingsRequest);
    std::vector<Responder> responders;
    {
      std::lock_guard<std::mutex> lock(mState->mMutex);
      responders.swap(mState->mResponders);
    }
    responders.clear();
    Broker::Instance().WaitUntilIdle();
  }

  // Returns a copy of what has arrived once there are at least n queries or the timeout has
  // passed. The result can therefore be shorter or longer than n, and callers compare its size.
  std::vector<ServiceRequest> WaitForQueries(std::size_t n) {
    std::unique_lock<std::mutex> lock(mState->mMutex);
    mState->mChanged.wait_for(lock, kTimeout, [&] { return mState->mQueries.size() >= n; });
    return mState->mQueries;
  }
  // Queries and responders are appended under one lock, so index i means the same query in both
  // lists. The access throws when that query has not arrived, hence a call to WaitForQueries
  // before it.
  Responder ResponderOf(std::size_t i) {
    std::lock_guard<std::mutex> lock(mState->mMutex);
    return mState->mResponders.at(i);
  }
  // The thread of the latest query; a default identifier, equal to no running thread, before the
  // first one.
  std::thread::id ServiceThread() {
    std::lock_guard<std::mutex> lock(mState->mMutex);
    return mState->mThread;
  }

 private:
  struct State {
    Answer mAnswer;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<ServiceRequest> mQueries;
    std::vector<Responder> mResponders;
    std::thread::id mThread;
  };
  boost::shared_ptr<State> mState;
};

// A reply with the four keys the processor reads. Host and port are separate texts here and come
// out joined, as in proxy.test:3128.
VariantObject FullReply() {
  return {{"proxyHost", TextValue("proxy.test")},
          {"proxyPort", TextValue("3128")},
          {"proxyUser", TextValue("proxy-user")},
          {"proxyPassword", TextValue("proxy-password")}};
}

class ProxyProcessorTest : public ::testing::Test {
 protected:
  // Waits until the broker and the next processor's executor have run everything so far.
  void Settle() {
    // The order matters: a reply delivered by the broker can pass a request on or post work to the
    // executor. Draining the executor first would miss work that the broker causes afterwards.
    Broker::Instance().WaitUntilIdle();
    mNext->Drain();
  }

  // Members are initialised in the order of declaration, so the recorder has to stand before the
  // processor that is created around it.
  boost::shared_ptr<RecordingProcessor> mNext = boost::make_shared<RecordingProcessor>();
  boost::shared_ptr<http::RequestProcessor> mProcessor = http::CreateProxyProcessor(mNext);
  boost::shared_ptr<ResponseRecorder> mLog = boost::make_shared<ResponseRecorder>();
  const Operation& mGET = Operations()[0];
};

// The service and the recorder both accumulate over the loop, so their sizes must equal the number
// of operations so far. An operation that asked twice would leave the count too high for a later
// check, for example three queries where two are expected.
TEST_F(ProxyProcessorTest, EveryRequestAsksOnceWithItsURLAndGoesOnWithTheAnswer) {
  ProxyService service([](const ServiceRequest&, const Responder& r) { r.Reply(FullReply()); });
  std::size_t n = 0;
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.mName);
    const Arguments arguments;
    ASSERT_TRUE(operation.mCall(*mProcessor, arguments, mLog->Receiver("r")));
    ++n;
    const auto queries = service.WaitForQueries(n);
    ASSERT_EQ(n, queries.size());
    const ServiceRequest& query = queries.back();
    EXPECT_EQ(arguments.mRequestId, query.mRequestId);
    EXPECT_EQ(http::kQueryProxySettingsResponse, query.mResponseName);
    ASSERT_EQ(1u, query.mPayload.size()) << "the query carries the URL alone";
    ASSERT_TRUE(query.mPayload.count("url"));
    EXPECT_EQ(arguments.mURL.ToString(), boost::any_cast<UTF8String>(*query.mPayload.at("url")));

    const auto calls = mNext->WaitForCalls(n);
    ASSERT_EQ(n, calls.size());
    ExpectArgumentsPassedOn(calls.back(), operation, arguments);
    ExpectProxy(calls.back().mConfiguration.mProxy, "proxy.test:3128", "proxy-user",
                "proxy-password");
    EXPECT_EQ(service.ServiceThread(), calls.back().mThread)
        << "the request goes on on the thread that delivers the reply";
  }
  Settle();
  // The recorder never answers a request, so a delivery here could only come from the proxy
  // processor itself.
  EXPECT_TRUE(mLog->Deliveries().empty());
}

// A usable reply replaces the proxy part as a whole, so a missing key clears the host's value: a
// reply without known keys ends with server, user and password empty. A failed query or a value
// that is not text leaves host-proxy:8080 and its credentials in place. A port without a host
// gives an empty server, not ":3128". A null property counts as missing, whereas an any holding
// nothing spoils the reply.
TEST_F(ProxyProcessorTest, AnswerReplacesTheProxyPartOrLeavesTheHostsOwn) {
  const struct {
    const char* mName;
    VariantObject mReply;
    const char* mError;  // non-null: the service fails with this text
    const char* mServer;
    const char* mUser;
    const char* mPassword;
  } cases[] = {
      {"host and port",
       {{"proxyHost", TextValue("proxy.test")}, {"proxyPort", TextValue("3128")}},
       nullptr,
       "proxy.test:3128",
       "",
       ""},
      {"host alone", {{"proxyHost", TextValue("proxy.test")}}, nullptr, "proxy.test", "", ""},
      {"port alone", {{"proxyPort", TextValue("3128")}}, nullptr, "", "", ""},
      {"credentials", FullReply(), nullptr, "proxy.test:3128", "proxy-user", "proxy-password"},
      {"credentials without host",
       {{"proxyUser", TextValue("proxy-user")}, {"proxyPassword", TextValue("proxy-password")}},
       nullptr,
       "",
       "proxy-user",
       "proxy-password"},
      {"none of the keys", {}, nullptr, "", "", ""},
      {"other keys only", {{"proxy", TextValue("proxy.test:3128")}}, nullptr, "", "", ""},
      {"property without value",
       {{"proxyHost", boost::shared_ptr<boost::any>()}, {"proxyUser", TextValue("proxy-user")}},
       nullptr,
       "",
       "proxy-user",
       ""},
      {"error text", FullReply(), "no settings for this user", "host-proxy:8080", "host-user",
       "host-password"},
      {"port as a number",
       {{"proxyHost", TextValue("proxy.test")},
        {"proxyPort", boost::make_shared<boost::any>(3128)}},
       nullptr,
       "host-proxy:8080",
       "host-user",
       "host-password"},
      {"empty value",
       {{"proxyHost", TextValue("proxy.test")}, {"proxyPort", boost::make_shared<boost::any>()}},
       nullptr,
       "host-proxy:8080",
       "host-user",
       "host-password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    // The service lives for one round, and its destructor frees the name before the next round
    // registers it again. That also keeps the captured reference to the case valid.
    ProxyService service([&c](const ServiceRequest&, const Responder& r) {
      if (c.mError) {
        r.Fail(c.mError);
      } else {
        r.Reply(c.mReply);
      }
    });
    const Arguments arguments;
    // The recorder keeps the calls of earlier rounds, so the expected count is relative to this
    // one.
    const std::size_t before = mNext->Calls().size();
    ASSERT_TRUE(mGET.mCall(*mProcessor, arguments, mLog->Receiver("r")));
    const auto calls = mNext->WaitForCalls(before + 1);
    ASSERT_EQ(before + 1, calls.size());
    ExpectArgumentsPassedOn(calls.back(), mGET, arguments);
    ExpectProxy(calls.back().mConfiguration.mProxy, c.mServer, c.mUser, c.mPassword);
  }
}

// No service is registered here, so the query fails while the request call is still running. The
// calls are read without waiting, because passing the request on later or from another thread
// would break the rule under test.
TEST_F(ProxyProcessorTest, QueryThatCannotBeSentLetsTheRequestGoOnAtOnceUnchanged) {
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.mName);
    const Arguments arguments;
    const std::size_t before = mNext->Calls().size();
    ASSERT_TRUE(operation.mCall(*mProcessor, arguments, mLog->Receiver("r")));
    const auto calls = mNext->Calls();
    ASSERT_EQ(before + 1, calls.size()) << "passed on before the request call returned";
    ExpectArgumentsPassedOn(calls.back(), operation, arguments);
    ExpectProxy(calls.back().mConfiguration.mProxy, "host-proxy:8080", "host-user",
                "host-password");
    EXPECT_EQ(std::this_thread::get_id(), calls.back().mThread);
  }
}

// The request call has returned true by the time the next processor refuses, so the refusal can no
// longer be its return value. It has to reach the receiver as a response with status -1, delivered
// on the next processor's executor.
TEST_F(ProxyProcessorTest, RefusalByTheNextProcessorGivesStatusMinusOne) {
  ProxyService service([](const ServiceRequest&, const Responder& r) { r.Reply(FullReply()); });
  mNext->SetAccept(false);
  const Arguments arguments;
  ASSERT_TRUE(mGET.mCall(*mProcessor, arguments, mLog->Receiver("r")));
  const auto deliveries = mLog->WaitForDeliveries(1);
  ASSERT_EQ(1u, deliveries.size());
  ExpectCancelledResponse(deliveries[0].mResponse);
  EXPECT_EQ(mNext->ExecutorThread(), deliveries[0].mThread);
  // Waiting for one delivery would not notice a second one, so everything still under way is run
  // before counting again.
  Settle();
  EXPECT_EQ(1u, mLog->Deliveries().size());
}

// A cancel that finds the request still waiting for its settings ends it in the proxy processor,
// which delivers the cancelled response. The late reply then finds no request under its identifier
// and must neither send one on nor deliver again.
TEST_F(ProxyProcessorTest, ReplyForARequestNoLongerHeldChangesNothing) {
  ProxyService service(nullptr);  // answers only when told
  const Arguments arguments;
  ASSERT_TRUE(mGET.mCall(*mProcessor, arguments, mLog->Receiver("r")));
  // Waiting for the query makes sure its responder is stored for use below and that the cancel
  // meets a request that is being held.
  ASSERT_EQ(1u, service.WaitForQueries(1).size());
  mProcessor->TryToCancelRequest(arguments.mRequestId);
  ASSERT_EQ(1u, mLog->WaitForDeliveries(1).size());
  ExpectCancelledResponse(mLog->Deliveries()[0].mResponse);

  EXPECT_TRUE(service.ResponderOf(0).Reply(FullReply()));
  // A reply for an identifier that was never sent, straight through the client interface.
  const auto client = boost::dynamic_pointer_cast<orrerybridge::IOrreryClient>(mProcessor);
  ASSERT_TRUE(client);
  client->ReceiveClientResponse(http::kQueryProxySettingsResponse, Guid::CreateUnique(),
                                FullReply(), "");
  Settle();
  EXPECT_TRUE(mNext->Calls().empty());
  // The next processor never saw the request, so it must not see the cancel either.
  EXPECT_TRUE(mNext->Cancels().empty());
  EXPECT_EQ(1u, mLog->Deliveries().size());
}

// The held request is dropped silently with the processor: neither the destruction nor the reply
// after it reaches the receiver.
TEST_F(ProxyProcessorTest, DestroyingWithAQueryOutstandingCallsNoReceiver) {
  ProxyService service(nullptr);
  ASSERT_TRUE(mGET.mCall(*mProcessor, Arguments(), mLog->Receiver("r")));
  ASSERT_EQ(1u, service.WaitForQueries(1).size());
  boost::weak_ptr<http::RequestProcessor> watch = mProcessor;
  mProcessor.reset();
  EXPECT_TRUE(watch.expired()) << "an outstanding query must not keep the processor alive";
  // Only the fixture's own reference is left, so the outstanding query does not hold on to the
  // next processor either.
  EXPECT_EQ(1, mNext.use_count());

  EXPECT_TRUE(service.ResponderOf(0).Reply(FullReply()));
  Settle();
  EXPECT_TRUE(mNext->Calls().empty());
  EXPECT_TRUE(mLog->Deliveries().empty());
}

// The process identifier is compared by address, which shows that the reference of the next
// processor is handed through and not a copy. Posted work goes through as well, but a shutdown
// stops at the front and leaves the rest of the chain running.
TEST_F(ProxyProcessorTest, ChainReportsItsEndAndIsNotShutDownFromTheFront) {
  EXPECT_EQ(&mNext->GetProcessUniqueID(), &mProcessor->GetProcessUniqueID());
  mProcessor->Shutdown();
  EXPECT_EQ(0, mNext->Shutdowns());
  // Written on the executor thread and read here, hence atomic. The drain below also makes sure
  // the job has run before this local goes away.
  std::atomic<bool> onExecutor{false};
  ASSERT_TRUE(mProcessor->ExecuteAsync([&] { onExecutor = mNext->IsExecutorThread(); }, 0));
  mNext->Drain();
  EXPECT_TRUE(onExecutor);

  // The client part shares the processor's ownership.
  const auto client = boost::dynamic_pointer_cast<orrerybridge::IOrreryClient>(mProcessor);
  ASSERT_TRUE(client);
  EXPECT_EQ(client, client->weak_from_this().lock());

  // Without a next processor there is nothing to pass requests to, so creation yields a null
  // pointer.
  EXPECT_FALSE(http::CreateProxyProcessor(boost::shared_ptr<http::RequestProcessor>()));
}

// Run under ThreadSanitizer as well: the reply continues the request on the broker's thread while
// the host cancels it.
TEST_F(ProxyProcessorTest, ReplyRacingCancelEndsTheRequestExactlyOnce) {
  ProxyService service([](const ServiceRequest&, const Responder& r) { r.Reply(FullReply()); });
  constexpr int kRounds = 100;
  std::vector<Guid> ids;
  for (int round = 0; round < kRounds; ++round) {
    const Arguments arguments;
    ids.push_back(arguments.mRequestId);
    ASSERT_TRUE(mGET.mCall(*mProcessor, arguments, mLog->Receiver("r")));
    // Nothing waits for the query, so the cancel may come before, during or after the reply on the
    // broker's thread. Either outcome is right for a round; the check afterwards accepts both but
    // not a mixture.
    mProcessor->TryToCancelRequest(arguments.mRequestId);
  }
  // Late deliveries and forwarded calls have to be in before the outcomes are counted, or a
  // request could look unfinished or a duplicate be missed.
  Settle();
  ExpectEachEndedOnce(ids, *mLog, *mNext);
}

}  // namespace
}  // namespace tessel::testing
