// Redirects: announced, then followed; at most ten; never from https to http; and not at all when
// the request disables them.
#include <gtest/gtest.h>

#include "Exchange.h"
#include "tessel_test/Peers.h"

namespace winhttp::test {
namespace {

// Has the signature of an Exchange's set-up function and is passed as one. It is set on the
// request before the first hop and must still hold when a redirect leads to https.
void IgnoreCertificates(HINTERNET request) {
  DWORD flags = SECURITY_FLAG_IGNORE_ALL_CERT_ERRORS;
  WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
}

TEST(Redirect, FollowedAfterItsNotification) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  Session session;
  Exchange exchange(session.handle, nginx->HttpUrl("/redirect"));
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(outcome.body, "Hello, world!\n");
  // The whole list is compared, so a missing, extra or misplaced notification fails the test. The
  // redirect is announced once, between send and headers, and the 302 does not cause a headers
  // notification of its own.
  EXPECT_EQ(outcome.notifications,
            (std::vector<DWORD>{kSend, kRedirect, kHeaders, kData, kRead, kData, kRead}));
  // This has to be an ASSERT: the lines below index element 0 of the lists kept for redirects.
  ASSERT_EQ(outcome.redirectStatuses, std::vector<DWORD>{302});
  // During the notification the redirect response itself is what the headers give.
  EXPECT_EQ(outcome.redirectHeaders[0].rfind("HTTP/1.1 302 Moved Temporarily\r\n", 0), 0u)
      << outcome.redirectHeaders[0];
  EXPECT_NE(outcome.redirectHeaders[0].find("Location: "), std::string::npos);
  // The announced target is a complete URL with scheme, host and port.
  EXPECT_EQ(outcome.redirectTargets[0], nginx->HttpUrl("/hello.txt"));
  // rfind with position 0 can only match at the very start, so this asks whether the text begins
  // with the status line. Once the redirect has been followed, the headers are those of the final
  // answer.
  EXPECT_EQ(outcome.rawHeaders.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(Redirect, ChainIsFollowedToTheEnd) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  Session session;
  Exchange exchange(session.handle, nginx->HttpUrl("/chain/1"));
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.status, 200u);
  // One entry for each hop: three redirects are announced before the 200 that ends the chain.
  EXPECT_EQ(outcome.redirectStatuses, (std::vector<DWORD>{302, 302, 302}));
  EXPECT_EQ(outcome.body, "Hello, world!\n");
}

TEST(Redirect, DisabledGivesTheRedirectResponse) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  Session session;
  // The feature is switched off on the request before it is sent. The 302 then becomes the final
  // response, with its Location header readable and no redirect announced.
  Exchange exchange(session.handle, nginx->HttpUrl("/redirect"), "GET", "", [](HINTERNET r) {
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    EXPECT_TRUE(WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable));
  });
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.status, 302u);
  EXPECT_TRUE(outcome.redirectStatuses.empty());
  EXPECT_NE(outcome.rawHeaders.find("Location: "), std::string::npos);
}

TEST(Redirect, HttpsToHttpIsNotFollowed) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  Session session;
  // Certificate errors are ignored here so that the https request itself succeeds, and what is
  // tested is only the step down to http.
  Exchange exchange(session.handle, nginx->HttpsUrl("/to-http"), "GET", "", IgnoreCertificates);
  const Outcome outcome = exchange.Run();
  // Declining to follow is not an error. The caller gets the 302 as an ordinary response, just as
  // when redirects are disabled.
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_EQ(outcome.status, 302u);
  EXPECT_TRUE(outcome.redirectStatuses.empty());
}

TEST(Redirect, HttpToHttpsIsFollowed) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  Session session;
  // The first request is plain http, but the certificate setting is already needed, because the
  // second hop is https on the same request handle.
  Exchange exchange(session.handle, nginx->HttpUrl("/to-https"), "GET", "", IgnoreCertificates);
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(outcome.redirectStatuses, std::vector<DWORD>{302});
  EXPECT_EQ(outcome.body, "Hello, world!\n");
}

// /hop/N redirects to /hop/N-1; /hop/0 answers.
ScriptedServer::ConnectionScript Hops() {
  // Runs for one connection and answers request after request on it, so the hops can reuse the
  // connection. An empty request ends the loop.
  return [](ScriptedServer::Connection& c) {
    for (std::string request; !(request = c.ReadRequest()).empty();) {
      // The 5 skips the text "/hop/", and atoi stops at the space after the number: "GET /hop/10
      // HTTP/1.1" gives 10. The request must contain "/hop/" for this to work.
      const int n = std::atoi(request.c_str() + request.find("/hop/") + 5);
      const bool sent = n == 0 ? c.Write(ScriptedServer::Response("200 OK", {}, "end"))
                               : c.Write(ScriptedServer::Response(
                                     "302 Found", {"Location: /hop/" + std::to_string(n - 1)}, ""));
      if (!sent) return;
    }
  };
}

// From /hop/10 the redirects lead to 9, 8 and so on down to 0, which is ten of them, and the
// eleventh request gets the 200. From /hop/11 the 302 sent by /hop/1 would be the eleventh
// redirect, and the request fails there.
TEST(Redirect, TenAreFollowedAndTheEleventhFails) {
  ScriptedServer server(Hops());
  Session session;
  Exchange ten(session.handle, server.Url("/hop/10"));
  const Outcome ok = ten.Run();
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.redirectStatuses.size(), 10u);
  EXPECT_EQ(ok.body, "end");

  Exchange eleven(session.handle, server.Url("/hop/11"));
  const Outcome failed = eleven.Run();
  EXPECT_EQ(failed.error, static_cast<DWORD>(ERROR_WINHTTP_REDIRECT_FAILED));
  EXPECT_EQ(failed.errorApi, static_cast<DWORD>(API_RECEIVE_RESPONSE));
  // The redirect that breaks the limit is not announced, so the list stops at ten here too.
  EXPECT_EQ(failed.redirectStatuses.size(), 10u);
}

TEST(Redirect, SeeOtherTurnsPostIntoGetAndTemporaryKeepsIt) {
  // Any request other than the two POSTs is answered with its own method as the body, so the body
  // of the outcome tells which method arrived at /target.
  ScriptedServer server([](ScriptedServer::Connection& c) {
    for (std::string request; !(request = c.ReadRequest()).empty();) {
      std::string answer;
      if (request.rfind("POST /303", 0) == 0)
        answer = ScriptedServer::Response("303 See Other", {"Location: /target"}, "");
      else if (request.rfind("POST /307", 0) == 0)
        answer = ScriptedServer::Response("307 Temporary Redirect", {"Location: /target"}, "");
      else
        answer = ScriptedServer::Response("200 OK", {}, request.substr(0, request.find(' ')));
      if (!c.Write(answer)) return;
    }
  });
  Session session;
  Exchange seeOther(session.handle, server.Url("/303"), "POST", "data");
  EXPECT_EQ(seeOther.Run().body, "GET");
  Exchange temporary(session.handle, server.Url("/307"), "POST", "data");
  EXPECT_EQ(temporary.Run().body, "POST");
  const auto requests = server.Requests();
  // The order is POST /303, GET /target, POST /307, POST /target. Index 3 is thus the repeated
  // POST, which must carry its body again and not just its method.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].body, "data");
}

TEST(Redirect, ServerCredentialsStayWithTheirServer) {
  // This server has to exist first, because its port goes into the Location that the origin sends.
  ScriptedServer elsewhere([](ScriptedServer::Connection& c) {
    while (!c.ReadRequest().empty())
      if (!c.Write(ScriptedServer::Response("200 OK", {}, "there"))) return;
  });
  // The target differs from the origin in host name as well as in port, although both servers run
  // on this machine.
  const std::string target = "http://localhost:" + std::to_string(elsewhere.Port()) + "/";
  ScriptedServer origin([&](ScriptedServer::Connection& c) {
    while (!c.ReadRequest().empty())
      if (!c.Write(ScriptedServer::Response("302 Found", {"Location: " + target}, ""))) return;
  });
  Session session;
  Exchange exchange(session.handle, origin.Url("/"), "GET", "", [](HINTERNET r) {
    EXPECT_TRUE(WinHttpSetCredentials(r, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                                      u"user", u"pw", nullptr));
  });
  EXPECT_EQ(exchange.Run().body, "there");
  // The origin never asks for credentials, it only redirects. Finding them in its first request
  // shows that they are sent without waiting for a 401.
  EXPECT_NE(origin.Requests().at(0).text.find("Authorization: Basic "), std::string::npos);
  EXPECT_EQ(elsewhere.Requests().at(0).text.find("Authorization"), std::string::npos);
}

TEST(Redirect, AddedCredentialHeadersGoOnlyToTheirOrigin) {
  // The two servers point at each other, so one address has to be filled in late. The script
  // captures this string by reference and reads it only when a request comes, so it must be set
  // before the exchange runs.
  std::string back;
  ScriptedServer elsewhere([&](ScriptedServer::Connection& c) {
    while (!c.ReadRequest().empty())
      if (!c.Write(ScriptedServer::Response("302 Found", {"Location: " + back}, ""))) return;
  });
  const std::string away = "http://localhost:" + std::to_string(elsewhere.Port()) + "/away";
  ScriptedServer origin([&](ScriptedServer::Connection& c) {
    for (std::string request; !(request = c.ReadRequest()).empty();) {
      // Only /start is redirected away. The later request for /back gets the 200 that ends the
      // round trip.
      const bool first = request.rfind("GET /start", 0) == 0;
      if (!c.Write(first ? ScriptedServer::Response("302 Found", {"Location: " + away}, "")
                         : ScriptedServer::Response("200 OK", {}, "back")))
        return;
    }
  });
  back = origin.Url("/back");
  Session session;
  Exchange exchange(session.handle, origin.Url("/start"), "GET", "", [](HINTERNET r) {
    // Three headers with credentials and a plain one for comparison, added as raw lines and not
    // through WinHttpSetCredentials.
    AddLines(r, {u"Authorization: Bearer t", u"Cookie: c=1", u"Proxy-Authorization: Basic p",
                 u"X-Plain: 1"});
  });
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.body, "back");
  EXPECT_EQ(outcome.redirectStatuses, (std::vector<DWORD>{302, 302}));
  const auto there = elsewhere.Requests();
  ASSERT_EQ(there.size(), 1u);
  // The search is for a substring, so "Authorization" also finds "Proxy-Authorization", and two
  // names cover all three headers.
  for (const char* name : {"Authorization", "Cookie"})
    EXPECT_EQ(there[0].text.find(name), std::string::npos) << there[0].text;
  EXPECT_NE(there[0].text.find("X-Plain: 1\r\n"), std::string::npos) << there[0].text;
  const auto home = origin.Requests();
  // The request for /start and the one for /back must both carry all three lines. The headers are
  // held back for the foreign hop only and come back when the redirects return to their origin.
  ASSERT_EQ(home.size(), 2u);
  for (const auto& request : home)
    for (const char* line :
         {"Authorization: Bearer t\r\n", "Cookie: c=1\r\n", "Proxy-Authorization: Basic p\r\n"})
      EXPECT_NE(request.text.find(line), std::string::npos) << request.text;
}

}  // namespace
}  // namespace winhttp::test
