// Server: construction, start, port, routing by path, stop, destruction and the live count.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <pion/process.hpp>

#include "ServerTestSupport.h"

namespace tessel::http::server::test {
namespace {

// A non-loopback IPv4 address of this machine, or empty when it has none.
std::string OtherLocalAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::string();
  std::string found;
  for (ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

bool Connects(const std::string& address, unsigned port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address(address), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

TEST(ServerLifecycle, DefaultConstructionBindsASystemPortOnStart) {
  Server server;
  EXPECT_EQ(server.GetPort(), 0);
  ASSERT_TRUE(server.Start());
  const std::uint16_t port = server.GetPort();
  EXPECT_NE(port, 0);
  EXPECT_TRUE(server.Start()) << "a second Start changes nothing";
  EXPECT_EQ(server.GetPort(), port);
  EXPECT_EQ(RawGet(port, "/anything").status, 404);
}

TEST(ServerLifecycle, LoopbackOnlyIsNotReachableOnOtherAddresses) {
  const std::string other = OtherLocalAddress();
  Server loopback(0, true);
  ASSERT_TRUE(loopback.Start());
  EXPECT_TRUE(Connects("127.0.0.1", loopback.GetPort()));
  Server everywhere(0, false);
  ASSERT_TRUE(everywhere.Start());
  EXPECT_TRUE(Connects("127.0.0.1", everywhere.GetPort()));
  if (other.empty()) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";
  EXPECT_FALSE(Connects(other, loopback.GetPort()));
  EXPECT_TRUE(Connects(other, everywhere.GetPort()));
}

TEST(ServerLifecycle, StartOnATakenPortFailsWithOneRecordAndOneTraceLine) {
  Server holder(0, true);
  ASSERT_TRUE(holder.Start());
  const std::uint16_t port = holder.GetPort();
  ReportCapture capture;
  Server second(port, true);
  EXPECT_FALSE(second.Start());
  EXPECT_EQ(second.GetPort(), port);

  std::vector<ReportCapture::Record> ours;
  for (const auto& record : capture.Records()) {
    if (record.category == "tessel::Server") ours.push_back(record);
  }
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0].level, 4);
  EXPECT_EQ(ours[0].function, "tessel::http::server::Server::Start");
  EXPECT_EQ(ours[0].message, "Unable to start pion server on requested port");
  EXPECT_EQ(ours[0].tagKey, "port");
  EXPECT_EQ(ours[0].tagNumber, port);
  const std::string ending = ", port: " + std::to_string(port) + "\r\n";
  int lines = 0;
  for (const auto& line : capture.TraceLines()) {
    if (line.find("<tessel::Server> <4> Unable to start pion server on requested port") ==
        std::string::npos)
      continue;
    ++lines;
    EXPECT_EQ(line.substr(line.size() - ending.size()), ending);
  }
  EXPECT_EQ(lines, 1);
  // The holder still serves, and the refused server can try again once the port is free.
  EXPECT_EQ(RawGet(port, "/x").status, 404);
}

// Path routing: the longest registered path that is the resource or a parent of it.
TEST(ServerRouting, LongestParentPathWins) {
  Server server(0, true);
  auto a = MakeTextService("a");
  auto ab = MakeTextService("ab");
  auto root = MakeTextService("c");
  ASSERT_TRUE(server.RegisterService(Text("/a"), a));
  ASSERT_TRUE(server.RegisterService(Text("/a/b"), ab));
  ASSERT_TRUE(server.RegisterService(Text("/c/"), root));
  ASSERT_TRUE(server.Start());
  const struct {
    const char* resource;
    int status;
    const char* body;
  } cases[] = {
      {"/a", 200, "a"},       {"/a/", 200, "a"},   {"/a/b", 200, "ab"},   {"/a/b/", 200, "ab"},
      {"/a/b/c", 200, "ab"},  {"/a/bc", 200, "a"}, {"/ab", 404, nullptr}, {"/c", 200, "c"},
      {"/c/d?x=1", 200, "c"}, {"/", 404, nullptr}, {"/b", 404, nullptr},
  };
  for (const auto& c : cases) {
    const Reply reply = RawGet(server.GetPort(), c.resource);
    EXPECT_EQ(reply.status, c.status) << c.resource;
    if (c.body) {
      EXPECT_EQ(reply.body, c.body) << c.resource;
    }
  }
}

TEST(ServerRouting, RepeatedAndEmptyPathsKeepTheFirstService) {
  Server server(0, true);
  auto first = MakeTextService("first");
  auto second = MakeTextService("second");
  EXPECT_FALSE(server.RegisterService(Text(""), first));
  EXPECT_FALSE(server.RegisterService(plinth::utility::ImmutableString(), first));
  EXPECT_TRUE(server.RegisterService(Text("/a"), first));
  EXPECT_TRUE(server.RegisterService(Text("/a/"), second)) << "a different text";
  EXPECT_FALSE(server.RegisterService(Text("/a"), second));
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(RawGet(server.GetPort(), "/a").body, "first");
  EXPECT_EQ(RawGet(server.GetPort(), "/a/").body, "first");
}

TEST(ServerRouting, ServicesMayBeRegisteredWhileListening) {
  Server server(0, true);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(RawGet(server.GetPort(), "/late").status, 404);
  auto late = MakeTextService("late");
  ASSERT_TRUE(server.RegisterService(Text("/late"), late));
  EXPECT_EQ(RawGet(server.GetPort(), "/late").body, "late");
}

TEST(ServerRouting, NotFoundServiceReplacedWhileListeningUnderLoad) {
  Server server(0, true);
  ASSERT_TRUE(server.Start());
  const unsigned port = server.GetPort();
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread client([&] {
    while (!stop) {
      const Reply reply = RawGet(port, "/missing");
      if (reply.status == 404 || reply.status == 200) ++answered;
    }
  });
  // The replacements start once requests are flowing, and more are answered after them.
  ASSERT_TRUE(WaitFor([&] { return answered > 0; }));
  for (int i = 0; i < 50; ++i) {
    auto replacement = MakeTextService("replacement " + std::to_string(i));
    server.RegisterNotFoundService(replacement);
  }
  const int replaced = answered;
  ASSERT_TRUE(WaitFor([&] { return answered > replaced; }));
  stop = true;
  client.join();
  EXPECT_EQ(RawGet(port, "/missing").body, "replacement 49");
}

TEST(ServerStop, StopDropsEverythingAndARestartServesWhatIsRegisteredAgain) {
  Server server(0, true);
  auto a = MakeTextService("a");
  ASSERT_TRUE(server.RegisterService(Text("/a"), a));
  auto notFound = MakeTextService("custom not found");
  server.RegisterNotFoundService(notFound);
  ASSERT_TRUE(server.Start());
  const std::uint16_t port = server.GetPort();
  EXPECT_EQ(RawGet(port, "/a").body, "a");
  const long before = a.use_count();
  server.Stop();
  EXPECT_LT(a.use_count(), before) << "the server let the service go";
  EXPECT_EQ(notFound.use_count(), 1) << "and the not-found service";
  EXPECT_FALSE(Connects("127.0.0.1", port));
  server.Stop();  // a stopped server stops again without effect
  // Started again, it is the server as built: the default not-found page, and what is
  // registered now.
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(RawGet(server.GetPort(), "/a").status, 404);
  auto b = MakeTextService("b");
  ASSERT_TRUE(server.RegisterService(Text("/a"), b)) << "the path is free again";
  auto c = MakeTextService("c");
  ASSERT_TRUE(server.RegisterService(boost::regex("/c.*"), c));
  EXPECT_EQ(RawGet(server.GetPort(), "/a").body, "b");
  EXPECT_EQ(RawGet(server.GetPort(), "/cat").body, "c");
  server.Stop();
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(RawGet(server.GetPort(), "/cat").status, 404);
}

TEST(ServerStop, StartAfterAStopFromAServiceWaitsForItToFinish) {
  auto server = std::make_shared<Server>(0, true, 1);
  Latch stopped;
  std::atomic<bool> startFromService{true};
  auto stopper =
      MakeService([&](const boost::shared_ptr<Request>&,
                      const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
        server->Stop();
        // Its own stop cannot finish before this service returns: a start from here fails.
        startFromService = server->Start();
        stopped.Open();
        done(r);
      });
  ASSERT_TRUE(server->RegisterService(Text("/stop"), stopper));
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(RawExchange(server->GetPort(), "GET /stop HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  ASSERT_TRUE(stopped.Wait());
  EXPECT_FALSE(startFromService);
  auto a = MakeTextService("again");
  ASSERT_TRUE(server->Start()) << "from a host thread it waits for the stop, then starts";
  ASSERT_TRUE(server->RegisterService(Text("/a"), a));
  EXPECT_EQ(RawGet(server->GetPort(), "/a").body, "again");
  server.reset();
}

TEST(ServerStop, StopWaitsForTheServiceAndSendsNothingAfterIt) {
  Server server(0, true);
  Latch arrived;
  ResponseCallback held;
  boost::shared_ptr<MutableResponse> heldResponse;
  std::mutex mutex;
  auto slow =
      MakeService([&](const boost::shared_ptr<Request>&,
                      const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
        std::lock_guard<std::mutex> lock(mutex);
        held = done;
        heldResponse = r;
        arrived.Open();
      });
  ASSERT_TRUE(server.RegisterService(Text("/slow"), slow));
  ASSERT_TRUE(server.Start());
  std::string wire = "unset";
  std::thread client(
      [&] { wire = RawExchange(server.GetPort(), "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"); });
  ASSERT_TRUE(arrived.Wait());
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server.Stop();
    stopped = true;
  });
  // The executor is stopped first: the completion is refused and the connection let go.
  ASSERT_TRUE(
      WaitFor([&] { return RawExchange(server.GetPort(), "GET / HTTP/1.1\r\n\r\n").empty(); }));
  EXPECT_FALSE(stopped) << "Stop waits for the request the service holds";
  {
    std::lock_guard<std::mutex> lock(mutex);
    heldResponse->SetStatus(static_cast<tessel::StatusCode>(200));
    held(heldResponse);
    held.clear();
    heldResponse.reset();
  }
  stopper.join();
  client.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(wire, "") << "an answer completed after Stop is not sent";
}

TEST(ServerStop, StopFromAServiceOfTheServerDoesNotDeadlock) {
  auto server = std::make_shared<Server>(0, true, 1);
  Latch stopReturned;
  auto stopper =
      MakeService([&](const boost::shared_ptr<Request>&,
                      const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
        server->Stop();
        stopReturned.Open();
        done(r);
      });
  ASSERT_TRUE(server->RegisterService(Text("/stop"), stopper));
  ASSERT_TRUE(server->Start());
  const std::uint16_t port = server->GetPort();
  bool closed = false;
  EXPECT_EQ(RawExchange(port, "GET /stop HTTP/1.1\r\nHost: x\r\n\r\n", &closed), "")
      << "the executor was stopped before the service completed";
  EXPECT_TRUE(closed);
  EXPECT_TRUE(stopReturned.Wait());
  EXPECT_TRUE(WaitFor([&] { return !Connects("127.0.0.1", port); }))
      << "the listener stops afterwards";
  EXPECT_TRUE(WaitFor([&] { return stopper.use_count() == 1; })) << "and the services are dropped";
  server.reset();
}

TEST(ServerStop, ADroppedCompletionDoesNotHoldStopForEver) {
  Server server(0, true);
  auto dropper =
      MakeService([](const boost::shared_ptr<Request>&, const boost::shared_ptr<MutableResponse>&,
                     const ResponseCallback&) {});
  ASSERT_TRUE(server.RegisterService(Text("/drop"), dropper));
  ASSERT_TRUE(server.Start());
  // The connection is let go unanswered once nobody can complete the request any more.
  bool closed = false;
  EXPECT_EQ(RawExchange(server.GetPort(), "GET /drop HTTP/1.1\r\nHost: x\r\n\r\n", &closed), "");
  EXPECT_TRUE(closed);
  server.Stop();
}

TEST(ServerDestruction, ClosesOpenConnectionsAtOnceAndWaitsForTheService) {
  auto server = std::make_unique<Server>(0, true);
  Latch arrived;
  ResponseCallback held;
  boost::shared_ptr<MutableResponse> heldResponse;
  auto slow =
      MakeService([&](const boost::shared_ptr<Request>&,
                      const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
        held = done;
        heldResponse = r;
        arrived.Open();
      });
  ASSERT_TRUE(server->RegisterService(Text("/slow"), slow));
  ASSERT_TRUE(server->Start());
  Latch clientDone;
  std::string wire = "unset";
  std::thread client([&] {
    wire = RawExchange(server->GetPort(), "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    clientDone.Open();
  });
  ASSERT_TRUE(arrived.Wait());
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    server.reset();
    destroyed = true;
  });
  EXPECT_TRUE(clientDone.Wait()) << "the connection is closed at once";
  EXPECT_EQ(wire, "");
  EXPECT_FALSE(destroyed) << "destruction waits for the service";
  held(heldResponse);
  held.clear();
  heldResponse.reset();
  destroyer.join();
  client.join();
  EXPECT_TRUE(destroyed);
}

TEST(ServerDestruction, TheLastLiveServerRaisesTheShutdownSignal) {
  pion::process::initialize();
  std::atomic<bool> raised{false};
  auto first = std::make_unique<Server>();
  auto second = std::make_unique<Server>();
  std::thread waiter([&] {
    pion::process::wait_for_shutdown();
    raised = true;
  });
  first.reset();
  // Once raised the signal stays raised: asked now, it tells whether the first server raised it.
  EXPECT_FALSE(pion::process::is_shutdown_raised()) << "a server still lives";
  second.reset();
  EXPECT_TRUE(pion::process::is_shutdown_raised());
  waiter.join();
  EXPECT_TRUE(raised);
  pion::process::initialize();
}

}  // namespace
}  // namespace tessel::http::server::test

namespace tessel::http::server::test {
namespace {

// Stop and destruction while clients keep sending and services complete inline and from another
// thread: nothing crashes, hangs or leaks, and every client sees either an answer or a close.
TEST(ServerStop, StopAndDestructionUnderTraffic) {
  for (const bool destroyWithoutStop : {false, true}) {
    auto server = std::make_unique<Server>(0, true);
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::pair<ResponseCallback, boost::shared_ptr<MutableResponse>>> later;
    bool quit = false;
    std::thread completer([&] {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        wake.wait(lock, [&] { return quit || !later.empty(); });
        if (later.empty() && quit) return;
        auto batch = std::move(later);
        later.clear();
        lock.unlock();
        for (auto& entry : batch) entry.first(entry.second);
        lock.lock();
      }
    });
    std::atomic<int> calls{0};
    auto service =
        MakeService([&](const boost::shared_ptr<Request>&,
                        const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
          r->SetPayload(Bytes("ok"));
          if (++calls % 2 == 0) {
            done(r);
            return;
          }
          std::lock_guard<std::mutex> lock(mutex);
          later.emplace_back(done, r);
          wake.notify_one();
        });
    ASSERT_TRUE(server->RegisterService(Text("/t"), service));
    ASSERT_TRUE(server->Start());
    const unsigned port = server->GetPort();
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i) {
      clients.emplace_back([&] {
        while (!stop) {
          const Reply reply =
              ParseReply(RawExchange(port,
                                     "GET /t HTTP/1.1\r\nHost: x\r\n\r\nGET /t HTTP/1.1\r\nHost: "
                                     "x\r\nConnection: close\r\n\r\n"));
          if (reply.complete) ++answered;
        }
      });
    }
    ASSERT_TRUE(WaitFor([&] { return answered > 20; }));
    if (destroyWithoutStop) {
      server.reset();
    } else {
      server->Stop();
    }
    stop = true;
    for (auto& client : clients) client.join();
    {
      std::lock_guard<std::mutex> lock(mutex);
      quit = true;
      wake.notify_one();
    }
    completer.join();
    server.reset();
    EXPECT_EQ(service.use_count(), 1) << "nothing of the server holds the service any more";
  }
}

}  // namespace
}  // namespace tessel::http::server::test
