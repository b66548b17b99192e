// What goes on the wire: the request line, the headers added or replaced, and nothing curl would
// add on its own; header lines that could inject further lines are refused.
#include <gtest/gtest.h>

#include "Exchange.h"
#include "tessel_test/Peers.h"

namespace winhttp::test {
namespace {

// Serves every request on a connection with a small answer and records it.
ScriptedServer::ConnectionScript Answering(const std::vector<std::string>& extraHeaders = {}) {
  return [extraHeaders](ScriptedServer::Connection& c) {
    while (!c.ReadRequest().empty())
      if (!c.Write(ScriptedServer::Response("200 OK", extraHeaders, "ok"))) return;
  };
}

std::string HeadOf(const std::string& request) {
  return request.substr(0, request.find("\r\n\r\n") + 4);
}

TEST(RequestHeaders, OnlyWhatTheCallerAskedForIsSent) {
  ScriptedServer server(Answering());
  Session session;
  Exchange exchange(session.handle, server.Url("/path?q=1"), "POST", "body", [](HINTERNET r) {
    const DWORD both = WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE;
    EXPECT_TRUE(WinHttpAddRequestHeaders(r, u"X-Case-Kept: one", static_cast<DWORD>(-1), both));
    EXPECT_TRUE(WinHttpAddRequestHeaders(r, u"x-case-kept: two", static_cast<DWORD>(-1), both));
    EXPECT_TRUE(WinHttpAddRequestHeaders(r, u"Accept-Charset:UTF-8", static_cast<DWORD>(-1), both));
    EXPECT_TRUE(
        WinHttpAddRequestHeaders(r, u"X-Dup: a", static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD));
    EXPECT_TRUE(
        WinHttpAddRequestHeaders(r, u"X-Dup: b", static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD));
    EXPECT_FALSE(WinHttpAddRequestHeaders(r, u"X-Dup: c", static_cast<DWORD>(-1),
                                          WINHTTP_ADDREQ_FLAG_ADD_IF_NEW));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_HEADER_ALREADY_EXISTS));
    EXPECT_FALSE(WinHttpAddRequestHeaders(r, u"X-Absent: c", static_cast<DWORD>(-1),
                                          WINHTTP_ADDREQ_FLAG_REPLACE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_HEADER_NOT_FOUND));
  });
  const Outcome outcome = exchange.Run();
  ASSERT_EQ(outcome.status, 200u);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string port = std::to_string(server.Port());
  EXPECT_EQ(HeadOf(requests[0].text),
            "POST /path?q=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                port +
                "\r\n"
                "User-Agent: WinHttpTest/1.0\r\n"
                "x-case-kept: two\r\n"
                "Accept-Charset: UTF-8\r\n"
                "X-Dup: a\r\n"
                "X-Dup: b\r\n"
                "Content-Length: 4\r\n\r\n");
  EXPECT_EQ(requests[0].body, "body");
}

TEST(RequestHeaders, CallerUserAgentReplacesTheSessionsAndEmptyPostHasLength) {
  ScriptedServer server(Answering());
  Session session;
  Exchange exchange(session.handle, server.Url("/"), "POST", "", [](HINTERNET r) {
    WinHttpAddRequestHeaders(r, u"User-Agent: Mine/2", static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD);
  });
  ASSERT_EQ(exchange.Run().status, 200u);
  const std::string head = HeadOf(server.Requests().at(0).text);
  EXPECT_NE(head.find("User-Agent: Mine/2\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("WinHttpTest"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 0\r\n"), std::string::npos) << head;
}

TEST(RequestHeaders, CookiesAreNeitherKeptNorSent) {
  ScriptedServer server(Answering({"Set-Cookie: id=42; Path=/"}));
  Session session;
  for (int i = 0; i < 2; ++i) {
    Exchange exchange(session.handle, server.Url("/"));
    ASSERT_EQ(exchange.Run().status, 200u);
  }
  for (const auto& request : server.Requests())
    EXPECT_EQ(request.text.find("Cookie"), std::string::npos) << request.text;
}

TEST(RequestHeaders, LinesThatCouldInjectAreRefused) {
  ScriptedServer server(Answering());
  Session session;
  Exchange exchange(session.handle, server.Url("/"));
  HINTERNET r = exchange.Request();
  struct Case {
    const char16_t* line;
    DWORD error;
  };
  const Case cases[] = {
      {u"X-A: 1\r\nX-B: 2", ERROR_INVALID_PARAMETER},
      {u"X-A: 1\nHost: evil", ERROR_INVALID_PARAMETER},
      {u"X-A: 1\r", ERROR_INVALID_PARAMETER},
      {u"X-A: 1\r\n", ERROR_INVALID_PARAMETER},
      {u"", ERROR_INVALID_PARAMETER},
      {u"No colon here", ERROR_WINHTTP_INVALID_HEADER},
      {u": no name", ERROR_WINHTTP_INVALID_HEADER},
      {u"Bad Name: x", ERROR_WINHTTP_INVALID_HEADER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(
        WinHttpAddRequestHeaders(r, c.line, static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD))
        << Narrow(c.line);
    EXPECT_EQ(GetLastError(), c.error) << Narrow(c.line);
  }
  // The same through WinHttpSendRequest's additional headers.
  EXPECT_FALSE(
      WinHttpSendRequest(r, u"X-A: 1\r\nX-B: 2", static_cast<DWORD>(-1), nullptr, 0, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.status, 200u);
  const std::string head = HeadOf(server.Requests().at(0).text);
  EXPECT_EQ(head.find("X-A"), std::string::npos) << head;
  EXPECT_EQ(head.find("evil"), std::string::npos) << head;
}

TEST(RequestHeaders, ObjectNamesAreEscapedAndFragmentsDropped) {
  ScriptedServer server(Answering());
  Session session;
  HINTERNET connect = WinHttpConnect(session.handle, u"127.0.0.1", server.Port(), 0);
  ASSERT_NE(connect, nullptr);
  HINTERNET request =
      WinHttpOpenRequest(connect, u"GET", u"/a b\u00e9?x=1#frag", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(WinHttpOpenRequest(connect, u"GET X", u"/", nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connect);
  Exchange exchange(session.handle, server.Url("/a b?x=1#frag"));
  ASSERT_EQ(exchange.Run().status, 200u);
  EXPECT_EQ(server.Requests().at(0).text.substr(0, 24), "GET /a%20b?x=1 HTTP/1.1\r");
}

}  // namespace
}  // namespace winhttp::test

namespace winhttp::test {
namespace {

struct CredentialsCase {
  const char* name;
  const char16_t* user;
  const char16_t* password;
  DWORD status;
};

class ServerCredentials : public testing::TestWithParam<CredentialsCase> {};

TEST_P(ServerCredentials, BasicAgainstNginx) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  const CredentialsCase& c = GetParam();
  Session session;
  Exchange exchange(session.handle, nginx->HttpUrl("/auth/secret.txt"), "GET", "",
                    [&](HINTERNET r) {
                      if (c.user != nullptr) {
                        EXPECT_TRUE(WinHttpSetCredentials(r, WINHTTP_AUTH_TARGET_SERVER,
                                                          WINHTTP_AUTH_SCHEME_BASIC, c.user,
                                                          c.password, nullptr));
                      }
                    });
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_EQ(outcome.status, c.status);
  if (c.status == 200) {
    EXPECT_EQ(outcome.body, "secret\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Credentials, ServerCredentials,
                         testing::Values(CredentialsCase{"Right", u"tessel", u"s3cret", 200},
                                         CredentialsCase{"Wrong", u"tessel", u"nope", 401},
                                         CredentialsCase{"None", nullptr, nullptr, 401}),
                         [](const testing::TestParamInfo<CredentialsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace winhttp::test
