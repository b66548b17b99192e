// The server's host API used carelessly: null services, expressions and paths that can never
// route, registrations in every state, destruction from a service, ports, and many servers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <memory>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "ServerTestSupport.h"

namespace tessel::http::server::test {
namespace {

// Puts servers through refused registrations, restarts, races and destruction at awkward moments,
// and checks from outside what is left. Raw requests show how a server routes, and a service's
// use_count() of 1 shows that the server has let go of it. CountEntries counts the entries of a
// /proc folder, which gives the process's threads or open descriptors, or -1 if the folder cannot
// be opened. Where release may lag behind the call, the tests poll with WaitFor instead of
// checking once.
int CountEntries(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (!dir) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

TEST(ServerMisuse, NullServicesAreRefused) {
  Server server(0, true);
  boost::shared_ptr<Service> none;
  EXPECT_FALSE(server.RegisterService(Text("/a"), none));
  EXPECT_FALSE(server.RegisterService(boost::regex("/r.*"), none));
  server.RegisterNotFoundService(none);
  ASSERT_TRUE(server.Start());
  const unsigned port = server.GetPort();
  EXPECT_EQ(RawGet(port, "/a").status, 404);
  // "/rx" would match the refused expression, so a 404 shows that no entry was left behind for it.
  EXPECT_EQ(RawGet(port, "/rx").status, 404);
  EXPECT_EQ(RawGet(port, "/other").status, 404);
  auto a = MakeTextService("a");
  EXPECT_TRUE(server.RegisterService(Text("/a"), a)) << "the refused path is still free";
  EXPECT_EQ(RawGet(port, "/a").body, "a");
}

TEST(ServerMisuse, NullNotFoundServiceAfterAnExpressionKeepsTheDefaultPage) {
  Server server(0, true);
  auto r = MakeTextService("r");
  ASSERT_TRUE(server.RegisterService(boost::regex("/r.*"), r));
  boost::shared_ptr<Service> none;
  // The expression is registered first, so the null arrives when there is already a regex service
  // with a fallback to keep.
  server.RegisterNotFoundService(none);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(RawGet(server.GetPort(), "/rx").body, "r");
  EXPECT_EQ(RawGet(server.GetPort(), "/other").status, 404);
}

TEST(ServerMisuse, ExpressionsThatCannotMatchAreRefused) {
  Server server(0, true);
  auto bad = MakeTextService("bad");
  // With no_except the malformed expression is constructed without a throw and carries an error
  // status, so it is the server that has to refuse it.
  EXPECT_FALSE(server.RegisterService(boost::regex("(", boost::regex::no_except), bad));
  EXPECT_FALSE(server.RegisterService(boost::regex(), bad));
  auto good = MakeTextService("good");
  // A valid expression after the two refused ones shows that they did not disturb the table.
  ASSERT_TRUE(server.RegisterService(boost::regex("/g.*"), good));
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(RawGet(server.GetPort(), "/go").body, "good");
  EXPECT_EQ(RawGet(server.GetPort(), "/other").status, 404);
}

TEST(ServerMisuse, PathsNoRequestCanReachAreRefused) {
  Server server(0, true);
  auto s = MakeTextService("s");
  EXPECT_FALSE(server.RegisterService(Text("a"), s));
  EXPECT_FALSE(server.RegisterService(Text(""), s));
  EXPECT_TRUE(server.RegisterService(Text("/a/"), s));
  EXPECT_TRUE(server.RegisterService(Text("*"), s)) << "OPTIONS * asks for this one";
  ASSERT_TRUE(server.Start());
  // The trailing slash of the registered "/a/" does not matter to a path service: "/a" reaches it
  // as well.
  EXPECT_EQ(RawGet(server.GetPort(), "/a").body, "s");
  EXPECT_EQ(RawGet(server.GetPort(), "*", "OPTIONS").body, "s");
}

TEST(ServerMisuse, DestroyedFromItsOwnServiceWithoutDeadlock) {
  auto server = std::make_shared<Server>(0, true, 1);
  std::shared_ptr<Server> held = server;
  Latch destroyed;
  auto killer =
      MakeService([&](const boost::shared_ptr<Request>&,
                      const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
        // By now this is the last owner, so the server's destructor runs here, on the thread that
        // is executing the service. A destructor that waited for this very call to end would never
        // return, and the latch below would stay shut.
        held.reset();
        destroyed.Open();
        done(r);
      });
  ASSERT_TRUE(server->RegisterService(Text("/kill"), killer));
  ASSERT_TRUE(server->Start());
  const unsigned port = server->GetPort();
  // The port is read before this line, because afterwards the test has no pointer to ask. Dropping
  // this reference before the request leaves `held` as the sole owner.
  server.reset();
  bool closed = false;
  // The service calls done only after the server is gone, so the client gets no bytes, just the
  // end of the connection.
  EXPECT_EQ(RawExchange(port, "GET /kill HTTP/1.1\r\nHost: x\r\n\r\n", &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(destroyed.Wait());
  // The call's own references may outlive the latch for a moment, hence the polling.
  EXPECT_TRUE(WaitFor([&] { return killer.use_count() == 1; }));
}

TEST(ServerMisuse, ManyServersLeaveNoThreadsOrDescriptors) {
  {
    // One server is run and destroyed before counting, so that whatever the process sets up once
    // and keeps is already part of the baseline.
    Server warm(0, true);
    ASSERT_TRUE(warm.Start());
    EXPECT_EQ(RawGet(warm.GetPort(), "/x").status, 404);
  }
  const int threads = CountEntries("/proc/self/task");
  // The count includes the descriptor that opendir itself holds; it is in the later count too, so
  // the comparison stays fair.
  const int descriptors = CountEntries("/proc/self/fd");
  for (int i = 0; i < 100; ++i) {
    // The third argument runs through 0, 1 and 2.
    Server server(0, true, i % 3);
    auto s = MakeTextService("s");
    ASSERT_TRUE(server.RegisterService(Text("/s"), s));
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(RawGet(server.GetPort(), "/s").body, "s");
    // Odd rounds stop the server explicitly, even ones leave it to the destructor; both ways must
    // release everything.
    if (i % 2) server.Stop();
  }
  tessel_test::DialogCapture dialogs;  // the HTTP layer reports every refused port as an error
  Server taken(0, true);
  ASSERT_TRUE(taken.Start());
  for (int i = 0; i < 100; ++i) {
    // The port is in use by `taken`, so this covers the path where Start fails and has to clean up
    // after itself.
    Server refused(taken.GetPort(), true);
    EXPECT_FALSE(refused.Start());
  }
  EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/task") <= threads; }))
      << CountEntries("/proc/self/task") << " threads, " << threads << " before";
  // `taken` is still listening here, which is why one descriptor above the baseline is allowed.
  EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/fd") <= descriptors + 1; }))
      << CountEntries("/proc/self/fd") << " descriptors, " << descriptors << " before";
}

TEST(ServerMisuse, HostThreadsRacingOverOneServer) {
  Server server(0, true);
  std::atomic<bool> quit{false};
  std::vector<std::thread> threads;
  std::atomic<int> n{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!quit) {
        // The shared counter gives each pass its own number, and with the thread's index it picks
        // the call: t = 1 and i = 4 give 5, the not-found registration.
        const int i = n++;
        auto s = MakeTextService("s");
        switch ((t + i) % 6) {
          case 0:
            server.Start();
            break;
          case 1:
            server.Stop();
            break;
          case 2:
            server.GetPort();
            break;
          case 3:
            // Only five different names are used, so registrations soon collide with earlier ones.
            // The results are ignored because they depend on how the threads interleave.
            server.RegisterService(Text("/p" + std::to_string(i % 5)), s);
            break;
          case 4:
            server.RegisterService(boost::regex("/r" + std::to_string(i % 5)), s);
            break;
          case 5:
            server.RegisterNotFoundService(s);
            break;
        }
      }
    });
  }
  ASSERT_TRUE(WaitFor([&] { return n > 2000; }));
  quit = true;
  for (auto& t : threads) t.join();
}

TEST(ServerMisuse, PortsAnswerTruthfully) {
  tessel_test::DialogCapture dialogs;  // the HTTP layer reports every refused port as an error
  Server loopback(0, true);
  ASSERT_TRUE(loopback.Start());
  // The flag differs between the two servers, and the shared port must be refused in both orders:
  // false after true here, true after false below.
  Server everywhere(loopback.GetPort(), false);
  EXPECT_FALSE(everywhere.Start());
  Server all(0, false);
  ASSERT_TRUE(all.Start());
  Server loop2(all.GetPort(), true);
  EXPECT_FALSE(loop2.Start());
  boost::asio::io_context io;
  // This acceptor binds and listens in its constructor, so the port is held by a socket that does
  // not belong to a Server.
  boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::address_v4::loopback(), 0});
  Server onOther(other.local_endpoint().port(), true);
  EXPECT_FALSE(onOther.Start());
  other.close();
  // A failed Start leaves the object usable: the same server starts after the other socket is
  // closed.
  EXPECT_TRUE(onOther.Start()) << "once the port is free";
  // Root may bind low ports, so for root the refusal cannot be expected.
  if (::geteuid() != 0) {
    Server privileged(1, true);
    EXPECT_FALSE(privileged.Start()) << "a port below 1024 without the right to bind it";
  }
}

TEST(ServerMisuse, FixedPortRestartsAfterServedConnections) {
  Server server(0, true);
  ASSERT_TRUE(server.Start());
  const std::uint16_t port = server.GetPort();
  // These exchanges leave recently closed connections on the port, which must not keep the next
  // server from binding it.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RawGet(port, "/x").status, 404);
  server.Stop();
  Server again(port, true);
  EXPECT_TRUE(again.Start());
  again.Stop();
  EXPECT_TRUE(server.Start());
  // The server was created with port 0, yet a restart returns to the port it was first given.
  // `again` has to stop before that, or the port would be taken.
  EXPECT_EQ(server.GetPort(), port);
}

// A process that the host starts while the server listens and has clients must not inherit the
// port or the connections: after Stop the port is free again, and clients see their connections
// end. The shell has exec'd and left a background child behind by the time it has exited.
TEST(ServerMisuse, AChildProcessHoldsNeitherThePortNorTheConnections) {
  Server server(0, true);
  ASSERT_TRUE(server.Start());
  const std::uint16_t port = server.GetPort();
  RawClient idle(port);
  // There is no "Connection: close", so the connection remains open while the child process is
  // started.
  ASSERT_TRUE(idle.Send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(idle.ReadReply().status, 404);
  std::string pid;
  // The shell prints the process number of the background sleep. The sleep's own output goes to
  // /dev/null, so `pid` receives nothing else, and the number is needed to end the child below.
  ASSERT_EQ(RunProgram({"sh", "-c", "sleep 600 </dev/null >/dev/null 2>&1 & echo $!"}, &pid), 0);
  server.Stop();
  // A connection closes towards the client once its last descriptor is gone; a copy inherited by
  // the child would keep it open.
  EXPECT_TRUE(idle.WaitClosed());
  Server again(port, true);
  EXPECT_TRUE(again.Start()) << "the port is not held by the child";
  again.Stop();
  ::kill(std::stoi(pid), SIGKILL);
}

TEST(ServerMisuse, NonStandardExceptionsAreAnswered500) {
  tessel_test::DialogCapture dialogs;
  Server server(0, true);
  // A thrown int has no std::exception base, so a handler for that type alone would miss it. One
  // service is reached by path and the other by expression, which covers both routes.
  auto number =
      MakeService([](const boost::shared_ptr<Request>&, const boost::shared_ptr<MutableResponse>&,
                     const ResponseCallback&) { throw 42; });
  struct Odd {};
  auto odd =
      MakeService([](const boost::shared_ptr<Request>&, const boost::shared_ptr<MutableResponse>&,
                     const ResponseCallback&) { throw Odd(); });
  ASSERT_TRUE(server.RegisterService(Text("/number"), number));
  ASSERT_TRUE(server.RegisterService(boost::regex("/odd"), odd));
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(RawGet(server.GetPort(), "/number").status, 500);
  EXPECT_EQ(RawGet(server.GetPort(), "/odd").status, 500);
}

TEST(ServerMisuse, RequestAndResponseKeptPastTheServer) {
  boost::shared_ptr<Request> request;
  boost::shared_ptr<MutableResponse> response;
  ResponseCallback completion;
  {
    Server server(0, true);
    auto keeper =
        MakeService([&](const boost::shared_ptr<Request>& q,
                        const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
          // The three objects are copied out of the call and outlive the server, which is
          // destroyed at the end of the enclosing block.
          request = q;
          response = r;
          completion = done;
          r->SetPayload(Bytes("kept"));
          done(r);
        });
    ASSERT_TRUE(server.RegisterService(boost::regex("/k.*"), keeper));
    ASSERT_TRUE(server.Start());
    const std::string body = "payload";
    EXPECT_EQ(RawExchange(server.GetPort(),
                          "POST /keep HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n"
                          "Connection: close\r\n\r\n" +
                              body)
                      .find("kept") != std::string::npos,
              true);
  }
  ASSERT_TRUE(request);
  EXPECT_EQ(request->GetResource().ToString(), "/keep");
  EXPECT_EQ(request->GetHeaderValue(Text("host")).ToString(), "x");
  ASSERT_TRUE(request->GetPayload());
  EXPECT_EQ(request->GetPayload()->Size(), 7u);
  ASSERT_TRUE(request->GetRegexMatch());
  // The match consists of positions in the resource text, so it can be read here only if the
  // request keeps that text alive itself.
  EXPECT_EQ((*request->GetRegexMatch())[0].str(), "/keep");
  response->SetStatus(static_cast<tessel::StatusCode>(201));
  completion(response);  // a late second call changes nothing
  // The callback, the response and the request are let go one by one with no server left, so none
  // of their destructors may rely on it.
  completion.clear();
  response.reset();
  request.reset();
}

TEST(ServerMisuse, RestartsUnderTrafficAnswerEachRequestAtMostOnce) {
  auto server = std::make_unique<Server>(0, true);
  auto service = MakeTextService("t");
  ASSERT_TRUE(server->RegisterService(Text("/t"), service));
  ASSERT_TRUE(server->Start());
  const unsigned port = server->GetPort();
  std::atomic<bool> quit{false};
  std::atomic<int> answered{0}, tooMany{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&] {
      while (!quit) {
        // Two requests go out on one connection, and the second asks for it to be closed, which
        // ends the exchange.
        std::string rest = RawExchange(port,
                                       "GET /t HTTP/1.1\r\nHost: x\r\n\r\nGET /t HTTP/1.1\r\nHost: "
                                       "x\r\nConnection: close\r\n\r\n");
        int replies = 0;
        while (!rest.empty()) {
          std::string next;
          // Each pass takes one complete reply off the front and leaves the remainder in `next`. A
          // reply cut off by a stop is incomplete and ends the count.
          if (!ParseReply(rest, &next).complete) break;
          ++replies;
          rest = next;
        }
        // Two requests allow two replies at most; a third would mean that one was answered twice.
        if (replies > 2) ++tooMany;
        answered += replies;
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    const int before = answered;
    // More than five new answers show that the clients have reached the server since its last
    // restart, so the next stop meets real traffic.
    ASSERT_TRUE(WaitFor([&] { return answered > before + 5; })) << "round " << round;
    server->Stop();
    // Registering before Start means that the path is there from the first connection on.
    ASSERT_TRUE(server->RegisterService(Text("/t"), service));
    ASSERT_TRUE(server->Start()) << "round " << round;
    // The clients captured the port number once, so they depend on its staying the same across
    // restarts.
    EXPECT_EQ(server->GetPort(), port);
  }
  // The server is destroyed while the clients are still sending; they are told to quit only
  // afterwards.
  server.reset();
  quit = true;
  for (auto& client : clients) client.join();
  EXPECT_EQ(tooMany, 0);
  EXPECT_EQ(service.use_count(), 1);
}

TEST(ServerMisuse, WrkWhileTheServerStopsStartsAndGoes) {
  TESSEL_REQUIRE_PROGRAM("wrk");
  auto server = std::make_unique<Server>(0, true);
  std::atomic<int> calls{0};
  auto service =
      MakeService([&](const boost::shared_ptr<Request>&,
                      const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
        ++calls;
        r->SetPayload(Bytes("w"));
        done(r);
      });
  ASSERT_TRUE(server->RegisterService(Text("/w"), service));
  ASSERT_TRUE(server->Start());
  const unsigned port = server->GetPort();
  std::string report;
  // Neither success nor a result yet. The wrk thread writes this and `report`, so they are read
  // only after the join.
  int status = -2;
  std::thread wrk([&] {
    status = RunProgram({"wrk", "-t", "2", "-c", "64", "-d", "4s", "--timeout", "2s",
                         "http://127.0.0.1:" + std::to_string(port) + "/w"},
                        &report);
  });
  // Each round waits for wrk's own requests, so wrk has started and connects again.
  for (int round = 0; round < 10; ++round) {
    const int before = calls;
    ASSERT_TRUE(WaitFor([&] { return calls > before + 100; })) << "round " << round;
    server->Stop();
    ASSERT_TRUE(server->RegisterService(Text("/w"), service));
    ASSERT_TRUE(server->Start());
  }
  // wrk may still be running when the server goes; connections that then fail must not spoil its
  // exit status.
  server.reset();
  wrk.join();
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(service.use_count(), 1);
}

TEST(ServerMisuse, ServicesRegisterFromTheExecutorWhileHostsStopAndStart) {
  Server server(0, true);
  std::atomic<int> n{0};
  auto registrar =
      MakeService([&](const boost::shared_ptr<Request>&,
                      const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
        const int i = n++;
        auto s = MakeTextService("x");
        // The service calls back into the server that is running it, possibly while the main
        // thread is inside Stop. Seven names are reused, so many of these registrations are
        // repeats, and their results are not checked.
        server.RegisterService(Text("/x" + std::to_string(i % 7)), s);
        server.RegisterService(boost::regex("/y" + std::to_string(i % 7)), s);
        if (i % 5 == 0) server.RegisterNotFoundService(s);
        done(r);
      });
  ASSERT_TRUE(server.RegisterService(Text("/reg"), registrar));
  ASSERT_TRUE(server.Start());
  const unsigned port = server.GetPort();
  std::atomic<bool> quit{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      while (!quit) RawGet(port, "/reg");
    });
  }
  for (int round = 0; round < 10; ++round) {
    const int before = n;
    ASSERT_TRUE(WaitFor([&] { return n > before + 3; }));
    server.Stop();
    ASSERT_TRUE(server.RegisterService(Text("/reg"), registrar));
    ASSERT_TRUE(server.Start());
  }
  quit = true;
  for (auto& client : clients) client.join();
  server.Stop();
  // The server object still exists here, so a count of 1 shows that Stop itself releases the
  // registered services.
  EXPECT_EQ(registrar.use_count(), 1);
}

TEST(ServerMisuse, ABlockedServiceDoesNotHoldTheOthers) {
  for (const int concurrency : {-1, 0, 2}) {
    Server server(0, true, concurrency);
    Latch release, arrived;
    auto blocker =
        MakeService([&](const boost::shared_ptr<Request>&,
                        const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
          arrived.Open();
          release.Wait();
          done(r);
        });
    auto quick = MakeTextService("q");
    ASSERT_TRUE(server.RegisterService(Text("/block"), blocker));
    ASSERT_TRUE(server.RegisterService(Text("/q"), quick));
    ASSERT_TRUE(server.Start());
    // RawGet waits for its reply, so the blocked request needs a thread of its own.
    std::thread client([&] { RawGet(server.GetPort(), "/block"); });
    // Only when the blocker is known to be running does the quick request prove anything.
    ASSERT_TRUE(arrived.Wait());
    EXPECT_EQ(RawGet(server.GetPort(), "/q").body, "q") << "concurrency " << concurrency;
    // This has to come before the join: the client thread waits for the reply that the blocker is
    // holding back.
    release.Open();
    client.join();
  }
}

TEST(ServerMisuse, DestroyedFromItsServiceAfterItsOwnStop) {
  auto server = std::make_shared<Server>(0, true, 1);
  std::shared_ptr<Server> held = server;
  Latch done;
  auto killer = MakeService([&](const boost::shared_ptr<Request>&,
                                const boost::shared_ptr<MutableResponse>& r,
                                const ResponseCallback& complete) {
    // Stop is called from inside a request it might wait for, and it must return all the same. The
    // destructor that follows then finds a server already stopped.
    held->Stop();
    held.reset();
    done.Open();
    // With the server stopped and gone, completing the response has no connection to write to, and
    // the client reads an empty answer.
    complete(r);
  });
  ASSERT_TRUE(server->RegisterService(Text("/kill"), killer));
  ASSERT_TRUE(server->Start());
  const unsigned port = server->GetPort();
  server.reset();
  EXPECT_EQ(RawExchange(port, "GET /kill HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  EXPECT_TRUE(done.Wait());
  EXPECT_TRUE(WaitFor([&] { return killer.use_count() == 1; }));
}

}  // namespace
}  // namespace tessel::http::server::test
