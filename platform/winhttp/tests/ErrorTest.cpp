// Failures as WinHTTP reports them: a request error with the code, or a clean end where the caller
// checks for itself (a body shorter than its Content-Length).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "Exchange.h"
#include "tessel_test/Peers.h"

namespace winhttp::test {
namespace {

// The script plays the server's side of the connection. Rows that expect a time-out use 300 or 400
// ms; the others allow at least 2000, so that the fault itself ends them.
struct ServerFault {
  const char* name;
  std::function<void(ScriptedServer::Connection&)> script;
  DWORD sessionTimeoutMs;
  DWORD error;
  const char* body;  // when error is 0
};

class ServerFaultTest : public testing::TestWithParam<ServerFault> {};

TEST_P(ServerFaultTest, EndsAsWinHttpWould) {
  const ServerFault& fault = GetParam();
  // Declared before the session and the exchange, so it is destroyed after them and the peer
  // exists for as long as they do.
  ScriptedServer server(fault.script);
  Session session(fault.sessionTimeoutMs);
  Exchange exchange(session.handle, server.Url("/"));
  const Outcome outcome = exchange.Run();
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.error, fault.error);
  if (fault.error == 0) {
    EXPECT_EQ(outcome.body, fault.body);
  }
  EXPECT_FALSE(outcome.overlapped);
}

// Sends a five-byte body one byte at a time, waiting gapMs before each. With 30 the whole body
// takes about 150 ms, well within 2000; with 700 the first byte is already later than the 300 ms
// allowed.
void Drip(ScriptedServer::Connection& c, int gapMs) {
  if (c.ReadRequest().empty()) return;
  c.Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  // A std::string leaves out the literal's terminating null, which would otherwise be sent as a
  // sixth byte beyond the Content-Length.
  for (char ch : std::string("drops")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    if (c.Stopping() || !c.Write(std::string(1, ch))) return;
  }
}

// A script that answers the first request with `text`, then closes.
std::function<void(ScriptedServer::Connection&)> Answers(std::string text) {
  // The text is captured by value because the script runs after Answers has returned.
  return [text](ScriptedServer::Connection& c) {
    if (!c.ReadRequest().empty()) c.Write(text);
  };
}

// `count` header lines "X-Line-<n>: aaa...", each `size` bytes long with its CRLF.
std::string Lines(int count, std::size_t size) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    std::string line = "X-Line-" + std::to_string(i) + ": ";
    line.append(size - line.size() - 2, 'a').append("\r\n");
    lines += line;
  }
  return lines;
}

// ShortBodyThenClose sends 10 of 20 bytes and ends without an error, while a chunk announced as
// hexadecimal 10, so 16 bytes, and cut after 9 is a connection error. The size rows reach their
// bounds differently: 290 lines of 1000 bytes make a head of about 290,000 bytes with no long
// line, a single line of 150,000 is too long by itself, and the trailers come to 2,000,000 bytes
// after a complete chunk.
INSTANTIATE_TEST_SUITE_P(
    Faults, ServerFaultTest,
    testing::Values(
        ServerFault{"Garbage", Answers("this is not HTTP at all\r\n\r\n"), 10000,
                    ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
        ServerFault{"BadStatusLine", Answers("HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n"), 10000,
                    ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
        ServerFault{"ClosesWithoutAnswer", [](ScriptedServer::Connection& c) { c.ReadRequest(); },
                    10000, ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
        ServerFault{"NeverAnswers",
                    [](ScriptedServer::Connection& c) {
                      c.ReadRequest();
                      // Holds the connection open in silence. Returning here would close it and
                      // turn the row into ClosesWithoutAnswer, which expects another error.
                      c.WaitForClose();
                    },
                    400, ERROR_WINHTTP_TIMEOUT, ""},
        ServerFault{"StopsMidBody",
                    [](ScriptedServer::Connection& c) {
                      if (c.ReadRequest().empty()) return;
                      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
                      // Only 4 of the 100 bytes have been sent. The connection has to stay open
                      // for this to be a stall: a close would cut the body short, which
                      // ShortBodyThenClose expects to pass without an error.
                      c.WaitForClose();
                    },
                    400, ERROR_WINHTTP_TIMEOUT, ""},
        ServerFault{"ShortBodyThenClose",
                    Answers("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789"), 10000, 0,
                    "0123456789"},
        ServerFault{"ChunkedCutMidChunk",
                    Answers("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nonly part"),
                    10000, ERROR_WINHTTP_CONNECTION_ERROR, ""},
        // Coding names are case-insensitive: a cut body is an error however the server spells it.
        ServerFault{"ChunkedInCapitalsCutMidChunk",
                    Answers("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n10\r\nonly part"),
                    10000, ERROR_WINHTTP_CONNECTION_ERROR, ""},
        // Only chunked frames a body: anything else, or a length beside it, leaves its end
        // unknown.
        ServerFault{"TransferCodingOtherThanChunked",
                    Answers("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                            "2\r\nhi\r\n0\r\n\r\n"),
                    10000, ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
        ServerFault{"LengthBesideChunked",
                    Answers("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: "
                            "chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"),
                    10000, ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
        ServerFault{"SwitchOfProtocolsNotAskedFor",
                    Answers("HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\n"
                            "Connection: Upgrade\r\n\r\nbytes"),
                    10000, ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ""},
        // Header lines are bounded: the head, and the trailers, which curl does not bound.
        ServerFault{
            "HeadBeyondItsBound",
            Answers("HTTP/1.1 200 OK\r\n" + Lines(290, 1000) + "Content-Length: 2\r\n\r\nhi"),
            10000, ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, ""},
        ServerFault{
            "HeaderLineBeyondCurlsBound",
            Answers("HTTP/1.1 200 OK\r\n" + Lines(1, 150000) + "Content-Length: 2\r\n\r\nhi"),
            10000, ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, ""},
        ServerFault{"TrailersWithoutEnd",
                    Answers("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "2\r\nhi\r\n0\r\n" +
                            Lines(2000, 1000) + "\r\n"),
                    10000, ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, ""},
        ServerFault{"SlowDripWithinTimeout", [](ScriptedServer::Connection& c) { Drip(c, 30); },
                    2000, 0, "drops"},
        ServerFault{"DripSlowerThanTimeout", [](ScriptedServer::Connection& c) { Drip(c, 700); },
                    300, ERROR_WINHTTP_TIMEOUT, ""},
        ServerFault{
            "OddButValidHeaderLines",
            Answers("HTTP/1.1 200 OK\r\nX-\xC3\xA9t\xC3\xA9: caf\xE9\r\nX-Folded: a\r\n  folded\r\n"
                    "X-Empty:\r\nContent-Length: 2\r\n\r\nhi"),
            10000, 0, "hi"},
        ServerFault{"HeaderLineWithoutColon",
                    Answers("HTTP/1.1 200 OK\r\nNoColonLine\r\nContent-Length: 2\r\n\r\nhi"), 10000,
                    ERROR_WINHTTP_INVALID_SERVER_RESPONSE, ""}),
    [](const testing::TestParamInfo<ServerFault>& info) { return std::string(info.param.name); });

struct ConnectFault {
  const char* name;
  std::string url;
  DWORD error;
};

TEST(Errors, ConnectFailures) {
  // Nothing listens on a port just found free, so loopback refuses the connect at once. The port
  // is not held, so this relies on no other process taking it before the request.
  const std::uint16_t closed = tessel_test::FreePort();
  const ConnectFault faults[] = {
      {"unresolvable", "http://no-such-host.invalid/", ERROR_WINHTTP_NAME_NOT_RESOLVED},
      {"refused", "http://127.0.0.1:" + std::to_string(closed) + "/", ERROR_WINHTTP_CANNOT_CONNECT},
  };
  Session session;
  for (const auto& fault : faults) {
    Exchange exchange(session.handle, fault.url);
    const Outcome outcome = exchange.Run();
    EXPECT_EQ(outcome.error, fault.error) << fault.name;
    // Resolving and connecting belong to the send, so the error names that call, and it is the
    // only notification.
    EXPECT_EQ(outcome.errorApi, static_cast<DWORD>(API_SEND_REQUEST)) << fault.name;
    EXPECT_EQ(outcome.notifications, std::vector<DWORD>{WINHTTP_CALLBACK_STATUS_REQUEST_ERROR})
        << fault.name;
  }
}

// A listener on 127.0.0.1 whose accept queue is full and never emptied: the system drops the SYN
// of any further connection, so that a connect to it never completes.
class FullListener {
 public:
  // Binds to port 0 so that the system chooses the port, then fills the queue. The listening steps
  // stop at the first failure, which is kept in mReady for the test to check before it uses Url.
  FullListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // getsockname writes the chosen port into address through this pointer, so the filler's
    // connect below reaches the listener without further set-up.
    auto* any = reinterpret_cast<sockaddr*>(&address);
    mListener = socket(AF_INET, SOCK_STREAM, 0);
    // A backlog of 0 leaves room for one connection, which the filler takes.
    mReady = mListener >= 0 && bind(mListener, any, sizeof address) == 0 &&
             listen(mListener, 0) == 0 && getsockname(mListener, any, &size) == 0;
    mPort = ntohs(address.sin_port);
    mFiller = socket(AF_INET, SOCK_STREAM, 0);
    // The system completes this handshake by itself, with no accept call, and the connection then
    // waits in the queue.
    mReady = mReady && mFiller >= 0 && connect(mFiller, any, sizeof address) == 0;
  }
  ~FullListener() {
    if (mFiller >= 0) close(mFiller);
    if (mListener >= 0) close(mListener);
  }
  // A copy would close the same descriptors a second time.
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  bool Ready() const { return mReady; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/"; }

 private:
  int mListener = -1;
  int mFiller = -1;
  std::uint16_t mPort = 0;
  bool mReady = false;
};

// curl has one limit for resolving and connecting together: whichever of the two time-outs is
// set bounds a connect that never completes, also when the other one is none.
TEST(Errors, ConnectThatNeverCompletesEndsAtTheResolveOrConnectTimeout) {
  FullListener listener;
  ASSERT_TRUE(listener.Ready());
  const struct {
    const char* name;
    int resolve, connect;
  } cases[] = {
      {"resolve only", 300, 0},
      {"connect only", 0, 300},
      {"both", 150, 150},
  };
  Session session;
  for (const auto& c : cases) {
    Exchange exchange(session.handle, listener.Url(), "GET", "", [&c](HINTERNET r) {
      // The last two limits are for sending and receiving; a connect that never completes gets to
      // neither.
      EXPECT_TRUE(WinHttpSetTimeouts(r, c.resolve, c.connect, 10000, 10000));
    });
    const Outcome outcome = exchange.Run();
    EXPECT_TRUE(outcome.finished) << c.name;
    EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_WINHTTP_TIMEOUT)) << c.name;
    EXPECT_EQ(outcome.errorApi, static_cast<DWORD>(API_SEND_REQUEST)) << c.name;
  }
}

TEST(Errors, SelfSignedCertificateFailsUnlessChecksAreOff) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  Session session;
  // Both requests use the same session and URL, so the flags account for the different results.
  // The checked one goes first, when the session has made no earlier connection.
  Exchange checked(session.handle, nginx->HttpsUrl("/hello.txt"));
  const Outcome failed = checked.Run();
  EXPECT_EQ(failed.error, static_cast<DWORD>(ERROR_WINHTTP_SECURE_FAILURE));
  EXPECT_EQ(failed.notifications, (std::vector<DWORD>{WINHTTP_CALLBACK_STATUS_SECURE_FAILURE,
                                                      WINHTTP_CALLBACK_STATUS_REQUEST_ERROR}));

  Exchange unchecked(session.handle, nginx->HttpsUrl("/hello.txt"), "GET", "", [](HINTERNET r) {
    DWORD flags = SECURITY_FLAG_IGNORE_ALL_CERT_ERRORS;
    EXPECT_TRUE(WinHttpSetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
  });
  const Outcome ok = unchecked.Run();
  EXPECT_EQ(ok.error, 0u);
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, "Hello, world!\n");
}

TEST(Errors, MisuseIsRefusedWithItsCode) {
  Session session;
  int junk = 0;
  // GetLastError is read straight after a refusal, because a later call may overwrite the code.
  EXPECT_FALSE(WinHttpCloseHandle(&junk));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WinHttpConnect(&junk, u"host", 80, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The session handle is live but of the wrong kind, which has a code of its own, apart from the
  // one for a value that is no handle.
  EXPECT_EQ(WinHttpOpenRequest(session.handle, u"GET", u"/", nullptr, nullptr, nullptr, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
  // The flags lack WINHTTP_FLAG_ASYNC, which asks for a synchronous session; that is refused as
  // unsupported.
  EXPECT_EQ(WinHttpOpen(u"sync", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  HINTERNET connect = WinHttpConnect(session.handle, u"127.0.0.1", 1, 0);
  HINTERNET request = WinHttpOpenRequest(connect, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);
  // Nothing has been sent yet, so there is no response to receive or read: the handle has the
  // right type but the wrong state.
  EXPECT_FALSE(WinHttpReceiveResponse(request, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  EXPECT_FALSE(WinHttpReadData(request, &junk, sizeof junk, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  DWORD value = 1;
  EXPECT_FALSE(WinHttpSetOption(request, 9999, &value, sizeof value));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
  // The option exists, but not for a request handle, so the code differs from that for the unknown
  // number 9999.
  EXPECT_FALSE(
      WinHttpSetOption(request, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &value, sizeof value));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
  EXPECT_FALSE(WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_NTLM,
                                     u"u", u"p", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Null cannot signal failure here, since it is also what a handle without an earlier callback
  // returns.
  EXPECT_EQ(WinHttpSetStatusCallback(&junk, nullptr, 0, 0), WINHTTP_INVALID_STATUS_CALLBACK);
  EXPECT_TRUE(WinHttpCloseHandle(request));
  EXPECT_FALSE(WinHttpCloseHandle(request));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(WinHttpCloseHandle(connect));
}

TEST(Errors, EveryReportedCodeHasAText) {
  struct Code {
    const char* name;
    DWORD code;
  };
// WINHTTP_ERROR_CODES applies this to its entries. Both the text and the number come from the
// name, so the second argument goes unused.
#define WINHTTP_TEST_CODE(name, value) {#name, name},
  const Code codes[] = {WINHTTP_ERROR_CODES(WINHTTP_TEST_CODE)};
#undef WINHTTP_TEST_CODE
  constexpr DWORD kSystemText =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (const Code& c : codes) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function makes the buffer and stores its address in
    // text, hence the cast of a pointer to the pointer. The caller then owns it and frees it with
    // LocalFree, which returns null on success.
    LPWSTR text = nullptr;
    const DWORD length = FormatMessageW(kSystemText, nullptr, c.code, LANG_USER_DEFAULT,
                                        reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // More than 2 means at least one character besides the closing CRLF. Being an assertion, it
    // also keeps size() - 2 below from wrapping round on a short message.
    ASSERT_GT(length, 2u) << c.name;
    ASSERT_NE(text, nullptr) << c.name;
    const std::u16string message(text, length);
    EXPECT_EQ(message.substr(message.size() - 2), u"\r\n") << c.name;
    EXPECT_EQ(LocalFree(text), nullptr);
  }
  const std::u16string timeout = [] {
    char16_t buffer[64];
    // Here the caller supplies the buffer; 64 counts characters, not bytes, and the returned
    // length excludes the terminator, so n covers the text and its CRLF.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, ERROR_WINHTTP_TIMEOUT, 0, buffer, 64, nullptr);
    return std::u16string(buffer, n);
  }();
  EXPECT_EQ(timeout, u"The operation timed out\r\n");
  // An unknown code yields length 0 and leaves the pointer null, so there is nothing to free.
  LPWSTR none = nullptr;
  EXPECT_EQ(FormatMessageW(kSystemText, nullptr, 123456, LANG_USER_DEFAULT,
                           reinterpret_cast<LPWSTR>(&none), 0, nullptr),
            0u);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

}  // namespace
}  // namespace winhttp::test
