// Many concurrent keep-alive clients (wrk) against a path service: every request is answered.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "ServerTestSupport.h"

namespace tessel::http::server::test {
namespace {

// The number after `label` in wrk's report, 0 when the line is absent.
long long WrkCount(const std::string& report, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(report, match, std::regex(pattern))) return 0;
  return std::stoll(match[1].str());
}

TEST(ServerLoad, WrkWith256ConnectionsGetsEveryRequestAnswered) {
  TESSEL_REQUIRE_PROGRAM("wrk");
  Server server(0, true);
  std::atomic<long long> calls{0};
  const auto body = Bytes(std::string(100, 'w'));
  auto service =
      MakeService([&](const boost::shared_ptr<Request>&,
                      const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
        ++calls;
        r->SetStatus(static_cast<tessel::StatusCode>(200));
        r->SetPayload(body);
        done(r);
      });
  ASSERT_TRUE(server.RegisterService(Text("/load"), service));
  ASSERT_TRUE(server.Start());
  std::string report;
  const int status = RunProgram({"wrk", "-t", "4", "-c", "256", "-d", "10s", "--timeout", "30s",
                                 "http://127.0.0.1:" + std::to_string(server.GetPort()) + "/load"},
                                &report);
  ASSERT_EQ(status, 0) << report;
  const long long requests = WrkCount(report, R"((\d+) requests in)");
  EXPECT_GT(requests, 0) << report;
  EXPECT_EQ(report.find("Socket errors"), std::string::npos) << report;
  EXPECT_EQ(report.find("Non-2xx"), std::string::npos) << report;
  // wrk counts the answers it read; the service saw at least those requests.
  EXPECT_GE(calls.load(), requests) << report;
  server.Stop();
}

}  // namespace
}  // namespace tessel::http::server::test
