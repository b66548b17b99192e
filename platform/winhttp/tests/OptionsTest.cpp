// Options set on a session or a request read back as they were set; a request takes its
// session's time-outs when it is opened and keeps its own from then on.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "Exchange.h"
#include "Settings.h"

namespace winhttp::test {
namespace {

// A failed query is recorded but does not stop the test. The filler 0xDEADBEEF then comes back
// unless the call wrote something else, and it matches none of the time-outs expected here, so the
// caller's comparison fails as well.
DWORD QueryDword(HINTERNET handle, DWORD option) {
  DWORD value = 0xDEADBEEF, length = sizeof value;
  EXPECT_TRUE(WinHttpQueryOption(handle, option, &value, &length)) << option;
  EXPECT_EQ(length, sizeof value) << option;
  return value;
}

TEST(Options, TimeoutsReadBackAsSet) {
  Session session;
  // The arguments are the resolve, connect, send and receive time-outs, in that order. The -1
  // given for receive is expected to read back as 0 from both handles.
  ASSERT_TRUE(WinHttpSetTimeouts(session.handle, 1, 2, 3, -1));
  // The response time-out is not among the four above, so it goes in through its own option. It
  // has to be set before the request is opened, because the request is expected to report this 5
  // without being given it directly.
  DWORD response = 5;
  ASSERT_TRUE(WinHttpSetOption(session.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response,
                               sizeof response));
  HINTERNET connect = WinHttpConnect(session.handle, u"127.0.0.1", 80, 0);
  HINTERNET request = WinHttpOpenRequest(connect, nullptr, u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);
  // Both changes come after the request is open and touch only that request, so the session must
  // go on reporting 2 and 3. 0xFFFFFFFF has the bits of -1 and is expected back as 0, like the
  // receive time-out above.
  DWORD none = 0xFFFFFFFF, six = 6;
  ASSERT_TRUE(WinHttpSetOption(request, WINHTTP_OPTION_CONNECT_TIMEOUT, &six, sizeof six));
  ASSERT_TRUE(WinHttpSetOption(request, WINHTTP_OPTION_SEND_TIMEOUT, &none, sizeof none));
  struct Case {
    DWORD option, session, request;
  };
  // Each row gives an option, the value expected on the session and the value expected on the
  // request. For the connect time-out the session holds 2; the request started with that 2 and was
  // then set to 6.
  const Case cases[] = {
      {WINHTTP_OPTION_RESOLVE_TIMEOUT, 1, 1},
      {WINHTTP_OPTION_CONNECT_TIMEOUT, 2, 6},
      {WINHTTP_OPTION_SEND_TIMEOUT, 3, 0},
      {WINHTTP_OPTION_RECEIVE_TIMEOUT, 0, 0},
      {WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryDword(session.handle, c.option), c.session) << c.option;
    EXPECT_EQ(QueryDword(request, c.option), c.request) << c.option;
  }
  DWORD value = 0, length = sizeof value;
  // A connect handle sits between the two kinds that answer for time-outs. Asking it for one gives
  // the same error as asking a request for an option number that it does not know.
  EXPECT_FALSE(WinHttpQueryOption(connect, WINHTTP_OPTION_CONNECT_TIMEOUT, &value, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
  EXPECT_FALSE(WinHttpQueryOption(request, 9999, &value, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
  // On input the length is the size of the buffer. Two bytes cannot hold a DWORD, so the query
  // fails and puts the size it needs, 4, into the same variable.
  length = 2;
  EXPECT_FALSE(WinHttpQueryOption(request, WINHTTP_OPTION_CONNECT_TIMEOUT, &value, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, sizeof value);
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connect);
}

// Sets one handle's time-out(s) to `value`, and says what the handle holds of them now.
struct TimeoutSetter {
  const char* name;
  // Returns whether the call that sets the value succeeded; `holds` then queries the handle afresh
  // and does not rely on that result.
  std::function<bool(HINTERNET, DWORD)> set;
  std::function<bool(HINTERNET, DWORD)> holds;
};

// The option is captured by value, so both functions stay valid after this call has returned.
TimeoutSetter OneOption(const char* name, DWORD option) {
  return {name,
          [option](HINTERNET h, DWORD value) {
            return WinHttpSetOption(h, option, &value, sizeof value) != FALSE;
          },
          [option](HINTERNET h, DWORD value) { return QueryDword(h, option) == value; }};
}

// The four time-outs get consecutive values, so one stored in another's place is noticed: for 100
// the handle must hold 100, 101, 102 and 103. The four queries are separate calls, which works
// only while no other thread changes these options.
TimeoutSetter AllFour() {
  return {"WinHttpSetTimeouts",
          [](HINTERNET h, DWORD value) {
            const int v = static_cast<int>(value);
            return WinHttpSetTimeouts(h, v, v + 1, v + 2, v + 3) != FALSE;
          },
          [](HINTERNET h, DWORD value) {
            return QueryDword(h, WINHTTP_OPTION_RESOLVE_TIMEOUT) == value &&
                   QueryDword(h, WINHTTP_OPTION_CONNECT_TIMEOUT) == value + 1 &&
                   QueryDword(h, WINHTTP_OPTION_SEND_TIMEOUT) == value + 2 &&
                   QueryDword(h, WINHTTP_OPTION_RECEIVE_TIMEOUT) == value + 3;
          }};
}

// Two threads change different time-outs of one handle at once, many times: each change sticks,
// none is undone by the other thread writing back what it read before.
TEST(Options, TimeoutsChangedAtOnceOnDifferentThreadsAllStick) {
  Session session;
  HINTERNET connect = WinHttpConnect(session.handle, u"127.0.0.1", 80, 0);
  HINTERNET request = WinHttpOpenRequest(connect, nullptr, u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);
  // The two setters of a row must not share an option, or a thread could read back the other's
  // value and count a false loss. That is why AllFour is paired with the receive response
  // time-out, which it leaves alone.
  const struct {
    const char* handleName;
    HINTERNET handle;
    TimeoutSetter first, second;
  } cases[] = {
      {"session", session.handle, OneOption("resolve", WINHTTP_OPTION_RESOLVE_TIMEOUT),
       OneOption("connect", WINHTTP_OPTION_CONNECT_TIMEOUT)},
      {"request", request, OneOption("send", WINHTTP_OPTION_SEND_TIMEOUT),
       OneOption("receive", WINHTTP_OPTION_RECEIVE_TIMEOUT)},
      {"session", session.handle, AllFour(),
       OneOption("receive response", WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT)},
      {"request", request, AllFour(),
       OneOption("receive response", WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT)},
  };
  constexpr DWORD kRounds = 20000;
  for (const auto& c : cases) {
    // Only this thread changes what `setter` sets, so it must read back what it set last.
    auto run = [&c](const TimeoutSetter& setter, int& lost) {
      // Counting starts at 1, so no round sets 0. A round counts as lost once, whether the call
      // failed or the value read back was wrong, and the loop carries on to the end.
      for (DWORD value = 1; value <= kRounds; ++value)
        if (!setter.set(c.handle, value) || !setter.holds(c.handle, value)) ++lost;
    };
    // Each thread has its own counter, so no lock is needed as long as `lostSecond` is read only
    // after the join.
    int lostFirst = 0, lostSecond = 0;
    // std::thread copies its arguments, so the reference wrappers are needed to let `run` write to
    // this very counter.
    std::thread other(run, std::cref(c.second), std::ref(lostSecond));
    run(c.first, lostFirst);
    other.join();
    const std::string what =
        std::string(c.handleName) + ", " + c.first.name + " and " + c.second.name;
    EXPECT_EQ(lostFirst, 0) << what;
    EXPECT_EQ(lostSecond, 0) << what;
    // Both threads are done now. This catches a change that was undone after its own thread had
    // already read it back for the last time, which the counters would miss.
    EXPECT_TRUE(c.first.holds(c.handle, kRounds)) << what;
    EXPECT_TRUE(c.second.holds(c.handle, kRounds)) << what;
  }
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connect);
}

// curl's one limit for resolving and connecting: each time-out that is set counts, and one set
// still bounds the phase when the other is none.
TEST(Options, ResolveAndConnectTimeoutsShareCurlsConnectionLimit) {
  // Set time-outs are added up: 3000 and 5000 give 8000. With 0 for one of them the other stands
  // alone, and with 0 for both there is no limit. The last row adds two largest ints to
  // 4294967294, which does not fit an int, so the sum must be made in long.
  const struct {
    int resolve, connect;
    long limit;
  } cases[] = {
      {0, 0, kNoConnectLimitMs},
      {0, 5000, 5000},
      {3000, 0, 3000},
      {3000, 5000, 8000},
      {0x7FFFFFFF, 0x7FFFFFFF, 2L * 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    Timeouts t;
    t.resolve = c.resolve;
    t.connect = c.connect;
    EXPECT_EQ(ConnectPhaseLimitMs(t), c.limit) << c.resolve << " " << c.connect;
  }
}

TEST(Options, NamedProxyNeedsAName) {
  // An empty name is refused when the session is opened, and a null name is refused below when the
  // proxy is set as an option. Both give the same error.
  EXPECT_EQ(WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NAMED_PROXY, u"", nullptr, WINHTTP_FLAG_ASYNC),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  Session session;
  WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, nullptr, nullptr};
  EXPECT_FALSE(WinHttpSetOption(session.handle, WINHTTP_OPTION_PROXY, &info, sizeof info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace winhttp::test
