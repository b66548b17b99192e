// The exported calls: argument checks, handle look-up, then the object that does the work.
#include <cstring>

#include "Errors.h"
#include "Request.h"
#include "Runtime.h"
#include "Session.h"
#include "Text.h"
#include "winhttp/winhttp.h"

using namespace winhttp;

namespace {

// Turns a raw handle into a share of the object behind it, checked against the kind the call
// needs. The share keeps the object alive for the whole call, even if another thread closes the
// handle meanwhile. On failure the last error is already set, so a caller that gets null just
// returns.
template <class T>
std::shared_ptr<T> Lookup(HINTERNET handle, Kind kind) {
  auto object = Runtime::Get().Handles().Find(handle);
  if (!object) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->GetKind() != kind) {
    Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  // The cast itself checks nothing: the kind test above makes it valid, provided each call site
  // names a T and a kind that belong together.
  return std::static_pointer_cast<T>(object);
}

// Counterpart of Fail: clears the thread's last error, so that GetLastError after a success does
// not give the code of some earlier failure.
BOOL Succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Reads an option's DWORD. A longer buffer is accepted and only its first bytes are used; on
// failure `value` keeps what it had.
bool ReadDword(LPVOID buffer, DWORD length, DWORD& value) {
  if (buffer == nullptr || length < sizeof(DWORD)) return Fail(ERROR_INVALID_PARAMETER);
  // Copied bytewise because the caller's buffer need not be aligned for a DWORD.
  std::memcpy(&value, buffer, sizeof value);
  return true;
}

// A named proxy from the caller's texts; a proxy name is required.
bool NamedProxy(LPCWSTR server, LPCWSTR bypass, ProxySetting& proxy) {
  if (server == nullptr || *server == u'\0') return Fail(ERROR_INVALID_PARAMETER);
  proxy = {WINHTTP_ACCESS_TYPE_NAMED_PROXY, ToUTF8(WideView(server)), ToUTF8(WideView(bypass))};
  return true;
}

bool ReadProxy(LPVOID buffer, DWORD length, ProxySetting& proxy) {
  if (buffer == nullptr || length < sizeof(WINHTTP_PROXY_INFO))
    return Fail(ERROR_INVALID_PARAMETER);
  WINHTTP_PROXY_INFO info;
  // The copy is shallow: its two text pointers still lead to the caller's strings, which are read
  // only when NamedProxy converts them.
  std::memcpy(&info, buffer, sizeof info);
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    if (!NamedProxy(info.lpszProxy, info.lpszProxyBypass, proxy)) return false;
  } else if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY ||
             info.dwAccessType == WINHTTP_ACCESS_TYPE_DEFAULT_PROXY) {
    // No proxy and default proxy end as the same default setting, and any proxy texts in the
    // structure are ignored.
    proxy = {};
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  return true;
}

// The time-out an option names; nullptr for an option that is not a time-out.
int Timeouts::*TimeoutField(DWORD option) {
  switch (option) {
    case WINHTTP_OPTION_RESOLVE_TIMEOUT:
      return &Timeouts::resolve;
    case WINHTTP_OPTION_CONNECT_TIMEOUT:
      return &Timeouts::connect;
    case WINHTTP_OPTION_SEND_TIMEOUT:
      return &Timeouts::send;
    case WINHTTP_OPTION_RECEIVE_TIMEOUT:
      return &Timeouts::receive;
    case WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT:
      return &Timeouts::receiveResponse;
    // The null member pointer is how WinHttpQueryOption recognises an option that is no time-out.
    // WinHttpSetOption calls this only for the five cases above, so it never receives null.
    default:
      return nullptr;
  }
}

// Applies `change` to a session's or a request's time-outs in one step, under the object's own
// lock: two threads changing different time-outs of one handle at once both keep their change.
// False for a connection, which has none.
template <typename Change>
bool UpdateTimeouts(Object& object, Change change) {
  switch (object.GetKind()) {
    case Kind::Session:
      static_cast<Session&>(object).UpdateTimeouts(change);
      return true;
    case Kind::Request:
      static_cast<Request&>(object).UpdateTimeouts(change);
      return true;
    case Kind::Connect:
      break;
  }
  return false;
}

// The object name as it goes on the wire: UTF-8, without a fragment, with blanks, controls and
// non-ASCII bytes percent-encoded, starting with '/'.
std::string WirePath(std::u16string_view object) {
  // Without a '#', find gives npos and substr takes the whole name. For example "a b#c" is cut to
  // "a b" and leaves as "/a%20b"; an empty name leaves as "/".
  const std::string utf8 = ToUTF8(object.substr(0, object.find(u'#')));
  std::string path;
  path.reserve(utf8.size() + 1);
  if (utf8.empty() || utf8.front() != '/') path += '/';
  static const char kHex[] = "0123456789ABCDEF";
  for (const char ch : utf8) {
    // Made unsigned first: where char is signed, a byte such as 0xC3 would be negative, and the
    // range test and the index into kHex would both go wrong.
    const auto b = static_cast<unsigned char>(ch);
    // '%' is not in the encoded range, so an escape the caller has already written, such as "%20",
    // is not encoded a second time. A non-ASCII letter becomes one escape per UTF-8 byte: U+00E9
    // is C3 A9 and gives "%C3%A9".
    if (b <= 0x20 || b >= 0x7F) {
      path += '%';
      path += kHex[b >> 4];
      path += kHex[b & 15];
    } else {
      path += ch;
    }
  }
  return path;
}

}  // namespace

extern "C" {

// Returns the new session's handle, or null with the last error set. Everything is checked before
// the session is built, and the agent and proxy texts are converted to UTF-8 strings, so the
// caller's own strings are not needed afterwards.
HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                      LPCWSTR pszProxyBypassW, DWORD dwFlags) {
  if (!(dwFlags & WINHTTP_FLAG_ASYNC)) {
    // Only asynchronous sessions exist in this layer.
    Fail(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // A session there would take requests that no thread ever carries or answers.
  if (Runtime::InForkedChild()) {
    Fail(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The user agent goes out as a header value: a line break in it would add lines of its own.
  if (BreaksLine(WideView(pszAgentW))) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Stays at its default for every access type but a named proxy; the two proxy texts are then not
  // looked at.
  ProxySetting proxy;
  if (dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY &&
      !NamedProxy(pszProxyW, pszProxyBypassW, proxy))
    return nullptr;
  auto session = std::make_shared<Session>(ToUTF8(WideView(pszAgentW)), std::move(proxy));
  // The share moves into the handle table, from which WinHttpCloseHandle takes it out again.
  HINTERNET handle = Runtime::Get().Handles().Insert(std::move(session));
  Succeed();
  return handle;
}

// Makes a connection object for one server and port. The share of the session found here is passed
// on to the new object.
HINTERNET WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName, INTERNET_PORT nServerPort,
                         DWORD dwReserved) {
  auto session = Lookup<Session>(hSession, Kind::Session);
  if (!session) return nullptr;
  std::u16string_view host = WideView(pswzServerName);
  // An IPv6 address may come in brackets: "[::1]" becomes "::1". The size test leaves "[]" as it
  // is, and the brackets then get it refused below.
  if (host.size() > 2 && host.front() == u'[' && host.back() == u']')
    host = host.substr(1, host.size() - 2);
  // The listed characters would end the host or begin another part if the name stood in a URL. ':'
  // is left out of the list because IPv6 addresses contain it. The limit of 255 counts UTF-16
  // units after the brackets are gone.
  if (dwReserved != 0 || host.empty() || host.size() > 255 ||
      host.find_first_of(u" \t\r\n/\\?#@[]%") != std::u16string_view::npos) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Tab, CR and LF were caught by the list above; this catches the remaining control characters
  // and DEL.
  for (const char16_t c : host)
    if (c < 0x20 || c == 0x7F) {
      Fail(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  auto connect = std::make_shared<Connect>(std::move(session), ToUTF8(host), nServerPort);
  HINTERNET handle = Runtime::Get().Handles().Insert(std::move(connect));
  Succeed();
  return handle;
}

// Builds the request completely, optional headers included, before it gets a handle. If a header
// is refused, the local share goes out of scope and the caller never sees a half-made request.
HINTERNET WinHttpOpenRequest(HINTERNET hConnect, LPCWSTR pwszVerb, LPCWSTR pwszObjectName,
                             LPCWSTR pwszVersion, LPCWSTR pwszReferrer, LPCWSTR* ppwszAcceptTypes,
                             DWORD dwFlags) {
  auto connect = Lookup<Connect>(hConnect, Kind::Connect);
  if (!connect) return nullptr;
  // Only a null pointer selects a default. An empty version string is not null, matches neither
  // accepted version and is refused.
  const std::u16string_view verb = pwszVerb != nullptr ? WideView(pwszVerb) : u"GET";
  const std::u16string_view version = pwszVersion != nullptr ? WideView(pwszVersion) : u"HTTP/1.1";
  if (!IsToken(verb) || (version != u"HTTP/1.1" && version != u"HTTP/1.0")) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto request = std::make_shared<Request>(
      std::move(connect), ToUTF8(verb), WirePath(WideView(pwszObjectName)),
      (dwFlags & WINHTTP_FLAG_SECURE) != 0, version == u"HTTP/1.0");
  // An empty referrer counts as none, so no blank Referer header is added.
  if (pwszReferrer != nullptr && *pwszReferrer != u'\0' &&
      !request->AddHeaders(u"Referer: " + std::u16string(WideView(pwszReferrer)),
                           WINHTTP_ADDREQ_FLAG_ADD))
    return nullptr;
  // The array ends with a null pointer, and its entries are joined into one header: "text/html"
  // and "text/plain" give "Accept: text/html, text/plain". An array with no entries adds nothing.
  if (ppwszAcceptTypes != nullptr && *ppwszAcceptTypes != nullptr) {
    std::u16string accept = u"Accept: ";
    for (LPCWSTR* type = ppwszAcceptTypes; *type != nullptr; ++type) {
      if (type != ppwszAcceptTypes) accept += u", ";
      accept += WideView(*type);
    }
    // No Fail here: the last error is left to AddHeaders, as in WinHttpAddRequestHeaders.
    if (!request->AddHeaders(accept, WINHTTP_ADDREQ_FLAG_ADD)) return nullptr;
  }
  HINTERNET handle = Runtime::Get().Handles().Insert(std::move(request));
  Succeed();
  return handle;
}

// The handle leaves the table before the object is closed, so new calls can no longer look it up
// while Close runs. Calls already under way hold shares of their own, so the object may outlive
// this call.
BOOL WinHttpCloseHandle(HINTERNET hInternet) {
  auto object = Runtime::Get().Handles().Remove(hInternet);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  object->Close();
  return Succeed();
}

// Each option first settles which kinds of handle it accepts, then checks the buffer, then applies
// the value. At most one of `session` and `request` is set; for a connection both are null, so
// each case must rule that out before using them.
BOOL WinHttpSetOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
  auto object = Runtime::Get().Handles().Find(hInternet);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  const Kind kind = object->GetKind();
  auto* session = kind == Kind::Session ? static_cast<Session*>(object.get()) : nullptr;
  auto* request = kind == Kind::Request ? static_cast<Request*>(object.get()) : nullptr;
  DWORD value = 0;
  switch (dwOption) {
    case WINHTTP_OPTION_CONTEXT_VALUE: {
      if (request == nullptr) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (lpBuffer == nullptr || dwBufferLength < sizeof(DWORD_PTR))
        return Fail(ERROR_INVALID_PARAMETER);
      // The context is as wide as a pointer, not a DWORD, hence its own size check instead of
      // ReadDword.
      DWORD_PTR context;
      std::memcpy(&context, lpBuffer, sizeof context);
      request->SetContext(context);
      return Succeed();
    }
    case WINHTTP_OPTION_PROXY: {
      ProxySetting proxy;
      if (kind == Kind::Connect) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!ReadProxy(lpBuffer, dwBufferLength, proxy)) return FALSE;
      // A connection was refused above, so without a session the request pointer must be set.
      if (session != nullptr)
        session->SetProxy(std::move(proxy));
      else
        request->SetProxy(std::move(proxy));
      return Succeed();
    }
    case WINHTTP_OPTION_USER_AGENT: {
      if (session == nullptr) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (lpBuffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      // The length here counts UTF-16 units of text, whereas the other options measure their
      // buffers in bytes.
      const auto agent = WideView(static_cast<LPCWSTR>(lpBuffer), dwBufferLength);
      // Same check as in WinHttpOpen, since the text ends up in the same header value.
      if (BreaksLine(agent)) return Fail(ERROR_INVALID_PARAMETER);
      session->SetUserAgent(ToUTF8(agent));
      return Succeed();
    }
    // Both options set the one limit the session has, so whichever is set last wins.
    case WINHTTP_OPTION_MAX_CONNS_PER_SERVER:
    case WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER:
      if (session == nullptr) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!ReadDword(lpBuffer, dwBufferLength, value)) return FALSE;
      // Zero is refused because the next line uses 0 for "no limit", as curl does. A caller's
      // 0x7FFFFFFF or 0xFFFFFFFF therefore becomes 0, while 6 stays 6.
      if (value == 0) return Fail(ERROR_INVALID_PARAMETER);
      session->SetMaxConnectionsPerServer(value >= 0x7FFFFFFFu ? 0 : static_cast<long>(value));
      return Succeed();
    case WINHTTP_OPTION_RESOLVE_TIMEOUT:
    case WINHTTP_OPTION_CONNECT_TIMEOUT:
    case WINHTTP_OPTION_SEND_TIMEOUT:
    case WINHTTP_OPTION_RECEIVE_TIMEOUT:
    case WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT: {
      if (kind == Kind::Connect) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!ReadDword(lpBuffer, dwBufferLength, value)) return FALSE;
      // Beyond INT_MAX (-1 among them) means none.
      const int ms = value > 0x7FFFFFFFu ? 0 : static_cast<int>(value);
      // The result needs no test, as the only kind without time-outs was refused above. A value of
      // 5000 is stored as is; 0xFFFFFFFF is stored as 0.
      UpdateTimeouts(*object, [field = TimeoutField(dwOption), ms](Timeouts& t) { t.*field = ms; });
      return Succeed();
    }
    case WINHTTP_OPTION_SECURITY_FLAGS:
    case WINHTTP_OPTION_DISABLE_FEATURE:
    case WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS:
      if (request == nullptr) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!ReadDword(lpBuffer, dwBufferLength, value)) return FALSE;
      // The request judges the value; when it refuses, the last error is left to it.
      return request->SetDwordOption(dwOption, value) ? Succeed() : FALSE;
    default:
      return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

// Can be called twice: first with no buffer to learn the size, then with one that is large enough.
BOOL WinHttpQueryOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                        LPDWORD lpdwBufferLength) {
  auto object = Runtime::Get().Handles().Find(hInternet);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (lpdwBufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const Kind kind = object->GetKind();
  // Common ending of every successful query. If the buffer is absent or too small, nothing is
  // copied and the needed size in bytes is stored; otherwise the length becomes the number of
  // bytes written.
  auto give = [&](const void* data, DWORD size) {
    if (lpBuffer == nullptr || *lpdwBufferLength < size) {
      *lpdwBufferLength = size;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpBuffer, data, size);
    *lpdwBufferLength = size;
    return Succeed();
  };
  if (dwOption == WINHTTP_OPTION_CONTEXT_VALUE) {
    if (kind != Kind::Request) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    const DWORD_PTR context = static_cast<Request*>(object.get())->GetContext();
    return give(&context, sizeof context);
  }
  if (dwOption == WINHTTP_OPTION_HANDLE_TYPE) {
    // These numbers are what callers see, so they are spelled out here and do not depend on the
    // order of the Kind enumerators.
    const DWORD type = kind == Kind::Session ? 1 : kind == Kind::Connect ? 2 : 3;
    return give(&type, sizeof type);
  }
  const auto field = TimeoutField(dwOption);
  // A connection has no time-outs, so asking it for one falls through to the invalid-option error.
  if (field != nullptr && kind != Kind::Connect) {
    const Timeouts t = kind == Kind::Session ? static_cast<Session*>(object.get())->GetTimeouts()
                                             : static_cast<Request*>(object.get())->GetTimeouts();
    // A time-out that was switched off reads back as 0, even if it was set as -1.
    const DWORD value = static_cast<DWORD>(t.*field);
    return give(&value, sizeof value);
  }
  return Fail(ERROR_WINHTTP_INVALID_OPTION);
}

// Sets four time-outs together; the receive-response one keeps its value. -1 and 0 both mean none,
// and anything below -1 is refused before the handle is looked up.
BOOL WinHttpSetTimeouts(HINTERNET hInternet, int nResolveTimeout, int nConnectTimeout,
                        int nSendTimeout, int nReceiveTimeout) {
  if (nResolveTimeout < -1 || nConnectTimeout < -1 || nSendTimeout < -1 || nReceiveTimeout < -1)
    return Fail(ERROR_INVALID_PARAMETER);
  auto object = Runtime::Get().Handles().Find(hInternet);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  auto none = [](int ms) { return ms < 0 ? 0 : ms; };
  // One call for all four, so they change under a single hold of the object's lock and a
  // concurrent change cannot land between them.
  const bool changed = UpdateTimeouts(*object, [&](Timeouts& t) {
    t.resolve = none(nResolveTimeout);
    t.connect = none(nConnectTimeout);
    t.send = none(nSendTimeout);
    t.receive = none(nReceiveTimeout);
  });
  // False can only mean a connection handle here.
  return changed ? Succeed() : Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
}

BOOL WinHttpAddRequestHeaders(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                              DWORD dwModifiers) {
  auto request = Lookup<Request>(hRequest, Kind::Request);
  if (!request) return FALSE;
  if (lpszHeaders == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return request->AddHeaders(WideView(lpszHeaders, dwHeadersLength), dwModifiers) ? Succeed()
                                                                                  : FALSE;
}

BOOL WinHttpSetCredentials(HINTERNET hRequest, DWORD AuthTargets, DWORD AuthScheme,
                           LPCWSTR pwszUserName, LPCWSTR pwszPassword, LPVOID) {
  auto request = Lookup<Request>(hRequest, Kind::Request);
  if (!request) return FALSE;
  return request->SetCredentials(AuthTargets, AuthScheme, pwszUserName, pwszPassword) ? Succeed()
                                                                                      : FALSE;
}

// Accepts every kind of handle and returns the callback that was set before. Failure has its own
// marker value because null is a legitimate answer: no callback was set.
WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET hInternet,
                                                 WINHTTP_STATUS_CALLBACK lpfnInternetCallback,
                                                 DWORD dwNotificationFlags, DWORD_PTR) {
  auto object = Runtime::Get().Handles().Find(hInternet);
  if (!object) {
    Fail(ERROR_INVALID_HANDLE);
    return WINHTTP_INVALID_STATUS_CALLBACK;
  }
  const auto previous = object->SetCallback(lpfnInternetCallback, dwNotificationFlags);
  Succeed();
  return previous;
}

BOOL WinHttpSendRequest(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                        LPVOID lpOptional, DWORD dwOptionalLength, DWORD dwTotalLength,
                        DWORD_PTR dwContext) {
  auto request = Lookup<Request>(hRequest, Kind::Request);
  if (!request) return FALSE;
  // The result goes back untouched, without Succeed, so after this call the last error is whatever
  // Send leaves.
  return request->Send(WideView(lpszHeaders, dwHeadersLength), lpOptional, dwOptionalLength,
                       dwTotalLength, dwContext);
}

// TRUE says only that the request accepted the call. Sessions here are asynchronous, so the
// outcome reaches the caller through the status callback.
BOOL WinHttpReceiveResponse(HINTERNET hRequest, LPVOID lpReserved) {
  if (lpReserved != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  auto request = Lookup<Request>(hRequest, Kind::Request);
  if (!request) return FALSE;
  return request->ReceiveResponse() ? Succeed() : FALSE;
}

BOOL WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, LPCWSTR pwszName, LPVOID lpBuffer,
                         LPDWORD lpdwBufferLength, LPDWORD lpdwIndex) {
  auto request = Lookup<Request>(hRequest, Kind::Request);
  if (!request) return FALSE;
  // As with Send, the request's own result and last error are passed on unchanged.
  return request->QueryHeaders(dwInfoLevel, pwszName, lpBuffer, lpdwBufferLength, lpdwIndex);
}

// The count pointer is unnamed and never written: an asynchronous caller gets the number from the
// status callback.
BOOL WinHttpQueryDataAvailable(HINTERNET hRequest, LPDWORD) {
  auto request = Lookup<Request>(hRequest, Kind::Request);
  if (!request) return FALSE;
  return request->QueryDataAvailable() ? Succeed() : FALSE;
}

// The pointer for the number of bytes read is ignored here too, so callers must not take a count
// from it.
BOOL WinHttpReadData(HINTERNET hRequest, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD) {
  auto request = Lookup<Request>(hRequest, Kind::Request);
  if (!request) return FALSE;
  return request->ReadData(lpBuffer, dwNumberOfBytesToRead) ? Succeed() : FALSE;
}

}  // extern "C"
