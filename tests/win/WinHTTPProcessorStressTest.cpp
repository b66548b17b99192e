// Many threads submitting, cancelling and reusing identifiers while the processor is shut down
// in the middle: every accepted request's receiver runs exactly once (or never, when a later
// request with its identifier took its place), a refused request's never.
// Also what a hurried host does with a processor (see below).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tessel_test/ClientTest.h"
#include "tessel_test/ScriptedServer.h"
#include "tessel_test/Wait.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

using plinth::utility::Guid;
using Answer = ScriptedServer::Answer;

struct Submission {
  Guid id;
  std::atomic<int> calls{0};
  std::atomic<int> status{-100};
  bool accepted = false;
};

TEST(ClientStress, EveryAcceptedReceiverRunsOnceThroughCancelsReplacementsAndShutdown) {
  SetTestClientName();
  constexpr int kThreads = 16;
  constexpr int kTotal = 10000;
  constexpr int kShutdownAfter = kTotal / 2;

  ScriptedServer fast([](const ReceivedRequest& request) {
    return Answer{
        ScriptedServer::Response("200 OK", {}, request.body.empty() ? "ok" : request.body)};
  });
  ScriptedServer slow([](const ReceivedRequest&) { return Answer{}; });
  const auto processor = win::CreateWinHTTPProcessor();

  std::vector<std::unique_ptr<Submission>> submissions(kTotal);
  for (auto& submission : submissions) submission = std::make_unique<Submission>();
  std::atomic<int> next{0};
  // The shutdown comes once a good part of the first half has been delivered; submissions of
  // the second half wait for it.
  std::mutex progressMutex;
  std::condition_variable progress;
  int delivered = 0;
  int answered = 0;
  bool shutDown = false;
  // Identifiers of submissions that another submission reused: their calls may be 0 or 1.
  std::vector<std::atomic<bool>> reused(kTotal);

  auto work = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int> mine;
    std::vector<int> hanging;
    for (;;) {
      const int index = next.fetch_add(1);
      if (index >= kTotal) break;
      if (index == kShutdownAfter) {
        {
          std::unique_lock<std::mutex> lock(progressMutex);
          progress.wait_for(lock, tessel_test::kTimeout,
                            [&] { return delivered >= kShutdownAfter / 2; });
        }
        processor->Shutdown();
        std::lock_guard<std::mutex> lock(progressMutex);
        shutDown = true;
        progress.notify_all();
      } else if (index > kShutdownAfter) {
        std::unique_lock<std::mutex> lock(progressMutex);
        progress.wait(lock, [&] { return shutDown; });
      }
      Submission& s = *submissions[index];
      const unsigned roll = random() % 100;
      if (roll < 5 && !mine.empty()) {
        s.id = submissions[mine[random() % mine.size()]]->id;
        for (int earlier : mine)
          if (submissions[earlier]->id == s.id) reused[earlier] = true;
      } else {
        s.id = Guid::CreateUnique();
      }
      Submission* target = &s;
      const ResponseReceiver receiver = [&, target](const Guid&,
                                                    const boost::shared_ptr<Response>& r) {
        target->status = r->mStatus;
        ++target->calls;
        std::lock_guard<std::mutex> lock(progressMutex);
        ++delivered;
        if (r->mStatus == 200) ++answered;
        progress.notify_all();
      };
      if (roll < 70) {
        s.accepted = processor->GET(s.id, receiver, Text(fast.Url("/get")), {}, {});
      } else if (roll < 80) {
        s.accepted =
            processor->POST(s.id, receiver, Text(fast.Url("/post")), Bytes("body"), {}, {});
      } else {
        s.accepted = processor->GET(s.id, receiver, Text(slow.Url("/hang")), {}, {});
        if (roll < 90)
          processor->TryToCancelRequest(s.id);
        else
          hanging.push_back(index);
      }
      mine.push_back(index);
      if (random() % 10 == 0)
        processor->TryToCancelRequest(submissions[mine[random() % mine.size()]]->id);
      // Hanging requests left over are cancelled now and then, so that they do not hold every
      // connection to the slow server; those still left are ended by the shutdown.
      if (random() % 20 == 0) {
        for (int each : hanging) processor->TryToCancelRequest(submissions[each]->id);
        hanging.clear();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, 1000u + t);
  for (auto& thread : threads) thread.join();
  processor->Shutdown();
  ASSERT_TRUE(shutDown);

  int accepted = 0;
  for (int i = 0; i < kTotal; ++i) {
    const Submission& s = *submissions[i];
    if (!s.accepted) {
      EXPECT_EQ(s.calls.load(), 0) << "refused submission " << i;
      continue;
    }
    ++accepted;
    if (reused[i])
      EXPECT_LE(s.calls.load(), 1) << "replaced submission " << i;
    else
      EXPECT_EQ(s.calls.load(), 1) << "accepted submission " << i << " status " << s.status.load();
  }
  ::testing::Test::RecordProperty("answered", answered);
  EXPECT_GE(answered, kShutdownAfter / 10);  // real traffic went through
  EXPECT_GT(accepted, kShutdownAfter / 2);
  EXPECT_LE(accepted, kShutdownAfter + kThreads);
}

// A server that drops its connections at every step of an exchange, under many requests in
// flight: each request still ends exactly once, with the answer or with an error.
TEST(ClientStress, EveryRequestEndsOnceWhileTheServerDropsConnections) {
  SetTestClientName();
  constexpr int kTotal = 2000;
  std::atomic<unsigned> served{0};
  ScriptedServer server([&](ScriptedServer::Connection& c) {
    for (;;) {
      if (c.ReadRequest().empty()) return;
      switch (served.fetch_add(1) % 5) {
        case 0:  // closed before any answer
          return;
        case 1:  // closed inside the head
          c.Write("HTTP/1.1 200 OK\r\nContent-Le");
          return;
        case 2:  // closed inside the body
          c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
          return;
        case 3:  // closed inside a chunk
          c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nhal");
          return;
        default:
          if (!c.Write(ScriptedServer::Response("200 OK", {}, "whole"))) return;
      }
    }
  });
  const auto processor = win::CreateWinHTTPProcessor();
  std::vector<std::unique_ptr<Submission>> submissions(kTotal);
  std::mutex mutex;
  std::condition_variable changed;
  int delivered = 0;
  for (auto& submission : submissions) {
    submission = std::make_unique<Submission>();
    submission->id = Guid::CreateUnique();
    Submission* target = submission.get();
    submission->accepted =
        processor->GET(target->id,
                       [&, target](const Guid&, const boost::shared_ptr<Response>& r) {
                         // A whole answer is the only success.
                         if (r->mStatus == 200) {
                           EXPECT_EQ(BodyOf(r), "whole");
                         }
                         target->status = r->mStatus;
                         ++target->calls;
                         std::lock_guard<std::mutex> lock(mutex);
                         ++delivered;
                         changed.notify_all();
                       },
                       Text(server.Url("/drop")), {}, {});
    ASSERT_TRUE(submission->accepted);
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, tessel_test::kTimeout, [&] { return delivered == kTotal; }));
  }
  processor->Shutdown();
  int whole = 0;
  for (const auto& s : submissions) {
    EXPECT_EQ(s->calls.load(), 1);
    whole += s->status.load() == 200;
  }
  EXPECT_GT(whole, 0);
}

// What a hurried host does with a processor: shuts it down from two threads at once or from inside
// a receiver, lets a receiver hold the last reference to it, throws from a receiver, cancels
// others and starts new requests inside one. Every accepted request still ends once.

// The second Shutdown must not stop the executor before the first has posted every cancellation.
TEST(HostUse, ShutdownsOnTwoThreadsAtOnceDeliverEveryRequestOnce) {
  SetTestClientName();
  ScriptedServer slow([](const ReceivedRequest&) { return Answer{}; });
  for (int round = 0; round < 5; ++round) {
    const auto processor = win::CreateWinHTTPProcessor();
    constexpr int kCount = 400;
    std::vector<std::unique_ptr<Submission>> counts(kCount);
    for (auto& c : counts) c = std::make_unique<Submission>();
    int accepted = 0;
    for (int i = 0; i < kCount; ++i) {
      Submission* c = counts[i].get();
      accepted += processor->GET(
          Guid::CreateUnique(),
          [c](const Guid&, const boost::shared_ptr<Response>& r) {
            c->status.store(r->mStatus);
            c->calls.fetch_add(1);
          },
          Text(slow.Url("/x")), HTTPHeaderMap(), Configuration());
    }
    ASSERT_EQ(accepted, kCount);
    std::thread a([&] { processor->Shutdown(); });
    std::thread b([&] { processor->Shutdown(); });
    a.join();
    b.join();
    int wrong = 0;
    for (const auto& c : counts) wrong += c->calls.load() != 1 || c->status.load() != -1;
    EXPECT_EQ(wrong, 0) << "round " << round;
  }
}

TEST(HostUse, AReceiverMayShutItsProcessorDown) {
  SetTestClientName();
  ScriptedServer fast(
      [](const ReceivedRequest&) { return Answer{ScriptedServer::Response("200 OK", {}, "ok")}; });
  const auto processor = win::CreateWinHTTPProcessor();
  Latch done;
  std::atomic<int> calls{0};
  ASSERT_TRUE(processor->GET(
      Guid::CreateUnique(),
      [&](const Guid&, const boost::shared_ptr<Response>&) {
        processor->Shutdown();
        calls++;
        done.Open();
      },
      Text(fast.Url("/x")), HTTPHeaderMap(), Configuration()));
  EXPECT_TRUE(done.Wait());
  EXPECT_EQ(calls.load(), 1);
}

TEST(HostUse, AReceiverMayHoldTheLastReferenceToItsProcessor) {
  SetTestClientName();
  ScriptedServer fast(
      [](const ReceivedRequest&) { return Answer{ScriptedServer::Response("200 OK", {}, "ok")}; });
  auto processor = win::CreateWinHTTPProcessor();
  auto done = std::make_shared<Latch>();
  boost::shared_ptr<http::RequestProcessor> copy = processor;
  ASSERT_TRUE(processor->GET(
      Guid::CreateUnique(),
      [copy, done](const Guid&, const boost::shared_ptr<Response>&) { done->Open(); },
      Text(fast.Url("/x")), HTTPHeaderMap(), Configuration()));
  copy.reset();
  processor.reset();
  EXPECT_TRUE(done->Wait());
}

// The executor catches what a receiver throws; later requests are served as before.
TEST(HostUse, AReceiverThatThrowsHarmsNoOtherRequest) {
  SetTestClientName();
  ScriptedServer fast(
      [](const ReceivedRequest&) { return Answer{ScriptedServer::Response("200 OK", {}, "ok")}; });
  const auto processor = win::CreateWinHTTPProcessor();
  std::atomic<int> calls{0};
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(processor->GET(
        Guid::CreateUnique(),
        [&](const Guid&, const boost::shared_ptr<Response>&) {
          calls++;
          throw std::runtime_error("host fault");
        },
        Text(fast.Url("/x")), HTTPHeaderMap(), Configuration()));
  EXPECT_TRUE(WaitFor([&] { return calls.load() == 10; }));
  ResponseRecorder rec;
  const Guid id = Guid::CreateUnique();
  ASSERT_TRUE(processor->GET(id, rec.Receiver(), Text(fast.Url("/y")), {}, {}));
  EXPECT_TRUE(rec.WaitFor(id));
  processor->Shutdown();
}

TEST(HostUse, AReceiverMayCancelOthersTwiceAndStartANewRequest) {
  SetTestClientName();
  ScriptedServer fast(
      [](const ReceivedRequest&) { return Answer{ScriptedServer::Response("200 OK", {}, "ok")}; });
  ScriptedServer slow([](const ReceivedRequest&) { return Answer{}; });
  const auto processor = win::CreateWinHTTPProcessor();
  std::vector<Guid> slowIds(20);
  ResponseRecorder rec;
  for (auto& id : slowIds) {
    id = Guid::CreateUnique();
    ASSERT_TRUE(processor->GET(id, rec.Receiver("slow"), Text(slow.Url("/slow")), {}, {}));
  }
  const Guid newId = Guid::CreateUnique();
  std::atomic<bool> newAccepted{false};
  ASSERT_TRUE(processor->GET(
      Guid::CreateUnique(),
      [&](const Guid&, const boost::shared_ptr<Response>&) {
        for (auto& id : slowIds) processor->TryToCancelRequest(id);
        for (auto& id : slowIds) processor->TryToCancelRequest(id);
        newAccepted = processor->GET(newId, rec.Receiver("new"), Text(fast.Url("/n")), {}, {});
      },
      Text(fast.Url("/x")), HTTPHeaderMap(), Configuration()));
  EXPECT_TRUE(rec.WaitForCalls(21));
  EXPECT_TRUE(newAccepted);
  for (auto& id : slowIds) EXPECT_EQ(rec.CallsFor(id), 1u);
  processor->Shutdown();
  EXPECT_EQ(rec.Calls(), 21u);
}

}  // namespace
}  // namespace tessel::testing
