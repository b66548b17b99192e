// The session's connection pool and flow control.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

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
  std::mutex mutex;
  std::condition_variable changed;
  int opened = 0;
  bool allOpened = true;
  ScriptedServer server([&](ScriptedServer::Connection& connection) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++opened;
      changed.notify_all();
    }
    for (bool first = true; !connection.ReadRequest().empty(); first = false) {
      if (first) {
        // No answer until the pool has opened every connection it may: until then all the
        // requests wait, every allowed connection is busy, and one more would break the limit.
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, tessel_test::kTimeout,
                              [&] { return opened >= static_cast<int>(c.limit); }))
          allOpened = false;
      }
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
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(allOpened) << "the pool did not open the connections the limit allows";
  }
  EXPECT_EQ(server.PeakOpen(), static_cast<int>(c.limit));
  EXPECT_EQ(server.Accepted(), static_cast<int>(c.limit));  // kept alive and reused
}

INSTANTIATE_TEST_SUITE_P(Limits, Pool, testing::Values(PoolCase{1, 40}, PoolCase{8, 200}),
                         [](const testing::TestParamInfo<PoolCase>& info) {
                           return "Limit" + std::to_string(info.param.limit);
                         });

TEST(FlowControl, AnUnreadBodyPausesTheTransfer) {
  constexpr size_t kSize = 64u << 20;
  // With nothing read, the server's writes stop once the socket buffers and the layer's buffer
  // are full: no write for this long means they have stopped.
  constexpr auto kQuiet = std::chrono::milliseconds(500);
  std::mutex mutex;
  std::condition_variable changed;
  size_t sent = 0;
  ScriptedServer server([&](ScriptedServer::Connection& c) {
    if (c.ReadRequest().empty()) return;
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
    const std::string piece(64u << 10, 'y');
    for (size_t done = 0; done < kSize && !c.Stopping() && c.Write(piece);) {
      done += piece.size();
      std::lock_guard<std::mutex> lock(mutex);
      sent = done;
      changed.notify_all();
    }
  });
  Session session;
  Exchange exchange(session.handle, server.Url("/"));
  exchange.HoldAtHeaders();
  exchange.SetReadSize(65536);
  ASSERT_TRUE(exchange.Start());
  ASSERT_TRUE(exchange.WaitForHeaders());
  {
    // Every write is awaited as it comes; the wait ends when the writes stop, or when so much
    // has gone that the layer cannot have paused.
    std::unique_lock<std::mutex> lock(mutex);
    for (size_t seen = sent;
         seen < kSize / 2 && changed.wait_for(lock, kQuiet, [&] { return sent != seen; });)
      seen = sent;
    EXPECT_LT(sent, kSize / 2) << "the transfer did not pause";
  }
  exchange.Continue();
  const Outcome outcome = exchange.Wait();
  EXPECT_EQ(outcome.body.size(), kSize);
}

}  // namespace
}  // namespace winhttp::test
