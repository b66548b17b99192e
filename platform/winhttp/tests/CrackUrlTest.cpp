/*
 * Checks how WinHttpCrackUrl divides a URL, in the two ways a caller can ask for the parts. The
 * first test leaves the part pointers null and sets their lengths to -1, so it gets pointers into
 * its own URL string, which must outlive them. The second supplies buffers and gets terminated
 * copies, then goes on to the refusals: a short buffer, a wrong structure size and a URL with
 * credentials. The components structure carries the request in and the result out, so its lengths
 * change with a call.
 */
#include <gtest/gtest.h>

#include "Exchange.h"

namespace winhttp::test {
namespace {

// Rows that fail leave host and path null; the loop moves on before it would read them.
struct CrackCase {
  const char16_t* url;
  DWORD error;  // 0: cracks
  INTERNET_SCHEME scheme;
  const char16_t* host;
  INTERNET_PORT port;
  const char16_t* path;  // path with query, to the end of the URL
};

TEST(CrackUrl, SplitsHttpAndHttpsUrls) {
  const CrackCase cases[] = {
      {u"http://example.com/a/b?c=d", 0, INTERNET_SCHEME_HTTP, u"example.com", 80, u"/a/b?c=d"},
      {u"https://example.com", 0, INTERNET_SCHEME_HTTPS, u"example.com", 443, u""},
      {u"HTTPS://Example.COM:8443/x", 0, INTERNET_SCHEME_HTTPS, u"Example.COM", 8443, u"/x"},
      {u"http://user:pw@host:81/p", 0, INTERNET_SCHEME_HTTP, u"host", 81, u"/p"},
      {u"http://[::1]:8080/v6", 0, INTERNET_SCHEME_HTTP, u"::1", 8080, u"/v6"},
      {u"http://host?q", 0, INTERNET_SCHEME_HTTP, u"host", 80, u"?q"},
      {u"http://host:/p", 0, INTERNET_SCHEME_HTTP, u"host", 80, u"/p"},
      {u"ftp://host/file", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 0, nullptr, 0, nullptr},
      {u"mailto:someone", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 0, nullptr, 0, nullptr},
      {u"not a url", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr},
      {u"http:///path", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr},
      {u"http://host:99999/", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr},
      {u"http://host:8x/", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr},
      {u"http://host/a\nb", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    const std::u16string url = c.url;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    SetLastError(0);  // rows in a row fail with the same code: each must set its own
    const BOOL ok = WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts);
    if (c.error != 0) {
      EXPECT_FALSE(ok) << Narrow(url);
      EXPECT_EQ(GetLastError(), c.error) << Narrow(url);
      continue;
    }
    ASSERT_TRUE(ok) << Narrow(url);
    EXPECT_EQ(parts.nScheme, c.scheme) << Narrow(url);
    // The host points into the URL and is followed there by the port or path, so only the length
    // marks its end.
    EXPECT_EQ(std::u16string(parts.lpszHostName, parts.dwHostNameLength), c.host) << Narrow(url);
    EXPECT_EQ(parts.nPort, c.port) << Narrow(url);
    // No extra information was asked for, so the query stays in the path, which ends at the URL's
    // own terminator and can be read without a length.
    EXPECT_EQ(std::u16string(parts.lpszUrlPath), c.path) << Narrow(url);
    EXPECT_EQ(parts.dwUrlPathLength, std::u16string(c.path).size()) << Narrow(url);
  }
}

TEST(CrackUrl, CopiesIntoBuffersAndSplitsExtraInformation) {
  const std::u16string url = u"https://host.example:444/dir/file?x=1#top";
  char16_t host[32], path[32], extra[32], scheme[8];
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = 32;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 32;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 32;
  parts.lpszScheme = scheme;
  parts.dwSchemeLength = 8;
  // A URL length of 0 means that the string is null-terminated.
  ASSERT_TRUE(WinHttpCrackUrl(url.c_str(), 0, 0, &parts));
  EXPECT_EQ(std::u16string(host), u"host.example");
  EXPECT_EQ(std::u16string(path), u"/dir/file");
  EXPECT_EQ(std::u16string(extra), u"?x=1#top");
  EXPECT_EQ(std::u16string(scheme), u"https");
  // On success the length leaves out the terminator.
  EXPECT_EQ(parts.dwHostNameLength, 12u);

  // The failed call reports the size needed, terminator included: 12 characters for host.example
  // plus 1.
  parts.dwHostNameLength = 4;  // too small
  EXPECT_FALSE(WinHttpCrackUrl(url.c_str(), 0, 0, &parts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(parts.dwHostNameLength, 13u);

  URL_COMPONENTS wrongSize{};
  wrongSize.dwStructSize = 3;
  EXPECT_FALSE(WinHttpCrackUrl(url.c_str(), 0, 0, &wrongSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  URL_COMPONENTS withUser{};
  withUser.dwStructSize = sizeof withUser;
  const std::u16string credentials = u"http://u:p@host/";
  // Without this flag credentials are accepted, as the user:pw row above shows.
  EXPECT_FALSE(WinHttpCrackUrl(credentials.c_str(), 0, ICU_REJECT_USERPWD, &withUser));
}

}  // namespace
}  // namespace winhttp::test
