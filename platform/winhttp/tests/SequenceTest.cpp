// The notification sequence of GET, HEAD and POST, and the response as WinHTTP hands it over.
#include <gtest/gtest.h>

#include "Exchange.h"
#include "tessel_test/Peers.h"

namespace winhttp::test {
namespace {

struct SequenceCase {
  const char* verb;
  const char* path;
  const char* body;
  DWORD status;
  std::vector<DWORD> notifications;
  const char* expectedBody;
};

class SequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceTest, AgainstNginx) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  const SequenceCase& c = GetParam();
  Session session;
  Exchange exchange(session.handle, nginx->HttpUrl(c.path), c.verb, c.body);
  ASSERT_TRUE(exchange.Opened());
  const Outcome outcome = exchange.Run();
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.error, 0u);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.notifications, c.notifications);
  EXPECT_EQ(outcome.body, c.expectedBody);
  EXPECT_FALSE(outcome.overlapped);
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, SequenceTest,
    testing::Values(
        SequenceCase{"GET",
                     "/hello.txt",
                     "",
                     200,
                     {kSend, kHeaders, kData, kRead, kData, kRead},
                     "Hello, world!\n"},
        SequenceCase{"HEAD", "/hello.txt", "", 200, {kSend, kHeaders, kData, kRead}, ""},
        SequenceCase{"POST",
                     "/echo",
                     "a=1&b=2",
                     200,
                     {kSend, kHeaders, kData, kRead, kData, kRead},
                     "method=POST\nuser-agent=WinHttpTest/1.0\naccept=\nexpect=\ncontent-type=\n"
                     "content-length=7\ncookie=\nx-test=\naccept-encoding=\n"},
        SequenceCase{"GET",
                     "/status/404",
                     "",
                     404,
                     {kSend, kHeaders, kData, kRead, kData, kRead},
                     "missing\n"}),
    [](const testing::TestParamInfo<SequenceCase>& info) {
      return std::string(info.param.verb) + std::to_string(info.index);
    });

TEST(Sequence, RawHeadersAreExactlyAsReceived) {
  const std::string head =
      "HTTP/1.1 200 Fine Thanks\r\n"
      "content-type: text/plain\r\n"
      "X-Mixed-CASE:   spaced value  \r\n"
      "X-Empty:\r\n"
      "X-Colons: a:b:c\r\n"
      "Content-Length: 2\r\n\r\n";
  ScriptedServer server([&](ScriptedServer::Connection& c) {
    if (!c.ReadRequest().empty()) c.Write(head + "ok");
  });
  Session session;
  Exchange exchange(session.handle, server.Url("/x"));
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(outcome.rawHeaders, head);
  EXPECT_EQ(outcome.body, "ok");
}

TEST(Sequence, HeaderLinesEndedByBareLFAreGivenWithCRLF) {
  ScriptedServer server([&](ScriptedServer::Connection& c) {
    if (!c.ReadRequest().empty()) c.Write("HTTP/1.1 200 OK\nX-A: 1\nContent-Length: 1\n\nz");
  });
  Session session;
  Exchange exchange(session.handle, server.Url("/"));
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.rawHeaders, "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 1\r\n\r\n");
  EXPECT_EQ(outcome.body, "z");
}

TEST(Sequence, QueryHeadersAsksForTheSizeFirst) {
  ScriptedServer server([&](ScriptedServer::Connection& c) {
    if (!c.ReadRequest().empty())
      c.Write("HTTP/1.1 201 Status\r\nContent-Length: 0\r\nX-Thing: yes\r\n\r\n");
  });
  Session session;
  Exchange exchange(session.handle, server.Url("/"));
  HINTERNET request = exchange.Request();
  DWORD size = 0;
  // Before the response there are no headers to query.
  EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &size,
                                   nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  struct Seen {
    DWORD sizeError = 0, size = 0, number = 0, numberLength = 0, custom = 0;
    std::u16string block, text;
  } seen;
  struct Context {
    Seen* seen;
    std::mutex* mutex;
    std::condition_variable* cv;
    bool* done;
  } context{&seen, &mutex, &cv, &done};
  WinHttpSetStatusCallback(
      request,
      [](HINTERNET h, DWORD_PTR ctx, DWORD status, LPVOID, DWORD) {
        auto* c = reinterpret_cast<Context*>(ctx);
        if (status == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE)
          WinHttpReceiveResponse(h, nullptr);
        if (status != WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE &&
            status != WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
          return;
        Seen& s = *c->seen;
        DWORD size = 0;
        if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &size,
                                 nullptr))
          s.sizeError = GetLastError();
        s.size = size;
        s.block.resize(size / 2);
        WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, s.block.data(), &size,
                            nullptr);
        s.block.resize(size / 2);
        s.numberLength = sizeof s.number;
        WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                            &s.number, &s.numberLength, nullptr);
        char16_t text[32];
        DWORD textSize = sizeof text;
        if (WinHttpQueryHeaders(h, WINHTTP_QUERY_CUSTOM, u"x-thing", text, &textSize, nullptr))
          s.text = text;
        DWORD missing = sizeof text;
        if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_CUSTOM, u"X-None", text, &missing, nullptr))
          s.custom = GetLastError();
        std::lock_guard<std::mutex> lock(*c->mutex);
        *c->done = true;
        c->cv->notify_all();
      },
      WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS, 0);
  ASSERT_TRUE(WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0,
                                 reinterpret_cast<DWORD_PTR>(&context)));
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, tessel_test::kTimeout, [&] { return done; }));
  const std::u16string expected =
      u"HTTP/1.1 201 Status\r\nContent-Length: 0\r\nX-Thing: yes\r\n\r\n";
  EXPECT_EQ(seen.sizeError, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(seen.size, (expected.size() + 1) * 2);
  EXPECT_EQ(seen.block, expected);
  EXPECT_EQ(seen.number, 201u);
  EXPECT_EQ(seen.numberLength, 4u);
  EXPECT_EQ(seen.text, u"yes");
  EXPECT_EQ(seen.custom, static_cast<DWORD>(ERROR_WINHTTP_HEADER_NOT_FOUND));
}

TEST(Sequence, ContentEncodingIsNeverDecoded) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  Session session;
  Exchange exchange(session.handle, nginx->HttpUrl("/text.txt"), "GET", "", [](HINTERNET r) {
    WinHttpAddRequestHeaders(r, u"Accept-Encoding: gzip", static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
  });
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_NE(outcome.rawHeaders.find("Content-Encoding: gzip\r\n"), std::string::npos)
      << outcome.rawHeaders;
  ASSERT_GE(outcome.body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(outcome.body[0]), 0x1Fu);
  EXPECT_EQ(static_cast<unsigned char>(outcome.body[1]), 0x8Bu);
}

TEST(Sequence, LargeBodyArrivesWhole) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  Session session;
  Exchange exchange(session.handle, nginx->HttpsUrl("/large.bin"), "GET", "", [](HINTERNET r) {
    DWORD flags = SECURITY_FLAG_IGNORE_ALL_CERT_ERRORS;
    WinHttpSetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  });
  exchange.SetReadSize(65536);
  const Outcome outcome = exchange.Run();
  EXPECT_EQ(outcome.status, 200u);
  EXPECT_EQ(outcome.body.size(), 8u << 20);
  EXPECT_EQ(outcome.body.find_first_not_of('\0'), std::string::npos);
}

}  // namespace
}  // namespace winhttp::test
