// Time-outs and limits against clients that are slow, silent or too many, with time-outs made
// short through the layer.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture.hpp"

namespace {

using namespace pion_test;
using namespace tessel_test;
using namespace std::chrono_literals;
using pion::http::request_ptr;
using pion::tcp::connection_ptr;

class Timeouts : public ServerTest {
 protected:
  void SetUp() override {
    pion::tcp::timeouts t;
    t.head = 300ms;
    t.body = 300ms;
    t.keep_alive = 300ms;
    t.send = 300ms;
    server->set_timeouts(t);
    server->add_resource("/", named("ok"));
    start();
  }
};

TEST(TimeoutDefaults, AreNginxs) {
  pion::http::server server(0);
  const auto t = server.get_timeouts();
  EXPECT_EQ(t.head, 60s);
  EXPECT_EQ(t.body, 60s);
  EXPECT_EQ(t.keep_alive, 75s);
  EXPECT_EQ(t.send, 60s);
  EXPECT_EQ(server.get_max_connections(), 10000u);
}

TEST_F(Timeouts, AnIncompleteRequestGets408AndIsClosed) {
  const std::string post = "POST / HTTP/1.1\r\nHost: x\r\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"half a request line", "GET / HT"},
      {"half a head", "GET / HTTP/1.1\r\nHost: x\r\nX-Half: "},
      {"only empty lines", "\r\n\r\n"},
      {"half a body", post + "Content-Length: 10\r\n\r\nabc"},
      {"waiting for a chunk", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
      {"half a chunk line", post + "Transfer-Encoding: chunked\r\n\r\n3;a="},
      {"no body after 100-continue", post + "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n"},
  };
  // All at once: the time-outs run side by side.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(clients.back()->Send(c.bytes)) << c.what;
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto& c = cases[i];
    RawClient& client = *clients[i];
    auto a = client.ReadReply();
    if (a.status == 100) a = client.ReadReply();
    EXPECT_EQ(a.status, 408) << c.what;
    EXPECT_EQ(a.Header("Connection"), "close") << c.what;
    EXPECT_TRUE(client.WaitClosed()) << c.what;
  }
  EXPECT_EQ(get("/").body, "ok");
}

TEST_F(Timeouts, SilentAndIdleConnectionsAreClosedQuietly) {
  RawClient silent(port);
  RawClient idle(port);
  ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(idle.ReadReply().body, "ok");
  EXPECT_EQ(silent.ReadAll(), "");
  EXPECT_EQ(idle.ReadAll(), "");
  EXPECT_TRUE(WaitFor([&] { return server->get_connections() == 0; }));
}

TEST_F(Timeouts, AClientThatDoesNotReadItsAnswerIsCutOff) {
  std::atomic<bool> failed{false};
  Latch written;
  server->add_resource("/big", [&](const request_ptr& req, const connection_ptr& conn) {
    auto writer = pion::http::response_writer::create(
        conn, req, [&, conn](const boost::system::error_code& ec) {
          failed = static_cast<bool>(ec);
          written.Open();
          conn->finish();
        });
    static const std::string kBody(64 * 1024 * 1024, 'b');
    writer->write_no_copy(kBody);
    writer->send();
  });
  RawClient c(port, std::chrono::seconds(20), 4096);
  ASSERT_TRUE(c.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(written.Wait());
  EXPECT_TRUE(failed);
  EXPECT_TRUE(WaitFor([&] { return server->get_connections() == 0; }));
}

// Slowloris: a thousand connections that send their heads a byte at a time neither keep
// others from being served nor stay open past the head time-out.
TEST(Trickle, ConnectionsTricklingTheirHeadAreClosedWhileOthersAreServed) {
  constexpr std::size_t kTricklers = 1000;
  const unsigned long limit = RaiseDescriptorLimit(2 * kTricklers + 200);
  if (limit < 2 * kTricklers + 100) GTEST_SKIP() << "descriptor limit " << limit << " is too low";
  pion::http::server server(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  pion::tcp::timeouts t;
  t.head = 1s;
  server.set_timeouts(t);
  server.add_resource("/", named("served"));
  server.start();
  const unsigned port = server.get_port();

  std::vector<std::unique_ptr<RawClient>> tricklers;
  for (std::size_t i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(tricklers.back()->Connected());
  }
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  std::vector<bool> answered(kTricklers, false);
  std::size_t remaining = kTricklers;
  int servedWhileTrickling = 0;
  // Each round every trickler sends one more byte and one ordinary request is served; the
  // rounds go on until every trickler has its answer.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (std::size_t round = 0; remaining > 0 && std::chrono::steady_clock::now() < deadline;
       ++round) {
    const char next = round < head.size() ? head[round] : 'a';
    for (std::size_t i = 0; i < kTricklers; ++i) {
      if (answered[i]) continue;
      if (tricklers[i]->HasInput()) {
        answered[i] = true;
        --remaining;
        continue;
      }
      tricklers[i]->Send(std::string(1, next));
    }
    const auto a = RequestOnce(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(a.body, "served") << "round " << round;
    if (a.body == "served" && remaining > 0) ++servedWhileTrickling;
  }
  ASSERT_EQ(remaining, 0u) << "tricklers still open";
  // The ordinary requests were served while tricklers still held their connections open, not
  // only once the time-out had closed them all.
  EXPECT_GT(servedWhileTrickling, 0);
  for (auto& c : tricklers) {
    const auto a = c->ReadReply();
    EXPECT_EQ(a.status, 408);
    EXPECT_TRUE(c->WaitClosed());
  }
  tricklers.clear();
  EXPECT_TRUE(WaitFor([&] { return server.get_connections() == 0; }));
}

TEST_F(ServerTest, ConnectionsBeyondTheMaximumAreClosedAtOnce) {
  server->set_max_connections(2);
  server->add_resource("/", named("ok"));
  start();
  auto first = std::make_unique<RawClient>(port);
  RawClient second(port);
  ASSERT_TRUE(first->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(first->ReadReply().body, "ok");
  ASSERT_TRUE(second.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(second.ReadReply().body, "ok");
  {
    RawClient third(port);
    third.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(third.ReadAll(), "");
  }
  first.reset();
  EXPECT_TRUE(WaitFor([&] { return server->get_connections() < 2; }));
  RawClient fourth(port);
  ASSERT_TRUE(fourth.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(fourth.ReadReply().body, "ok");
}

}  // namespace
