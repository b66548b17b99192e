// Options set on a session or a request read back as they were set; a request takes its
// session's time-outs when it is opened and keeps its own from then on.
#include <gtest/gtest.h>

#include "Exchange.h"

namespace winhttp::test {
namespace {

DWORD QueryDword(HINTERNET handle, DWORD option) {
  DWORD value = 0xDEADBEEF, length = sizeof value;
  EXPECT_TRUE(WinHttpQueryOption(handle, option, &value, &length)) << option;
  EXPECT_EQ(length, sizeof value) << option;
  return value;
}

TEST(Options, TimeoutsReadBackAsSet) {
  Session session;
  ASSERT_TRUE(WinHttpSetTimeouts(session.handle, 1, 2, 3, -1));
  DWORD response = 5;
  ASSERT_TRUE(WinHttpSetOption(session.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response,
                               sizeof response));
  HINTERNET connect = WinHttpConnect(session.handle, u"127.0.0.1", 80, 0);
  HINTERNET request = WinHttpOpenRequest(connect, nullptr, u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);
  DWORD none = 0xFFFFFFFF, six = 6;
  ASSERT_TRUE(WinHttpSetOption(request, WINHTTP_OPTION_CONNECT_TIMEOUT, &six, sizeof six));
  ASSERT_TRUE(WinHttpSetOption(request, WINHTTP_OPTION_SEND_TIMEOUT, &none, sizeof none));
  struct Case {
    DWORD option, session, request;
  };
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
  EXPECT_FALSE(WinHttpQueryOption(connect, WINHTTP_OPTION_CONNECT_TIMEOUT, &value, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
  EXPECT_FALSE(WinHttpQueryOption(request, 9999, &value, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
  length = 2;
  EXPECT_FALSE(WinHttpQueryOption(request, WINHTTP_OPTION_CONNECT_TIMEOUT, &value, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, sizeof value);
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connect);
}

TEST(Options, NamedProxyNeedsAName) {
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
