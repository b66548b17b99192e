// A named proxy: plain requests through it, https through a CONNECT tunnel, Basic proxy
// credentials (407 without them), and the <local> bypass.
#include <gtest/gtest.h>

#include "Exchange.h"
#include "tessel_test/Peers.h"

namespace winhttp::test {
namespace {

// Builds the set-up function that an Exchange applies to its request handle. The proxy address is
// copied into it, but the user and password are kept as bare pointers, so they must outlive the
// exchange; the callers here pass literals or null.
std::function<void(HINTERNET)> ThroughProxy(const std::string& proxy,
                                            const char16_t* user = nullptr,
                                            const char16_t* password = nullptr) {
  return [proxy, user, password](HINTERNET r) {
    // The proxy structure takes pointers to writable text, hence these local strings. They have to
    // live until the option has been set.
    std::u16string server = Wide(proxy);
    std::u16string bypass = u"<local>";
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.data(), bypass.data()};
    EXPECT_TRUE(WinHttpSetOption(r, WINHTTP_OPTION_PROXY, &info, sizeof info));
    if (user != nullptr) {
      EXPECT_TRUE(WinHttpSetCredentials(r, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                        user, password, nullptr));
    }
    // Needed for the https rows, where the certificate of the test's nginx would otherwise have to
    // be verified. It is set on plain requests as well.
    DWORD flags = SECURITY_FLAG_IGNORE_ALL_CERT_ERRORS;
    WinHttpSetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  };
}

// `proxyWantsAuth` picks the proxy, while a null `user` means that no credentials are set on the
// request; the rows combine the two freely. `status` is what the caller finally sees, whether it
// came from nginx or from the proxy.
struct ProxyCase {
  const char* name;
  bool https;
  bool proxyWantsAuth;
  const char16_t* user;
  const char16_t* password;
  DWORD status;
};

class ProxyTest : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyTest, GoesThroughTheProxy) {
  const ProxyCase& c = GetParam();
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  TESSEL_START_PEER(proxy, c.proxyWantsAuth ? tessel_test::Tinyproxy::Shared("proxyuser", "proxypw")
                                            : tessel_test::Tinyproxy::Shared());
  // Taken before the exchange, so that the search below looks only at what is logged from here on
  // and cannot be satisfied by an earlier row that used the same proxy.
  const std::size_t logged = proxy->LogSize();
  Session session;
  const std::string url = c.https ? nginx->HttpsUrl("/hello.txt") : nginx->HttpUrl("/hello.txt");
  Exchange exchange(session.handle, url, "GET", "",
                    ThroughProxy(proxy->Address(), c.user, c.password));
  const Outcome outcome = exchange.Run();
  // A refusal by the proxy counts as a response and not as a failed request, even when it answers
  // the CONNECT of an https request. The error is therefore 0 in every row.
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_EQ(outcome.status, c.status) << outcome.rawHeaders << outcome.body;
  if (c.status == 200) {
    EXPECT_EQ(outcome.body, "Hello, world!\n");
  }
  const std::string log = proxy->Log(logged);
  // For https the proxy sees only the host and port of the tunnel, never the path; for http it
  // sees the full URL in the request line. The entry is expected for refused requests too.
  const std::string seen =
      c.https ? "CONNECT 127.0.0.1:" + std::to_string(nginx->HttpsPort()) : "GET " + url;
  EXPECT_NE(log.find(seen), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyTest,
    testing::Values(ProxyCase{"Http", false, false, nullptr, nullptr, 200},
                    ProxyCase{"HttpsTunnel", true, false, nullptr, nullptr, 200},
                    ProxyCase{"HttpWithCredentials", false, true, u"proxyuser", u"proxypw", 200},
                    ProxyCase{"HttpsWithCredentials", true, true, u"proxyuser", u"proxypw", 200},
                    ProxyCase{"HttpWithoutCredentials", false, true, nullptr, nullptr, 407},
                    ProxyCase{"HttpsWithoutCredentials", true, true, nullptr, nullptr, 407},
                    // tinyproxy refuses wrong credentials with 401; its answer is the response.
                    ProxyCase{"HttpsWrongCredentials", true, true, u"proxyuser", u"wrong", 401}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

TEST(Proxy, LocalNamesBypassIt) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  // A proxy that is not there: whatever goes through it cannot connect.
  const std::string deadProxy = "127.0.0.1:" + std::to_string(tessel_test::FreePort());
  Session session;
  Exchange local(session.handle,
                 "http://localhost:" + std::to_string(nginx->HttpPort()) + "/hello.txt", "GET", "",
                 ThroughProxy(deadProxy));
  const Outcome direct = local.Run();
  EXPECT_EQ(direct.status, 200u);
  Exchange dotted(session.handle, nginx->HttpUrl("/hello.txt"), "GET", "", ThroughProxy(deadProxy));
  // This failure shows that the proxy setting was in force, so the 200 above came from the bypass
  // and not from a setting that was ignored.
  EXPECT_EQ(dotted.Run().error, static_cast<DWORD>(ERROR_WINHTTP_CANNOT_CONNECT));
}

TEST(Proxy, SessionProxyAppliesToItsRequests) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  TESSEL_START_PEER(proxy, tessel_test::Tinyproxy::Shared());
  const std::size_t logged = proxy->LogSize();
  const std::u16string address = Wide(proxy->Address());
  // Here the proxy is given when the session is opened. The exchange below gets no set-up
  // function, so a line in the proxy's log can only come from the session's setting.
  HINTERNET session = WinHttpOpen(u"agent", WINHTTP_ACCESS_TYPE_NAMED_PROXY, address.c_str(),
                                  nullptr, WINHTTP_FLAG_ASYNC);
  ASSERT_NE(session, nullptr);
  {
    // The inner scope destroys the exchange before the session handle it works on is closed.
    Exchange exchange(session, nginx->HttpUrl("/hello.txt"));
    EXPECT_EQ(exchange.Run().status, 200u);
  }
  WinHttpCloseHandle(session);
  EXPECT_NE(proxy->Log(logged).find("GET " + nginx->HttpUrl("/hello.txt")), std::string::npos)
      << proxy->Log(logged);
}

}  // namespace
}  // namespace winhttp::test
