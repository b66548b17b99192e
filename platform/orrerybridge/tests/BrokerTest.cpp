#include "orrerybridge/orrerybridge.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tessel_test/Wait.h"

namespace {

using orrerybridge::Broker;
using orrerybridge::Responder;
using orrerybridge::ServiceRequest;
using plinth::UTF8String;
using plinth::serialization::VariantObject;
using plinth::utility::Guid;
using plinth::utility::ImmutableString;

VariantObject MakeObject(const char* key, const UTF8String& value) {
  VariantObject object;
  object[key] = boost::make_shared<boost::any>(value);
  return object;
}

UTF8String TextOf(const VariantObject& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->second) return "<absent>";
  return boost::any_cast<UTF8String>(*it->second);
}

// A client that records every callback and the thread it came on.
class RecordingClient : public orrerybridge::IOrreryClient {
 public:
  struct Reply {
    ImmutableString mName;
    Guid mRequestId;
    VariantObject mReply;
    UTF8String mError;
    std::thread::id mThread;
  };

  void ReceiveClientResponse(const ImmutableString& name, const Guid& requestId,
                             const VariantObject& reply, const UTF8String& error) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mReplies.push_back(Reply{name, requestId, reply, error, std::this_thread::get_id()});
    mChanged.notify_all();
    if (mThrow) throw std::runtime_error("callback failed");
  }

  void ReceiveSubscribedMessage(const ImmutableString& name,
                                const VariantObject& message) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mMessages.push_back(Reply{name, Guid(), message, UTF8String(), std::this_thread::get_id()});
    mChanged.notify_all();
  }

  std::vector<Reply> WaitForReplies(std::size_t n) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, tessel_test::kTimeout, [&] { return mReplies.size() >= n; });
    return mReplies;
  }
  std::vector<Reply> Replies() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReplies;
  }
  std::vector<Reply> Messages() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMessages;
  }

  bool mThrow = false;

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Reply> mReplies;
  std::vector<Reply> mMessages;
};

// Registers a service for the lifetime of the test under a name of the test's own.
class ScopedService {
 public:
  ScopedService(const char* name, const orrerybridge::ServiceHandler& handler)
      : mName(ImmutableString::CreateDynamic(name)) {
    EXPECT_TRUE(Broker::Instance().RegisterService(mName, handler));
  }
  ~ScopedService() {
    Broker::Instance().UnregisterService(mName);
    Broker::Instance().WaitUntilIdle();
  }
  const ImmutableString& Name() const { return mName; }

 private:
  ImmutableString mName;
};

const ImmutableString& ResponseName() {
  static const ImmutableString name = ImmutableString::CreateStatic("test.Response");
  return name;
}

bool Send(const boost::shared_ptr<RecordingClient>& client, const ImmutableString& name,
          const Guid& id, const VariantObject& payload = VariantObject()) {
  return orrerybridge::SendClientRequest(client, name, ResponseName(), id, payload,
                                         orrerybridge::kOrrerySerializationFlavorDefault,
                                         orrerybridge::kOrreryRequestIDKeyTypeGuid);
}

TEST(Broker, ReplyReachesTheClientOnTheBrokerThreadWithItsOwnCopies) {
  boost::shared_ptr<boost::any> sentValue = boost::make_shared<boost::any>(UTF8String("ping"));
  boost::shared_ptr<boost::any> seenByService;
  ScopedService service("test.Echo",
                        [&](const ServiceRequest& request, const Responder& responder) {
                          EXPECT_TRUE(Broker::Instance().IsBrokerThread());
                          EXPECT_EQ(0, request.mResponseName.Compare(UTF8String("test.Response")));
                          seenByService = request.mPayload.at("text");
                          responder.Reply(MakeObject("echo", TextOf(request.mPayload, "text")));
                        });
  auto client = boost::make_shared<RecordingClient>();
  const Guid id = Guid::CreateUnique();
  VariantObject payload;
  payload["text"] = sentValue;

  ASSERT_TRUE(Send(client, service.Name(), id, payload));
  const auto replies = client->WaitForReplies(1);
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(ResponseName(), replies[0].mName);
  EXPECT_EQ(id, replies[0].mRequestId);
  EXPECT_EQ("ping", TextOf(replies[0].mReply, "echo"));
  EXPECT_TRUE(replies[0].mError.empty());
  EXPECT_NE(std::this_thread::get_id(), replies[0].mThread);
  Broker::Instance().WaitUntilIdle();
  ASSERT_TRUE(seenByService);
  EXPECT_NE(sentValue, seenByService) << "the service must get values of its own";
}

TEST(Broker, RefusesWhatItCannotDeliver) {
  ScopedService service(
      "test.Refusals", [](const ServiceRequest&, const Responder& r) { r.Reply(VariantObject()); });
  auto client = boost::make_shared<RecordingClient>();
  const auto unknown = ImmutableString::CreateStatic("test.NobodyAnswersThis");

  EXPECT_FALSE(Send(client, unknown, Guid::CreateUnique()));
  EXPECT_FALSE(orrerybridge::SendClientRequest(
      client, service.Name(), ResponseName(), Guid::CreateUnique(), VariantObject(),
      static_cast<orrerybridge::OrrerySerializationFlavor>(7),
      orrerybridge::kOrreryRequestIDKeyTypeGuid));
  EXPECT_FALSE(orrerybridge::SendClientRequest(
      client, service.Name(), ResponseName(), Guid::CreateUnique(), VariantObject(),
      orrerybridge::kOrrerySerializationFlavorDefault,
      static_cast<orrerybridge::OrreryRequestIDKeyType>(3)));
  EXPECT_FALSE(orrerybridge::SendClientRequest(
      boost::weak_ptr<orrerybridge::IOrreryClient>(), service.Name(), ResponseName(),
      Guid::CreateUnique(), VariantObject(), orrerybridge::kOrrerySerializationFlavorDefault,
      orrerybridge::kOrreryRequestIDKeyTypeGuid));
  // A client made without a shared pointer has no weak reference to give.
  RecordingClient unowned;
  EXPECT_FALSE(orrerybridge::SendClientRequest(
      unowned.weak_from_this(), service.Name(), ResponseName(), Guid::CreateUnique(),
      VariantObject(), orrerybridge::kOrrerySerializationFlavorDefault,
      orrerybridge::kOrreryRequestIDKeyTypeGuid));
  Broker::Instance().WaitUntilIdle();
  EXPECT_TRUE(client->Replies().empty());
}

TEST(Broker, RegistrationIsExclusiveUntilUnregistered) {
  const auto name = ImmutableString::CreateStatic("test.Exclusive");
  auto noop = [](const ServiceRequest&, const Responder&) {};
  ASSERT_TRUE(Broker::Instance().RegisterService(name, noop));
  EXPECT_FALSE(Broker::Instance().RegisterService(name, noop));
  EXPECT_TRUE(Broker::Instance().UnregisterService(name));
  EXPECT_FALSE(Broker::Instance().UnregisterService(name));
  auto client = boost::make_shared<RecordingClient>();
  EXPECT_FALSE(Send(client, name, Guid::CreateUnique()));
}

// Every way a service can end a request gives the client exactly one callback.
TEST(Broker, EachRequestGetsExactlyOneAnswer) {
  struct Case {
    const char* mName;
    orrerybridge::ServiceHandler mHandler;
    const char* mExpectedError;  // null: a reply
  };
  const Case cases[] = {
      {"reply", [](const ServiceRequest&, const Responder& r) { r.Reply(VariantObject()); },
       nullptr},
      {"error", [](const ServiceRequest&, const Responder& r) { r.Fail("no proxy today"); },
       "no proxy today"},
      {"empty error", [](const ServiceRequest&, const Responder& r) { r.Fail(""); },
       Responder::kUnansweredError},
      {"dropped", [](const ServiceRequest&, const Responder&) {}, Responder::kUnansweredError},
      {"throws", [](const ServiceRequest&, const Responder&) { throw std::runtime_error("boom"); },
       "the service failed: boom"},
      {"answers twice",
       [](const ServiceRequest&, const Responder& r) {
         EXPECT_TRUE(r.Reply(VariantObject()));
         EXPECT_FALSE(r.Fail("late"));
         EXPECT_FALSE(r.Reply(VariantObject()));
       },
       nullptr},
      {"answers then throws",
       [](const ServiceRequest&, const Responder& r) {
         r.Reply(VariantObject());
         throw std::runtime_error("after the answer");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ScopedService service("test.OneAnswer", c.mHandler);
    auto client = boost::make_shared<RecordingClient>();
    ASSERT_TRUE(Send(client, service.Name(), Guid::CreateUnique()));
    Broker::Instance().WaitUntilIdle();
    const auto replies = client->Replies();
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(c.mExpectedError ? c.mExpectedError : "", replies[0].mError);
  }
}

TEST(Broker, ServiceMayAnswerLaterFromAnotherThread) {
  std::mutex mutex;
  std::condition_variable stored;
  std::vector<Responder> pending;
  ScopedService service("test.Later", [&](const ServiceRequest&, const Responder& r) {
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(r);
    stored.notify_all();
  });
  auto client = boost::make_shared<RecordingClient>();
  ASSERT_TRUE(Send(client, service.Name(), Guid::CreateUnique()));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(stored.wait_for(lock, tessel_test::kTimeout, [&] { return !pending.empty(); }));
  }
  Broker::Instance().WaitUntilIdle();
  EXPECT_TRUE(client->Replies().empty()) << "nothing before the service answers";
  std::thread answering([&] {
    std::lock_guard<std::mutex> lock(mutex);
    pending.front().Reply(MakeObject("late", "yes"));
    pending.clear();
  });
  answering.join();
  const auto replies = client->WaitForReplies(1);
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ("yes", TextOf(replies[0].mReply, "late"));
}

TEST(Broker, ClientThatHasGoneGetsNothing) {
  std::mutex mutex;
  std::vector<Responder> pending;
  ScopedService service("test.Gone", [&](const ServiceRequest&, const Responder& r) {
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(r);
  });
  auto client = boost::make_shared<RecordingClient>();
  boost::weak_ptr<RecordingClient> watch = client;
  ASSERT_TRUE(Send(client, service.Name(), Guid::CreateUnique()));
  Broker::Instance().WaitUntilIdle();
  client.reset();
  EXPECT_TRUE(watch.expired()) << "an outstanding request must not keep its client alive";
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(1u, pending.size());
    EXPECT_TRUE(pending.front().Reply(VariantObject()));
    pending.clear();
  }
  Broker::Instance().WaitUntilIdle();  // the delivery ran and found nobody; nothing crashed
}

TEST(Broker, AThrowingClientDoesNotStopTheBroker) {
  ScopedService service(
      "test.Throwing", [](const ServiceRequest&, const Responder& r) { r.Reply(VariantObject()); });
  auto throwing = boost::make_shared<RecordingClient>();
  throwing->mThrow = true;
  auto calm = boost::make_shared<RecordingClient>();
  ASSERT_TRUE(Send(throwing, service.Name(), Guid::CreateUnique()));
  ASSERT_TRUE(Send(calm, service.Name(), Guid::CreateUnique()));
  EXPECT_EQ(1u, throwing->WaitForReplies(1).size());
  EXPECT_EQ(1u, calm->WaitForReplies(1).size());
}

TEST(Broker, PublishedMessagesReachLiveSubscribersOnce) {
  const auto topic = ImmutableString::CreateStatic("test.Topic");
  auto first = boost::make_shared<RecordingClient>();
  auto second = boost::make_shared<RecordingClient>();
  auto gone = boost::make_shared<RecordingClient>();
  Broker::Instance().Subscribe(topic, first);
  Broker::Instance().Subscribe(topic, first);
  Broker::Instance().Subscribe(topic, second);
  Broker::Instance().Subscribe(topic, gone);
  gone.reset();

  EXPECT_EQ(2u, Broker::Instance().Publish(topic, MakeObject("n", "1")));
  Broker::Instance().Unsubscribe(topic, second);
  EXPECT_EQ(1u, Broker::Instance().Publish(topic, MakeObject("n", "2")));
  Broker::Instance().Unsubscribe(topic, first);
  EXPECT_EQ(0u, Broker::Instance().Publish(topic, MakeObject("n", "3")));
  Broker::Instance().WaitUntilIdle();

  const auto firstMessages = first->Messages();
  ASSERT_EQ(2u, firstMessages.size());
  EXPECT_EQ("1", TextOf(firstMessages[0].mReply, "n"));
  EXPECT_EQ("2", TextOf(firstMessages[1].mReply, "n"));
  EXPECT_EQ(topic, firstMessages[0].mName);
  EXPECT_NE(std::this_thread::get_id(), firstMessages[0].mThread);
  ASSERT_EQ(1u, second->Messages().size());
  EXPECT_TRUE(first->Replies().empty());
}

TEST(Broker, ConcurrentSendersEachGetTheirOwnReply) {
  ScopedService service("test.Concurrent", [](const ServiceRequest& request, const Responder& r) {
    r.Reply(MakeObject("id", request.mRequestId.AsUTF8String()));
  });
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<boost::shared_ptr<RecordingClient>> clients;
  for (int i = 0; i < kThreads; ++i) clients.push_back(boost::make_shared<RecordingClient>());
  std::vector<std::thread> senders;
  for (int i = 0; i < kThreads; ++i) {
    senders.emplace_back([&, i] {
      for (int n = 0; n < kPerThread; ++n) {
        EXPECT_TRUE(Send(clients[i], service.Name(), Guid::CreateUnique()));
      }
    });
  }
  for (auto& t : senders) t.join();
  for (auto& client : clients) {
    const auto replies = client->WaitForReplies(kPerThread);
    ASSERT_EQ(static_cast<std::size_t>(kPerThread), replies.size());
    for (const auto& reply : replies) {
      EXPECT_EQ(reply.mRequestId.AsUTF8String(), TextOf(reply.mReply, "id"));
    }
  }
}

}  // namespace
