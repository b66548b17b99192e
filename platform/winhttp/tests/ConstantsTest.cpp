// The values callers combine from WinHTTP's names, as WinHTTP documents them.
#include <gtest/gtest.h>

#include "winhttp/winhttp.h"

namespace {

TEST(Constants, CombinationsCallersRelyOn) {
  struct Case {
    const char* what;
    unsigned long long value, expected;
  };
  // The last two rows pack several option numbers into one decimal value: 73 * 1000000 + 7 * 10000
  // + 6 * 100 + 63 gives 73070663, so a change to any one of the four shows up.
  const Case cases[] = {
      {"status callback flags",
       WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
           WINHTTP_CALLBACK_FLAG_REDIRECT | WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE,
       0x017F4000},
      {"ignore certificate problems", SECURITY_FLAG_IGNORE_ALL_CERT_ERRORS, 0x3300},
      {"add or replace", WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE, 0xA0000000},
      {"numeric status", WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, 0x20000013},
      {"system message",
       FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
       0x1300},
      {"async session", WINHTTP_FLAG_ASYNC, 0x10000000},
      {"secure request", WINHTTP_FLAG_SECURE | WINHTTP_FLAG_BYPASS_PROXY_CACHE, 0x800100},
      {"raw headers", WINHTTP_QUERY_RAW_HEADERS_CRLF, 22},
      {"options",
       WINHTTP_OPTION_MAX_CONNS_PER_SERVER * 1000000ull +
           WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT * 10000 + WINHTTP_OPTION_RECEIVE_TIMEOUT * 100 +
           WINHTTP_OPTION_DISABLE_FEATURE,
       73070663},
      {"proxy options", WINHTTP_OPTION_PROXY * 100 + WINHTTP_OPTION_SECURITY_FLAGS, 3831},
  };
  // A failed row is reported by its description and the rest still run.
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
  // On 64-bit Linux unsigned long has eight bytes and wchar_t four, so neither can stand behind
  // these types if structures and UTF-16 strings are to keep their Windows layout.
  EXPECT_EQ(sizeof(DWORD), 4u);
  EXPECT_EQ(sizeof(WCHAR), 2u);
}

}  // namespace
