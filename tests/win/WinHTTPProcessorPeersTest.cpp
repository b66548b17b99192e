// The client against real servers: nginx (http, https with a self-signed certificate, gzip,
// redirects, Basic auth) and tinyproxy (with and without proxy credentials).
#include <gtest/gtest.h>

#include <plinth/debug/DebugDatabase.h>
#include <string>
#include <winhttp/Errors.h>

#include "tessel_test/ClientTest.h"
#include "tessel_test/Peers.h"
#include "tessel/Client.h"
#include "tessel/Constants.h"
#include "win/WinHTTPProcessor.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

using plinth::utility::Guid;

using PeersTest = ProcessorTest;

TEST_F(PeersTest, NginxServesPlainGzipLargeAndMissing) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  auto response = Get(nginx->HttpUrl("/hello.txt"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_EQ(BodyOf(response), "Hello, world!\n");
  // The status line is kept among the headers under its own text, so it can be counted like a
  // header name.
  EXPECT_EQ(HeaderCount(response, "HTTP/1.1 200 OK"), 1u);

  response = Get(nginx->HttpUrl("/text.txt"));
  // The header still names gzip although the body has been inflated, so it describes what was sent
  // and not what mPayload holds.
  EXPECT_EQ(HeaderOf(response, "CONTENT-ENCODING"), "gzip");
  const std::string inflated = BodyOf(response);
  EXPECT_GT(inflated.size(), 60000u);
  Configuration raw;
  // Leaves the body as received, so the same file now arrives in its compressed form.
  raw.mDecompressResponse = false;
  response = Get(nginx->HttpUrl("/text.txt"), raw);
  const std::string compressed = BodyOf(response);
  EXPECT_LT(compressed.size(), inflated.size());
  // Guards the two index accesses below, which check the bytes that open every gzip stream.
  ASSERT_GE(compressed.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(compressed[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(compressed[1]), 0x8b);

  response = Get(nginx->HttpUrl("/large.bin"));
  EXPECT_EQ(response->mStatus, 200);
  ASSERT_TRUE(response->mPayload);
  // 8 * 1048576 = 8388608 bytes.
  EXPECT_EQ(response->mPayload->Size(), std::size_t(8) << 20);

  response = Get(nginx->HttpUrl("/status/404"));
  // An HTTP error is still a complete response: it keeps its status and the server's body, unlike
  // a failed request with status 0.
  EXPECT_EQ(response->mStatus, 404);
  EXPECT_EQ(BodyOf(response), "missing\n");
}

TEST_F(PeersTest, NginxEchoesWhatTheClientSends) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  HTTPHeaderMap headers;
  headers.emplace(Text("X-Test"), Text("t1"));
  const auto response = Get(nginx->HttpUrl("/echo"), {}, headers);
  ASSERT_TRUE(response);
  // The server answers with what it received, so the body shows what was really sent. Only X-Test
  // is set by this test; the host name with its version and the mention of gzip come from the
  // client.
  const std::string echo = BodyOf(response);
  EXPECT_NE(echo.find("GET"), std::string::npos) << echo;
  EXPECT_NE(echo.find("MyHost/1.2beta"), std::string::npos) << echo;
  EXPECT_NE(echo.find("t1"), std::string::npos) << echo;
  EXPECT_NE(echo.find("gzip"), std::string::npos) << echo;
}

TEST_F(PeersTest, RedirectsFromNginx) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  auto response = Get(nginx->HttpUrl("/chain/1"));
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_EQ(BodyOf(response), "Hello, world!\n");
  // The final response keeps the status lines of the hops before it, so three redirects count as
  // three. The name is looked up in upper case.
  EXPECT_EQ(HeaderCount(response, "HTTP/1.1 302 MOVED TEMPORARILY"), 3u);
  Configuration noRedirects;
  noRedirects.mFollowRedirects = false;
  response = Get(nginx->HttpUrl("/redirect"), noRedirects);
  EXPECT_EQ(response->mStatus, 302);
  const Guid id = Guid::CreateUnique();
  // The default configuration is used here, and yet the 302 itself is the response: a redirect is
  // followed for GET but not for DELETE.
  ASSERT_TRUE(
      mProcessor->DEL(id, mCollector.Receiver(), Text(nginx->HttpUrl("/redirect")), {}, {}));
  EXPECT_EQ(mCollector.WaitFor(id)->mStatus, 302);
}

TEST_F(PeersTest, BasicAuthWithNginx) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  // Without credentials the 401 is passed on as the response.
  EXPECT_EQ(Get(nginx->HttpUrl("/auth/secret.txt"))->mStatus, 401);
  Configuration configuration;
  // User and password are given as one string, joined by a colon.
  configuration.mCredentials = boost::make_shared<plinth::UTF8String>(
      std::string(tessel_test::Nginx::kUser) + ":" + tessel_test::Nginx::kPassword);
  EXPECT_EQ(Get(nginx->HttpUrl("/auth/secret.txt"), configuration)->mStatus, 200);
}

TEST_F(PeersTest, SelfSignedCertificateIsRefusedWhileValidationIsOn) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  const auto response = Get(nginx->HttpsUrl("/hello.txt"));
  ASSERT_TRUE(response);
  // The handshake failed, so there is no HTTP status and the cause is in mUnderlyingLibraryError.
  EXPECT_EQ(response->mStatus, 0);
  EXPECT_EQ(response->mUnderlyingLibraryError, ERROR_WINHTTP_SECURE_FAILURE);
  EXPECT_TRUE(Response::IsBadSSLCACert(response));
  // The switch was read with the first request: switching it on now changes nothing.
  plinth::debug::DebugDatabase::Instance().SetEntry(
      "tessel.debug.DisableCertificateValidationForDebugging", "true");
  EXPECT_EQ(Get(nginx->HttpsUrl("/hello.txt"))->mUnderlyingLibraryError,
            ERROR_WINHTTP_SECURE_FAILURE);
  // The database is shared by the whole process, so the entry is removed to keep it from reaching
  // other code that runs later.
  plinth::debug::DebugDatabase::Instance().RemoveEntry(
      "tessel.debug.DisableCertificateValidationForDebugging");
}

TEST_F(PeersTest, ThroughTinyproxy) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  TESSEL_START_PEER(proxy, tessel_test::Tinyproxy::Shared());
  // The proxy is shared and its log may hold earlier requests. Reading from this size on shows
  // only what this test added.
  const std::size_t logged = proxy->LogSize();
  Configuration configuration;
  configuration.mProxy.mProxyServer = proxy->Address();
  const auto response = Get(nginx->HttpUrl("/hello.txt"), configuration);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_EQ(BodyOf(response), "Hello, world!\n");
  // A direct request would give the same response, so only the log proves that the proxy was used.
  EXPECT_NE(proxy->Log(logged).find("hello.txt"), std::string::npos);
}

TEST_F(PeersTest, ThroughTinyproxyWithCredentials) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  TESSEL_START_PEER(proxy, tessel_test::Tinyproxy::Shared("puser", "ppass"));
  Configuration configuration;
  configuration.mProxy.mProxyServer = proxy->Address();
  // Without credentials the proxy's 407 is the response, without a body.
  auto response = Get(nginx->HttpUrl("/hello.txt"), configuration);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, 407);
  EXPECT_FALSE(response->mPayload);
  // A proxy user alone, without a server, sets nothing: the request goes direct.
  Configuration userOnly;
  userOnly.mProxy.mProxyUser = "puser";
  EXPECT_EQ(Get(nginx->HttpUrl("/hello.txt"), userOnly)->mStatus, 200);

  // The proxy knows the user as "puser", so this passes only if the blanks around the name are
  // removed before it is sent.
  configuration.mProxy.mProxyUser = " puser ";
  configuration.mProxy.mProxyPassword = "ppass";
  // A redirect makes the client send two requests, and a 407 on either would end the chain, so the
  // credentials have to serve both.
  response = Get(nginx->HttpUrl("/redirect"), configuration);
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_EQ(BodyOf(response), "Hello, world!\n");
}

}  // namespace
}  // namespace tessel::testing
