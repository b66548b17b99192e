// What goes on the wire: the request line, the headers added or replaced, and nothing curl would
// add on its own; header lines that could inject further lines are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "Exchange.h"
#include "tessel_test/Peers.h"

namespace winhttp::test {
namespace {

// Serves every request on a connection with a small answer and records it.
ScriptedServer::ConnectionScript Answering(const std::vector<std::string>& extraHeaders = {}) {
  // The list is captured by copy, because the script runs after this call has returned and the
  // default argument is a temporary that is gone by then.
  return [extraHeaders](ScriptedServer::Connection& c) {
    while (!c.ReadRequest().empty())
      if (!c.Write(ScriptedServer::Response("200 OK", extraHeaders, "ok"))) return;
  };
}

// Keeps everything up to and including the blank line, hence the 4 for its two line ends. The text
// must contain a blank line.
std::string HeadOf(const std::string& request) {
  return request.substr(0, request.find("\r\n\r\n") + 4);
}

TEST(RequestHeaders, OnlyWhatTheCallerAskedForIsSent) {
  ScriptedServer server(Answering());
  Session session;
  Exchange exchange(session.handle, server.Url("/path?q=1"), "POST", "body", [](HINTERNET r) {
    // Together the flags mean replace the header if it is there and add it if not. The first call
    // below adds the header; the second finds it despite the different case and replaces both its
    // value and its spelling.
    const DWORD both = WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE;
    // A length of -1 says that the line ends at its terminating null.
    EXPECT_TRUE(WinHttpAddRequestHeaders(r, u"X-Case-Kept: one", static_cast<DWORD>(-1), both));
    EXPECT_TRUE(WinHttpAddRequestHeaders(r, u"x-case-kept: two", static_cast<DWORD>(-1), both));
    // Given without a space after the colon, yet expected on the wire with one.
    EXPECT_TRUE(WinHttpAddRequestHeaders(r, u"Accept-Charset:UTF-8", static_cast<DWORD>(-1), both));
    EXPECT_TRUE(
        WinHttpAddRequestHeaders(r, u"X-Dup: a", static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD));
    EXPECT_TRUE(
        WinHttpAddRequestHeaders(r, u"X-Dup: b", static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD));
    // Two X-Dup lines are already there, so adding only if new must fail and leave both as they
    // are.
    EXPECT_FALSE(WinHttpAddRequestHeaders(r, u"X-Dup: c", static_cast<DWORD>(-1),
                                          WINHTTP_ADDREQ_FLAG_ADD_IF_NEW));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_HEADER_ALREADY_EXISTS));
    // Replacing without the add flag needs an existing header. The failed call must not add the
    // line, which the comparison of the whole head below confirms.
    EXPECT_FALSE(WinHttpAddRequestHeaders(r, u"X-Absent: c", static_cast<DWORD>(-1),
                                          WINHTTP_ADDREQ_FLAG_REPLACE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_HEADER_NOT_FOUND));
  });
  const Outcome outcome = exchange.Run();
  ASSERT_EQ(outcome.status, 200u);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string port = std::to_string(server.Port());
  // The entire head is compared, so an Accept or Content-Type line that curl would put in by
  // itself fails the test. It also fixes the order: Host, User-Agent, the caller's lines as they
  // were added with a replaced one keeping its place, and Content-Length last.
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
  // Only the add flag is given, yet the line takes the place of the session's agent and does not
  // go out beside it.
  Exchange exchange(session.handle, server.Url("/"), "POST", "", [](HINTERNET r) {
    WinHttpAddRequestHeaders(r, u"User-Agent: Mine/2", static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD);
  });
  ASSERT_EQ(exchange.Run().status, 200u);
  const std::string head = HeadOf(server.Requests().at(0).text);
  EXPECT_NE(head.find("User-Agent: Mine/2\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("WinHttpTest"), std::string::npos) << head;
  // An empty body on a POST is still announced, with length 0, whereas a GET without a body
  // carries no length at all.
  EXPECT_NE(head.find("Content-Length: 0\r\n"), std::string::npos) << head;
}

TEST(RequestHeaders, CookiesAreNeitherKeptNorSent) {
  ScriptedServer server(Answering({"Set-Cookie: id=42; Path=/"}));
  Session session;
  // Both exchanges use the same session. The first response sets a cookie, so a session that kept
  // cookies would send it with the second request.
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
  // The refused lines are tried on the handle that the exchange runs later, so the test also shows
  // that a refusal leaves the request usable and unchanged.
  HINTERNET r = exchange.Request();
  struct Case {
    const char16_t* line;
    DWORD error;
  };
  // A line break anywhere or an empty line is an invalid parameter, even a trailing line end that
  // starts no further header. A line without breaks but without a proper name and colon is an
  // invalid header.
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
    // Cleared for each row, so that the code left by the row before cannot pass for this one's.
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
  // The first request to reach the server must be the one from Run. Had the refused send gone out,
  // its X-A line would be here.
  const std::string head = HeadOf(server.Requests().at(0).text);
  EXPECT_EQ(head.find("X-A"), std::string::npos) << head;
  EXPECT_EQ(head.find("evil"), std::string::npos) << head;
}

// The caller's Content-Length and Transfer-Encoding must say how the body goes on the wire: any
// other length or coding would end the body where it does not end, and the rest, or the next
// request on the connection, would be read as a request of its own.
struct FramingCase {
  // Becomes part of the test's name, so it must be unique within the suite and made of letters,
  // digits or underscores only.
  const char* name;
  const char* verb;
  const char* body;
  std::vector<const char16_t*> lines;
  // When false, WinHttpSendRequest itself must refuse and `framing` is not looked at, so those
  // rows leave it empty.
  bool sent;
  const char* framing;  // the line the server sees, when sent; nullptr: no framing header
};

class FramingHeaders : public testing::TestWithParam<FramingCase> {};

TEST_P(FramingHeaders, AreSentOnlyWhenTheyFrameTheBody) {
  const FramingCase& c = GetParam();
  ScriptedServer server(Answering());
  Session session;
  // The lines go onto the request first and are judged at the send, when the length of the body is
  // given.
  Exchange exchange(session.handle, server.Url("/"), c.verb, c.body,
                    [&c](HINTERNET r) { AddLines(r, c.lines); });
  if (!c.sent) {
    SetLastError(0);
    // Called directly and not through Run, so that the return value and the last error can be
    // checked on this thread. The cast is needed because the parameter is a pointer to writable
    // data. Body length and total length are equal, as the whole body is passed at once.
    EXPECT_FALSE(WinHttpSendRequest(exchange.Request(), nullptr, 0, const_cast<char*>(c.body),
                                    static_cast<DWORD>(std::strlen(c.body)),
                                    static_cast<DWORD>(std::strlen(c.body)), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The refusal has to come before a connection is opened, so not a single byte reaches the
    // server.
    EXPECT_EQ(server.Accepted(), 0);
    return;
  }
  const Outcome outcome = exchange.Run();
  ASSERT_EQ(outcome.status, 200u);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, c.body);
  const std::string head = HeadOf(requests[0].text);
  // The expected text starts and ends with a line break, so it matches a complete header line and
  // not a part of one.
  if (c.framing != nullptr) {
    EXPECT_NE(head.find(c.framing), std::string::npos) << head;
  } else {
    EXPECT_FALSE(requests[0].HasHeader("Content-Length")) << head;
    EXPECT_FALSE(requests[0].HasHeader("Transfer-Encoding")) << head;
  }
}

// With a body of ten bytes and a length of 3, seven bytes would be left over to be read as the
// next request; with four bytes and a length of 40, the server would wait for 36 more. "+4" is
// refused for its form although its value is right, and chunked together with a correct length is
// refused as well.
INSTANTIATE_TEST_SUITE_P(
    Framing, FramingHeaders,
    testing::Values(
        FramingCase{"LengthOnGetWithoutBody", "GET", "", {u"Content-Length: 5"}, false, ""},
        FramingCase{"ShortLength", "POST", "0123456789", {u"Content-Length: 3"}, false, ""},
        FramingCase{"LongLength", "POST", "0123", {u"Content-Length: 40"}, false, ""},
        FramingCase{"SignedLength", "POST", "0123", {u"Content-Length: +4"}, false, ""},
        FramingCase{
            "TwoLengths", "POST", "0123", {u"Content-Length: 4", u"Content-Length: 5"}, false, ""},
        FramingCase{"OtherCoding", "POST", "0123", {u"Transfer-Encoding: gzip"}, false, ""},
        FramingCase{"CodingList", "POST", "0123", {u"Transfer-Encoding: gzip, chunked"}, false, ""},
        FramingCase{"ChunkedWithoutBody", "GET", "", {u"Transfer-Encoding: chunked"}, false, ""},
        FramingCase{"ChunkedAndLength",
                    "POST",
                    "0123",
                    {u"Transfer-Encoding: chunked", u"Content-Length: 4"},
                    false,
                    ""},
        FramingCase{"RightLength",
                    "POST",
                    "0123",
                    {u"Content-Length: 4"},
                    true,
                    "\r\nContent-Length: 4\r\n"},
        // A request without a body goes without one.
        FramingCase{"ZeroLengthOnGet", "GET", "", {u"Content-Length: 0"}, true, nullptr}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(RequestHeaders, ACallersChunkedCodingSendsTheBodyInChunks) {
  std::mutex mutex;  // the socket orders the two threads, but the race detector cannot see it
  std::string received;
  ScriptedServer server([&](ScriptedServer::Connection& c) {
    // The connection is read raw here, since the test is about the chunk marks themselves.
    std::string bytes = c.ReadHead();
    // The last chunk is a 0 on a line of its own followed by an empty line. The body may come
    // together with the head or in several later pieces, so the search covers everything received
    // so far.
    while (bytes.find("\r\n0\r\n\r\n") == std::string::npos) {
      const std::string more = c.ReadSome();
      // Nothing more is coming. Leaving without an answer makes the status check below fail, and
      // the server does not loop for ever.
      if (more.empty()) return;
      bytes += more;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      received = bytes;
    }
    c.Write(ScriptedServer::Response("200 OK", {}, "ok"));
    c.WaitForClose();
  });
  Session session;
  // The coding is recognised in spite of its capital letter, and the line goes out in the caller's
  // own spelling.
  Exchange exchange(session.handle, server.Url("/"), "POST", "0123",
                    [](HINTERNET r) { AddLines(r, {u"transfer-encoding: Chunked"}); });
  ASSERT_EQ(exchange.Run().status, 200u);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_NE(received.find("\r\ntransfer-encoding: Chunked\r\n"), std::string::npos) << received;
  EXPECT_EQ(received.find("Content-Length"), std::string::npos) << received;
  // After the blank line come the size 4, the four bytes, the closing chunk of size 0 and the
  // final empty line. The exact comparison also shows that the body is sent as a single chunk.
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), "4\r\n0123\r\n0\r\n\r\n");
}

TEST(RequestHeaders, AUserAgentWithALineBreakIsRefused) {
  // A full line end, a lone line feed and a lone carriage return are tried. Each must be refused
  // in both places where an agent can be set, when the session is opened and later as an option.
  for (const char16_t* agent : {u"Agent\r\nX-Injected: 1", u"Agent\nX", u"Agent\r"}) {
    SetLastError(0);
    EXPECT_EQ(
        WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, WINHTTP_FLAG_ASYNC),
        nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    Session session;
    // The option takes a pointer to writable data, so the literal is copied. The length passed
    // with it counts characters, not bytes, and leaves out the terminating null.
    std::u16string text = agent;
    EXPECT_FALSE(WinHttpSetOption(session.handle, WINHTTP_OPTION_USER_AGENT, text.data(),
                                  static_cast<DWORD>(text.size())));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(RequestHeaders, HostAndCredentialsStayWithTheFirstOriginAndFramingWithTheBody) {
  ScriptedServer target(Answering());
  const std::string where = target.Url("/landed");
  // This script gets a request already read and returns its answer, so it needs no loop over the
  // connection.
  ScriptedServer first([&where](const tessel_test::ReceivedRequest&) {
    return ScriptedServer::Answer{
        ScriptedServer::Response("303 See Other", {"Location: " + where}, "")};
  });
  Session session;
  Exchange exchange(session.handle, first.Url("/"), "POST", "0123", [](HINTERNET r) {
    // The length matches the four bytes of the body, so the first request is accepted. The Host
    // line replaces the one that would be made from the URL, but only for this first server.
    AddLines(r, {u"Host: first.example", u"Authorization: Basic eDp5", u"Content-Length: 4",
                 u"X-Kept: yes"});
  });
  ASSERT_EQ(exchange.Run().status, 200u);
  const auto sentFirst = first.Requests().at(0);
  EXPECT_EQ(sentFirst.Header("Host"), "first.example");
  EXPECT_EQ(sentFirst.body, "0123");
  const auto landed = target.Requests().at(0);
  // The 303 turns the POST into a GET without a body. The caller's Content-Length therefore has to
  // go as well, or the second server would wait for four bytes that never come.
  EXPECT_EQ(landed.method, "GET");
  // The second server must see its own address here, because the caller's Host named the first
  // one.
  EXPECT_EQ(landed.Header("Host"), "127.0.0.1:" + std::to_string(target.Port()));
  EXPECT_FALSE(landed.HasHeader("Authorization"));
  EXPECT_FALSE(landed.HasHeader("Content-Length")) << landed.text;
  // An ordinary header travels along, so the redirect drops only what belongs to the first server
  // or to the body.
  EXPECT_EQ(landed.Header("X-Kept"), "yes");
}

TEST(RequestHeaders, ObjectNamesAreEscapedAndFragmentsDropped) {
  ScriptedServer server(Answering());
  Session session;
  HINTERNET connect = WinHttpConnect(session.handle, u"127.0.0.1", server.Port(), 0);
  ASSERT_NE(connect, nullptr);
  // This request is opened but never sent: it checks only that a name with a space, a non-ASCII
  // letter and a fragment is accepted.
  HINTERNET request =
      WinHttpOpenRequest(connect, u"GET", u"/a b\u00e9?x=1#frag", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);
  // A verb with a space in it would shift the parts of the request line, so no handle is given
  // out.
  EXPECT_EQ(WinHttpOpenRequest(connect, u"GET X", u"/", nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connect);
  Exchange exchange(session.handle, server.Url("/a b?x=1#frag"));
  ASSERT_EQ(exchange.Run().status, 200u);
  // Exactly 24 characters, up to the carriage return. Comparing that far proves that nothing
  // follows the version and that the fragment is gone, while the space has become %20 and the
  // query is kept.
  EXPECT_EQ(server.Requests().at(0).text.substr(0, 24), "GET /a%20b?x=1 HTTP/1.1\r");
}

}  // namespace
}  // namespace winhttp::test

namespace winhttp::test {
namespace {

// A null `user` means that no credentials are set at all, which is a different case from setting
// wrong ones.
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
  // A 401 is an ordinary response, so there is no error with wrong or absent credentials either.
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_EQ(outcome.status, c.status);
  // The body is compared only on success, since a refusal brings the server's own error page.
  if (c.status == 200) {
    EXPECT_EQ(outcome.body, "secret\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Credentials, ServerCredentials,
                         testing::Values(CredentialsCase{"Right", u"tessel", u"s3cret", 200},
                                         CredentialsCase{"Wrong", u"tessel", u"nope", 401},
                                         CredentialsCase{"None", nullptr, nullptr, 401}),
                         [](const testing::TestParamInfo<CredentialsCase>& info) {
                           // The row's name becomes the suffix of the test's name, so a failure
                           // shows which credentials were used.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace winhttp::test
