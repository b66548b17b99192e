// WinHttpCrackUrl: http and https URLs only.
#include <cstring>
#include <string_view>

#include "Errors.h"
#include "Text.h"
#include "winhttp/winhttp.h"

using namespace winhttp;

namespace {

// Hands one component back as WinHTTP does: skipped when not asked for (no buffer, length 0),
// a pointer into the URL when asked for without a buffer, otherwise copied with a NUL.
bool Give(const char16_t* url, size_t begin, size_t count, LPWSTR& pointer, DWORD& length) {
  if (pointer == nullptr && length == 0) return true;
  if (pointer == nullptr) {
    // This points into the caller's own URL: there is no NUL after the component, only `length`
    // marks its end, and it is valid only as long as that URL is.
    pointer = const_cast<LPWSTR>(url + begin);
    length = static_cast<DWORD>(count);
    return true;
  }
  // Room for the NUL is required: an 11-unit host needs a length of at least 12. If it is short,
  // 12 is stored as the size to allocate; after a copy the stored length is 11, without the NUL.
  if (length <= count) {
    length = static_cast<DWORD>(count + 1);
    return false;
  }
  std::memcpy(pointer, url + begin, count * sizeof(char16_t));
  pointer[count] = u'\0';
  length = static_cast<DWORD>(count);
  return true;
}

}  // namespace

extern "C" BOOL WinHttpCrackUrl(LPCWSTR pwszUrl, DWORD dwUrlLength, DWORD dwFlags,
                                LPURL_COMPONENTS lpUrlComponents) {
  if (pwszUrl == nullptr || lpUrlComponents == nullptr ||
      lpUrlComponents->dwStructSize != sizeof(URL_COMPONENTS))
    return Fail(ERROR_INVALID_PARAMETER);
  // A length of 0 means the URL ends at its NUL, so the largest length is passed on instead.
  const std::u16string_view url = WideView(pwszUrl, dwUrlLength == 0 ? 0xFFFFFFFFul : dwUrlLength);
  const size_t schemeEnd = url.find(u"://");
  // "mailto:x" has a colon and so names some other scheme; "example" has none and is no URL.
  if (schemeEnd == std::u16string_view::npos)
    return Fail(url.find(u':') == std::u16string_view::npos ? ERROR_WINHTTP_INVALID_URL
                                                            : ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  const std::string scheme = ToUTF8(url.substr(0, schemeEnd));
  INTERNET_SCHEME nScheme;
  INTERNET_PORT port;
  if (EqualsNoCase(scheme, "http")) {
    nScheme = INTERNET_SCHEME_HTTP;
    port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (EqualsNoCase(scheme, "https")) {
    nScheme = INTERNET_SCHEME_HTTPS;
    port = INTERNET_DEFAULT_HTTPS_PORT;
  } else {
    return Fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  for (const char16_t c : url)
    if (c < 0x20 || c == 0x7F) return Fail(ERROR_WINHTTP_INVALID_URL);

  const size_t authorityBegin = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of(u"/?#", authorityBegin);
  if (authorityEnd == std::u16string_view::npos) authorityEnd = url.size();
  const std::u16string_view authority = url.substr(authorityBegin, authorityEnd - authorityBegin);

  // user[:password]@host[:port]
  size_t hostBegin = authorityBegin;
  size_t userBegin = 0, userCount = 0, passwordBegin = 0, passwordCount = 0;
  // The last '@' separates, so "a@b@host" has the user "a@b". Within the user part the first colon
  // separates, so a password may itself contain colons.
  if (const size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
    if (dwFlags & ICU_REJECT_USERPWD) return Fail(ERROR_WINHTTP_INVALID_URL);
    const std::u16string_view userInfo = authority.substr(0, at);
    const size_t colon = userInfo.find(u':');
    userBegin = authorityBegin;
    userCount = colon == std::u16string_view::npos ? userInfo.size() : colon;
    if (colon != std::u16string_view::npos) {
      passwordBegin = authorityBegin + colon + 1;
      passwordCount = userInfo.size() - colon - 1;
    }
    hostBegin = authorityBegin + at + 1;
  }
  std::u16string_view hostPort = url.substr(hostBegin, authorityEnd - hostBegin);
  size_t hostCount;
  size_t portSearch = 0;
  size_t hostStart = hostBegin;
  if (!hostPort.empty() && hostPort.front() == u'[') {
    // For "[::1]:8080" the bracket closes at 4, so the host is the 3 units after '[' and
    // portSearch is 5, the colon. Only a port may follow the bracket.
    const size_t close = hostPort.find(u']');
    if (close == std::u16string_view::npos) return Fail(ERROR_WINHTTP_INVALID_URL);
    hostStart = hostBegin + 1;
    hostCount = close - 1;
    portSearch = close + 1;
    if (portSearch < hostPort.size() && hostPort[portSearch] != u':')
      return Fail(ERROR_WINHTTP_INVALID_URL);
  } else {
    const size_t colon = hostPort.find(u':');
    hostCount = colon == std::u16string_view::npos ? hostPort.size() : colon;
    portSearch = hostCount;
  }
  // Also catches "[]" and a URL with only a port.
  if (hostCount == 0) return Fail(ERROR_WINHTTP_INVALID_URL);
  // portSearch is at the colon, or at the end when no port is given. "host:" has no digits and
  // keeps the scheme's default port.
  if (portSearch < hostPort.size()) {
    const std::u16string_view digits = hostPort.substr(portSearch + 1);
    if (!digits.empty()) {
      unsigned long value = 0;
      for (const char16_t c : digits) {
        if (c < u'0' || c > u'9') return Fail(ERROR_WINHTTP_INVALID_URL);
        value = value * 10 + (c - u'0');
        // Tested after each digit, so `value` never exceeds 655359 and cannot overflow however
        // many digits follow.
        if (value > 65535) return Fail(ERROR_WINHTTP_INVALID_URL);
      }
      if (value == 0) return Fail(ERROR_WINHTTP_INVALID_URL);
      port = static_cast<INTERNET_PORT>(value);
    }
  }

  // The path runs to the query or fragment when extra information is asked for, else to the end.
  URL_COMPONENTS& c = *lpUrlComponents;
  const bool wantExtra = c.lpszExtraInfo != nullptr || c.dwExtraInfoLength != 0;
  size_t pathEnd = url.size();
  if (wantExtra) {
    pathEnd = url.find_first_of(u"?#", authorityEnd);
    if (pathEnd == std::u16string_view::npos) pathEnd = url.size();
  }
  // `&=` evaluates every Give even after one has failed, so a single call stores the needed length
  // for each buffer that is too small.
  bool fits = true;
  fits &= Give(pwszUrl, 0, schemeEnd, c.lpszScheme, c.dwSchemeLength);
  fits &= Give(pwszUrl, hostStart, hostCount, c.lpszHostName, c.dwHostNameLength);
  fits &= Give(pwszUrl, userBegin, userCount, c.lpszUserName, c.dwUserNameLength);
  fits &= Give(pwszUrl, passwordBegin, passwordCount, c.lpszPassword, c.dwPasswordLength);
  fits &= Give(pwszUrl, authorityEnd, pathEnd - authorityEnd, c.lpszUrlPath, c.dwUrlPathLength);
  if (wantExtra)
    fits &= Give(pwszUrl, pathEnd, url.size() - pathEnd, c.lpszExtraInfo, c.dwExtraInfoLength);
  // Scheme and port are filled in even when a buffer was too small.
  c.nScheme = nScheme;
  c.nPort = port;
  if (!fits) return Fail(ERROR_INSUFFICIENT_BUFFER);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
