/*
 * Takes a running server through start, stop, clear and the loss of clients, and checks what raw
 * sockets, the log and the connection count show. The tests use the server and port of the
 * fixture, and those that need a request to stay open park it in held_requests. Calls that block
 * until such a request ends run on a thread of their own, so that the test can look at the state
 * in between and then release them. The last test covers the process-wide shutdown flag instead.
 */
#include <algorithm>
#include <atomic>
#include <iostream>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <pion/process.hpp>

#include "server_fixture.hpp"
#include "tessel_test/Wait.h"

namespace {

using namespace pion_test;
using namespace tessel_test;
using pion::http::request_ptr;
using pion::tcp::connection_ptr;
using plinth::logging::kLogLevelError;
using plinth::logging::kLogLevelInformation;

// Keeps the requests a handler did not answer yet.
struct held_requests {
  // Guards held, which the handler fills on a server thread while the test's thread empties it.
  std::mutex mutex;
  // An entry keeps its connection referenced until answer_all() clears the list; stop(true) and
  // clear() are seen waiting on that below.
  std::vector<std::pair<request_ptr, connection_ptr>> held;
  Latch arrived;

  // The handler captures this, so the struct has to outlive the requests routed to it.
  pion::http::server::request_handler_t handler() {
    return [this](const request_ptr& req, const connection_ptr& conn) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        held.emplace_back(req, conn);
      }
      // Opened after the pair is stored, so a test that has waited on it finds the request in
      // held.
      arrived.Open();
    };
  }
  void answer_all(const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [req, conn] : held) answer(req, conn, body);
    held.clear();
  }
};

TEST_F(ServerTest, StartOnATakenPortThrowsAfterLogging) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, which the blocker then occupies.
  boost::asio::ip::tcp::acceptor blocker(io, {boost::asio::ip::address_v4::loopback(), 0});
  const unsigned taken = blocker.local_endpoint().port();
  server = std::make_unique<pion::http::server>(boost::asio::ip::tcp::endpoint(
      boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(taken)));
  clear_logged();
  EXPECT_THROW(server->start(), boost::system::system_error);
  EXPECT_TRUE(was_logged(kLogLevelError, "Unable to bind to port " + std::to_string(taken)));
  EXPECT_FALSE(server->is_listening());
  EXPECT_EQ(server->get_port(), taken);
  // Nothing changed: once the port is free the server starts.
  blocker.close();
  server->add_resource("/", named("up"));
  start();
  EXPECT_EQ(get("/").body, "up");
}

TEST_F(ServerTest, StartTwiceKeepsOneListenerOnTheBoundPort) {
  // Before the first start no port is bound yet, so the requested 0 is reported.
  EXPECT_EQ(server->get_port(), 0u);
  clear_logged();
  start();
  EXPECT_NE(port, 0u);
  server->start();
  EXPECT_EQ(server->get_port(), port);
  EXPECT_TRUE(server->is_listening());
  int starts = 0;
  // The comparison adds 0 or 1 per entry; a second listener's message would make the sum 2.
  for (const auto& e : logged())
    starts += e.message == "Starting server on port " + std::to_string(port);
  EXPECT_EQ(starts, 1);
  server->stop();
  EXPECT_TRUE(
      was_logged(kLogLevelInformation, "Shutting down server on port " + std::to_string(port)));
  EXPECT_FALSE(RawClient(port).Connected());
  // Started again, it listens on the port it had.
  server->add_resource("/", named("again"));
  server->start();
  EXPECT_EQ(server->get_port(), port);
  EXPECT_EQ(get("/").body, "again");
}

TEST_F(ServerTest, AddingAndRemovingResourcesIsLogged) {
  clear_logged();
  // Added with a trailing slash and removed without it: the log names /r both times.
  server->add_resource("/r/", named("r"));
  server->remove_resource("/r");
  EXPECT_TRUE(was_logged(kLogLevelInformation, "Added request handler for HTTP resource: /r"));
  EXPECT_TRUE(was_logged(kLogLevelInformation, "Removed request handler for HTTP resource: /r"));
}

TEST_F(ServerTest, StopWaitsForAnOpenRequestAndClosesIdleConnections) {
  held_requests held;
  server->add_resource("/hold", held.handler());
  server->add_resource("/quick", named("quick"));
  start();
  // Three clients in three states: idle after an answer, halfway through a request head, and
  // waiting on a handler. Only the last may hold up the stop.
  RawClient idle(port);
  ASSERT_TRUE(idle.Send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(idle.ReadReply().body, "quick");
  RawClient partial(port);
  ASSERT_TRUE(partial.Send("GET /quick HTTP/1.1\r\nHost: x\r\nHo"));
  RawClient busy(port);
  ASSERT_TRUE(busy.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Without this wait the stop could begin before the request has reached its handler, and busy
  // would be closed like the others.
  ASSERT_TRUE(held.arrived.Wait());

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    server->stop(true);
    stopped = true;
  });
  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_TRUE(partial.WaitClosed());
  EXPECT_TRUE(WaitFor([&] { return !server->is_listening(); }));
  // Meaningful only after the three waits above, which show that the stop is well under way.
  EXPECT_FALSE(stopped);  // still waiting for the held request
  held.answer_all("late");
  const auto a = busy.ReadReply();
  EXPECT_EQ(a.body, "late");
  EXPECT_EQ(a.Header("Connection"), "close");
  EXPECT_TRUE(busy.WaitClosed());
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(server->get_connections(), 0u);
}

TEST_F(ServerTest, ClearClosesOpenConnectionsAtOnce) {
  held_requests held;
  server->add_resource("/hold", held.handler());
  start();
  RawClient busy(port);
  ASSERT_TRUE(busy.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(held.arrived.Wait());
  std::atomic<bool> cleared{false};
  // clear() blocks while the request is held, so it needs its own thread; this one has to call
  // answer_all().
  std::thread clearer([&] {
    server->clear();
    cleared = true;
  });
  EXPECT_TRUE(busy.WaitClosed());
  EXPECT_FALSE(cleared);        // the held request still holds its connection
  held.answer_all("too late");  // written to a closed connection: nothing arrives
  clearer.join();
  EXPECT_TRUE(cleared);
  EXPECT_FALSE(server->is_listening());
  server->start();
  // Read again by hand, as this restart bypasses the fixture's start().
  port = server->get_port();
  EXPECT_EQ(get("/hold").status, 404);  // the resources are gone
}

TEST_F(ServerTest, FinishingWithoutAnAnswerClosesTheConnection) {
  server->add_resource("/", [](const request_ptr&, const connection_ptr& conn) {
    conn->finish();
    conn->finish();  // only the first counts
  });
  start();
  RawClient c(port);
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Closed by the server, not merely silent until the client's time-out.
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(c.ReadAll(), "");
}

TEST_F(ServerTest, FinishingWhileTheAnswerIsWrittenWaitsForTheWrite) {
  server->add_resource("/", [](const request_ptr& req, const connection_ptr& conn) {
    auto writer = pion::http::response_writer::create(conn, req);
    // Static, so the bytes outlive the handler while the write goes on. At 4 MiB the write is
    // unlikely to be over when finish() is called.
    static const std::string kBody(4 * 1024 * 1024, 'w');
    writer->write_no_copy(kBody);
    writer->send();
    conn->finish();
  });
  start();
  RawClient c(port);
  // Two pipelined requests: the second answer shows that the early finish() neither cut the first
  // short nor closed the connection.
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  for (int i = 0; i < 2; ++i) {
    const auto a = c.ReadReply();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.size(), 4u * 1024 * 1024);
  }
}

TEST_F(ServerTest, AConnectionNobodyHoldsAnyMoreIsClosed) {
  // Returns without answering or keeping a reference, so letting go of the connection is all that
  // can close it.
  server->add_resource("/drop", [](const request_ptr&, const connection_ptr&) {});
  server->add_resource("/", named("ok"));
  start();
  RawClient c(port);
  ASSERT_TRUE(c.Send("GET /drop HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.ReadAll(), "");
  // Polled, since the client can see the close before the server has updated its count.
  EXPECT_TRUE(WaitFor([&] { return server->get_connections() == 0; }));
  EXPECT_EQ(get("/").body, "ok");
}

TEST_F(ServerTest, ASecondAnswerToOneRequestWritesNothing) {
  std::atomic<int> calls{0};
  server->add_resource("/", [&](const request_ptr& req, const connection_ptr& conn) {
    // Numbers the answers by request, so that the client can tell which call and which writer
    // produced each one.
    const int n = ++calls;
    auto first = pion::http::response_writer::create(
        conn, req, [conn](const boost::system::error_code&) { conn->finish(); });
    auto second = pion::http::response_writer::create(
        conn, req, [conn](const boost::system::error_code&) { conn->finish(); });
    first->write("first " + std::to_string(n));
    second->write("second " + std::to_string(n));
    first->send();
    second->send();
  });
  start();
  RawClient c(port);
  ASSERT_TRUE(c.Send(
      "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(c.ReadReply().body, "first 1");
  // A stray "second 1" would turn up here, ahead of "first 2"; a stray "second 2" would be left
  // for ReadAll().
  EXPECT_EQ(c.ReadReply().body, "first 2");
  EXPECT_EQ(c.ReadAll(), "");
}

TEST_F(ServerTest, ClientsThatGoAwayEarlyDoNotDisturbOthers) {
  // A promise can be set only once, so /big may be requested only once in this test.
  std::promise<boost::system::error_code> big_written;
  server->add_resource("/big", [&](const request_ptr& req, const connection_ptr& conn) {
    auto writer = pion::http::response_writer::create(
        conn, req, [&, conn](const boost::system::error_code& ec) {
          big_written.set_value(ec);
          conn->finish();
        });
    static const std::string kChunk(1024 * 1024, 'b');
    // The same 1 MiB chunk 64 times: 64 MiB are far more than socket buffers usually take, so the
    // write is still going on when the client leaves.
    for (int i = 0; i < 64; ++i) writer->write_no_copy(kChunk);
    writer->send();
  });
  server->add_resource("/", named("fine"));
  start();
  {
    RawClient c(port);
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: x\r\nHost"));
  }
  {
    RawClient c(port);
    // Announces 100 bytes of body but sends 9, then leaves as the scope ends.
    ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly part"));
  }
  {
    RawClient c(port);
    ASSERT_TRUE(c.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  auto written = big_written.get_future();
  ASSERT_EQ(written.wait_for(tessel_test::kTimeout), std::future_status::ready);
  EXPECT_TRUE(written.get());  // the write failed: the client had gone
  EXPECT_EQ(get("/").body, "fine");
  EXPECT_TRUE(WaitFor([&] { return server->get_connections() == 0; }));
}

TEST_F(ServerTest, ThousandsOfIdleConnectionsDoNotStopTheServer) {
  // Both ends of every connection live in this process.
  const unsigned long limit = RaiseDescriptorLimit(2 * 2000 + 200);
  // Two descriptors per connection, with 200 kept for everything else: a limit of 4200 allows all
  // 2000, one of 1024 allows 412.
  const std::size_t kIdle = std::min<unsigned long>(2000, (limit - 200) / 2);
  if (kIdle < 2000)
    std::cerr << "descriptor limit " << limit << ": " << kIdle << " idle connections\n";
  server->add_resource("/", named("served"));
  start();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(idle.back()->Connected()) << i;
    // Every other client stops inside a header line, so the server holds both silent connections
    // and half-read requests.
    if (i % 2) idle.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nX-Partial: ");
  }
  EXPECT_TRUE(WaitFor([&] { return server->get_connections() >= kIdle; }));
  EXPECT_EQ(get("/").body, "served");
  idle.clear();
  EXPECT_TRUE(WaitFor([&] { return server->get_connections() == 0; }));
}

TEST(Process, ShutdownReleasesWaiters) {
  pion::process::initialize();
  EXPECT_FALSE(pion::process::is_shutdown_raised());
  auto waiter = std::async(std::launch::async, [] { pion::process::wait_for_shutdown(); });
  // The waiter may get to its wait before or after this call; it has to return either way.
  pion::process::shutdown();
  EXPECT_TRUE(pion::process::is_shutdown_raised());
  EXPECT_EQ(waiter.wait_for(tessel_test::kTimeout), std::future_status::ready);
  pion::process::wait_for_shutdown();  // already raised: returns at once
  // Only after the waiter is done: lowering the flag sooner could leave it waiting. The flag is
  // shared by the process, so it's also put back for other tests.
  pion::process::initialize();
  EXPECT_FALSE(pion::process::is_shutdown_raised());
}

}  // namespace
