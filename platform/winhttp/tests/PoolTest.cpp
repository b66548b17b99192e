// The session's connection pool and flow control.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Exchange.h"

namespace winhttp::test {
namespace {

struct PoolCase {
  DWORD limit;
  int requests;
};

class Pool : public testing::TestWithParam<PoolCase> {};

TEST_P(Pool, ConcurrentRequestsShareAtMostTheAllowedConnections) {
  const PoolCase& c = GetParam();
  ScriptedServer server([](ScriptedServer::Connection& connection) {
    while (!connection.ReadRequest().empty()) {
      // Slow enough that requests pile up behind the limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (!connection.Write(ScriptedServer::Response("200 OK", {}, "pooled"))) return;
    }
  });
  Session session;
  DWORD limit = c.limit;
  ASSERT_TRUE(
      WinHttpSetOption(session.handle, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &limit, sizeof limit));
  std::vector<std::unique_ptr<Exchange>> exchanges;
  for (int i = 0; i < c.requests; ++i) {
    exchanges.push_back(
        std::make_unique<Exchange>(session.handle, server.Url("/" + std::to_string(i))));
    ASSERT_TRUE(exchanges.back()->Start());
  }
  int ok = 0;
  for (auto& exchange : exchanges) ok += exchange->Wait().body == "pooled";
  EXPECT_EQ(ok, c.requests);
  EXPECT_LE(server.PeakOpen(), static_cast<int>(c.limit));
  EXPECT_GE(server.PeakOpen(), std::min(2, static_cast<int>(c.limit)));
  EXPECT_LE(server.Accepted(), static_cast<int>(c.limit));  // kept alive and reused
}

INSTANTIATE_TEST_SUITE_P(Limits, Pool, testing::Values(PoolCase{1, 40}, PoolCase{8, 200}),
                         [](const testing::TestParamInfo<PoolCase>& info) {
                           return "Limit" + std::to_string(info.param.limit);
                         });

TEST(FlowControl, AnUnreadBodyPausesTheTransfer) {
  constexpr size_t kSize = 64u << 20;
  std::atomic<size_t> sent{0};
  ScriptedServer server([&](ScriptedServer::Connection& c) {
    if (c.ReadRequest().empty()) return;
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
    const std::string piece(64u << 10, 'y');
    while (sent < kSize && !c.Stopping() && c.Write(piece)) sent += piece.size();
  });
  Session session;
  Exchange exchange(session.handle, server.Url("/"));
  exchange.HoldAtHeaders();
  exchange.SetReadSize(65536);
  ASSERT_TRUE(exchange.Start());
  ASSERT_TRUE(exchange.WaitForHeaders());
  // Wait until the server can send no more: the socket buffers and the layer's buffer are full.
  size_t last = 0;
  for (int stable = 0, rounds = 0; stable < 5 && rounds < 400; ++rounds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const size_t now = sent.load();
    stable = now == last ? stable + 1 : 0;
    last = now;
  }
  EXPECT_LT(last, kSize / 2) << "the transfer did not pause";
  exchange.Continue();
  const Outcome outcome = exchange.Wait();
  EXPECT_EQ(outcome.body.size(), kSize);
}

}  // namespace
}  // namespace winhttp::test
