#include "Transfer.h"

#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "Engine.h"
#include "Errors.h"
#include "Settings.h"
#include "Text.h"

namespace winhttp {

namespace {

// The most bytes of header lines one hop takes: its status lines and fields, the interim
// responses before them and the trailers after the body. Below curl's own bound on a head
// (300 KB), which curl reports as a broken connection, and a bound on trailers, which curl has
// none of: they would grow without end.
constexpr size_t kMaxHeaderBytes = 256 * 1024;

bool IsRedirectStatus(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Resolves `reference` against `base` (a Location against the URL it came from).
bool Resolve(const std::string& base, const std::string& reference, UrlParts& out) {
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, reference.c_str(),
                         CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (ok) curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
  char *url = nullptr, *scheme = nullptr, *host = nullptr, *port = nullptr;
  ok = ok && curl_url_get(u, CURLUPART_URL, &url, 0) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
       curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
  if (ok) {
    out.url = url;
    out.scheme = scheme;
    out.host = host;
    if (out.host.size() > 1 && out.host.front() == '[')
      out.host = out.host.substr(1, out.host.size() - 2);
    out.port = static_cast<unsigned>(std::strtoul(port, nullptr, 10));
    ok = out.scheme == "http" || out.scheme == "https";
  }
  curl_free(url);
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return ok;
}

// Headers that belong to the origin they were set for, which a redirect to another scheme, host
// or port must not carry on: the caller's credentials, and a Host naming the first server (curl
// itself sends a caller's Host only to the first host).
bool IsOriginBoundHeader(std::string_view name) {
  return EqualsNoCase(name, "authorization") || EqualsNoCase(name, "cookie") ||
         EqualsNoCase(name, "proxy-authorization") || EqualsNoCase(name, "host");
}

// Headers that frame a request body, which a hop without one (after a redirect that turned the
// request into a GET) must not carry: the server would wait for a body that never comes, and take
// the next request on the connection for it.
bool IsBodyFramingHeader(std::string_view name) {
  return EqualsNoCase(name, "content-length") || EqualsNoCase(name, "transfer-encoding");
}

// Whether the request's own headers ask the server to switch protocols.
bool AsksToUpgrade(const HeaderList& headers) {
  for (const auto& header : headers)
    if (EqualsNoCase(header.first, "upgrade")) return true;
  return false;
}

// A header as curl takes it: "Name: value", or "Name;" for an empty value ("Name:" would tell
// curl to leave a header out).
std::string CurlHeaderLine(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

// What curl would add on its own unless told otherwise: "Name:" leaves each out. Content-Type
// only matters for a request with a body.
std::vector<std::string> CurlSuppressions(const HeaderList& headers, bool sendsBody) {
  bool hasContentType = false, hasAccept = false, hasExpect = false;
  for (const auto& header : headers) {
    hasContentType = hasContentType || EqualsNoCase(header.first, "content-type");
    hasAccept = hasAccept || EqualsNoCase(header.first, "accept");
    hasExpect = hasExpect || EqualsNoCase(header.first, "expect");
  }
  std::vector<std::string> lines;
  if (!hasAccept) lines.emplace_back("Accept:");
  if (!hasExpect) lines.emplace_back("Expect:");
  if (!hasContentType && sendsBody) lines.emplace_back("Content-Type:");
  lines.emplace_back("Proxy-Connection:");
  return lines;
}

// One hop's headers as curl takes them, with what curl must leave out: without the origin's own
// headers for a hop to another origin, and without the body's framing for a hop without a body.
// nullptr when curl could not take them.
curl_slist* CurlHeaders(const RequestSetup& setup, bool sameOrigin, bool sendsBody) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) curl_slist_free_all(list);  // curl left it as it was
    list = next;
    return next != nullptr;
  };
  for (const auto& [name, value] : setup.headers) {
    if ((!sameOrigin && IsOriginBoundHeader(name)) || (!sendsBody && IsBodyFramingHeader(name)))
      continue;
    if (!add(CurlHeaderLine(name, value))) return nullptr;
  }
  for (const std::string& line : CurlSuppressions(setup.headers, sendsBody))
    if (!add(line)) return nullptr;
  return list;
}

// Reads one Content-Length field value into `length` (RFC 9112 section 6.3): a list of decimal
// numbers, all the same, is that number; anything else (two different numbers, a sign, other
// characters, an empty member, a number beyond 63 bits) leaves the framing unknown: false.
bool ReadContentLength(std::string_view value, bool& seen, std::uint64_t& length) {
  constexpr std::uint64_t kMax =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (;;) {
    const size_t comma = value.find(',');
    const std::string_view member = TrimBlanks(value.substr(0, comma));
    if (member.empty()) return false;
    std::uint64_t number = 0;
    for (const char c : member) {
      if (c < '0' || c > '9') return false;
      const unsigned digit = static_cast<unsigned>(c - '0');
      if (number > (kMax - digit) / 10) return false;
      number = number * 10 + digit;
    }
    if (seen && number != length) return false;
    seen = true;
    length = number;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

// Counts the members of one Transfer-Encoding field value into `codings` (empty members do not
// count) and sets `chunked` when one of them is chunked, in any case.
void ReadTransferCodings(std::string_view value, int& codings, bool& chunked) {
  for (;;) {
    const size_t comma = value.find(',');
    const std::string_view member = TrimBlanks(value.substr(0, comma));
    if (!member.empty()) {
      ++codings;
      if (EqualsNoCase(member, "chunked")) chunked = true;
    }
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// The certificate checks that curl's peer verification makes as one: the chain to a trusted
// root, the dates and the key's usage. Switching it off switches all three off, so it is off only
// when all three are to be ignored; ignoring one or two alone still checks all three, never less
// than the caller asked for.
constexpr DWORD kIgnoreChainChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                                     SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                                     SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;

bool ChecksChain(DWORD securityFlags) {
  return (securityFlags & kIgnoreChainChecks) != kIgnoreChainChecks;
}

// What was wrong with the server's certificate, as the secure-failure notification tells it.
DWORD SecureFlagsFor(CURL* easy, CURLcode code, DWORD securityFlags) {
  if (code != CURLE_PEER_FAILED_VERIFICATION)
    return WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
  // Without the chain checks only curl's own host name check can have failed; the chain's
  // result, which OpenSSL records all the same, is not what refused the certificate.
  if (!ChecksChain(securityFlags)) return WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
  long verify = 0;
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  switch (verify) {
    case 0:   // the chain was good: curl's own host name check failed
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH
      return WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
    case 9:   // X509_V_ERR_CERT_NOT_YET_VALID
    case 10:  // X509_V_ERR_CERT_HAS_EXPIRED
      return WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
    case 26:  // X509_V_ERR_INVALID_PURPOSE
      return WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;
    default:
      return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
  }
}

}  // namespace

Transfer::Transfer(Engine& engine, Request& request) : mEngine(engine), mRequest(&request) {}

Transfer::~Transfer() {
  if (mEasy != nullptr) curl_easy_cleanup(mEasy);
  curl_slist_free_all(mHeaderList);
}

bool Transfer::Begin() {
  const RequestSetup& setup = mRequest->Setup();
  mEasy = curl_easy_init();
  if (mEasy == nullptr) return false;
  mHop = {setup.url, setup.scheme, setup.host, setup.port};
  mVerb = setup.verb;
  mSendsBody = setup.sendsBody;
  return ConfigureHop();
}

bool Transfer::ConfigureHop() {
  const RequestSetup& setup = mRequest->Setup();
  CURL* e = mEasy;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(e, option, value) != CURLE_OK) ok = false;
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(this));
  set(CURLOPT_URL, mHop.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION,
      static_cast<long>(setup.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_PREREQFUNCTION, &Transfer::OnPrereq);
  set(CURLOPT_PREREQDATA, static_cast<void*>(this));
  set(CURLOPT_READFUNCTION, &Transfer::OnRead);
  set(CURLOPT_READDATA, static_cast<void*>(this));
  set(CURLOPT_SEEKFUNCTION, &Transfer::OnSeek);
  set(CURLOPT_SEEKDATA, static_cast<void*>(this));
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // Bodies are handed on as received: no Content-Encoding decoding, ever.
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Every hop is compared with the first: a chain that comes back to the first origin sends the
  // credentials there again.
  const bool sameOrigin =
      mHop.scheme == setup.scheme && EqualsNoCase(mHop.host, setup.host) && mHop.port == setup.port;
  // Each hop's list is made for it; the previous hop's handle, which used the old one, is gone.
  curl_slist* headers = CurlHeaders(setup, sameOrigin, mSendsBody);
  if (headers == nullptr) ok = false;
  set(CURLOPT_HTTPHEADER, headers);
  curl_slist_free_all(mHeaderList);
  mHeaderList = headers;
  set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  set(CURLOPT_USERAGENT, setup.userAgent.empty() ? nullptr : setup.userAgent.c_str());

  if (mVerb == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
    set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  } else if (mSendsBody) {
    set(CURLOPT_NOBODY, 0L);
    // No POSTFIELDS: with a size and no pointer, curl reads the body through OnRead.
    set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(setup.bodyLength));
    set(CURLOPT_CUSTOMREQUEST, mVerb == "POST" ? nullptr : mVerb.c_str());
  } else {
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_CUSTOMREQUEST, mVerb == "GET" ? nullptr : mVerb.c_str());
  }

  set(CURLOPT_SSL_VERIFYPEER, ChecksChain(setup.securityFlags) ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYHOST,
      (setup.securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);

  set(CURLOPT_CONNECTTIMEOUT_MS, ConnectPhaseLimitMs(setup.timeouts));
  set(CURLOPT_TIMEOUT_MS, 0L);

  // An empty proxy text also keeps curl from reading proxies from the environment.
  const auto [proxy, proxyCredentials] = mRequest->ProxyForHop(mHop.scheme, mHop.host);
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
  const bool proxyAuth = proxyCredentials.set && !proxy.empty();
  set(CURLOPT_PROXYUSERNAME, proxyAuth ? proxyCredentials.user.c_str() : nullptr);
  set(CURLOPT_PROXYPASSWORD, proxyAuth ? proxyCredentials.password.c_str() : nullptr);

  // Server credentials go to the server they were given for, never to a redirect target elsewhere.
  const bool serverAuth =
      setup.server.set && !(setup.disabledFeatures & WINHTTP_DISABLE_AUTHENTICATION) && sameOrigin;
  set(CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
  set(CURLOPT_USERNAME, serverAuth ? setup.server.user.c_str() : nullptr);
  set(CURLOPT_PASSWORD, serverAuth ? setup.server.password.c_str() : nullptr);

  set(CURLOPT_FORBID_REUSE, (setup.disabledFeatures & WINHTTP_DISABLE_KEEP_ALIVE) ? 1L : 0L);

  mBodyOffset = 0;
  mConnected = false;
  mDiscardBody = false;
  mFollow = {};
  mHeaderBytes = 0;
  mBlock = {};
  mBlockBroken = false;
  mHaveProxyRefusal = false;
  mHeadDeadline = 0;
  return ok;
}

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  t->mLastActivity = t->mEngine.Now();
  t->mHeaderBytes += n;
  if (t->mHeaderBytes > kMaxHeaderBytes) {
    t->mFailure = ERROR_WINHTTP_HEADER_SIZE_OVERFLOW;
    return 0;  // curl aborts the transfer and drops the connection
  }
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return t->EndOfHead() ? n : 0;
  std::string& raw = t->mBlock.raw;
  if (raw.empty()) {
    raw.reserve(1024);  // one allocation for a usual header block
    // A status line opens a response; lines that open a block without one are trailers.
    if (line.size() >= 12 && line.substr(0, 5) == "HTTP/") {
      const size_t space = line.find(' ');
      if (space != std::string_view::npos)
        t->mBlock.status = static_cast<DWORD>(
            std::strtoul(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10));
    }
    if (t->mConnected && t->mBlock.status != 0) t->mRequest->OnResponseStarted();
  } else if (IsBlank(line.front())) {
    // An obsolete line folding continues the previous field's value: it is folded into that
    // value (RFC 9112 section 5.2), so that what looks like a header line of its own never
    // becomes one. Right after the status line there is no field to continue: the response
    // fails once its head is complete.
    if (raw.size() == raw.find("\r\n") + 2) {
      t->mBlockBroken = true;
      return n;
    }
    raw.resize(raw.size() - 2);
    while (!raw.empty() && IsBlank(raw.back())) raw.pop_back();
    raw.append(" ").append(TrimBlanks(line)).append("\r\n");
    return n;
  }
  raw.append(line).append("\r\n");
  return n;
}

bool Transfer::ReadFields(const ResponseHead& block, std::string& location, bool& chunked) const {
  bool lengthSeen = false, lengthValid = true;
  std::uint64_t length = 0;
  int codings = 0;  // transfer codings named, over every Transfer-Encoding field
  ForEachField(block.raw, [&](std::string_view fieldName, std::string_view value) {
    const std::string_view name = TrimBlanks(fieldName);
    if (EqualsNoCase(name, "location")) {
      location = std::string(value);
    } else if (EqualsNoCase(name, "transfer-encoding")) {
      ReadTransferCodings(value, codings, chunked);
    } else if (EqualsNoCase(name, "content-length") && lengthValid) {
      lengthValid = ReadContentLength(value, lengthSeen, length);
    }
    return true;
  });
  // The framing matters only where there is a body: not for the answer to HEAD, nor for 204
  // and 304.
  if (mVerb == "HEAD" || block.status == 204 || block.status == 304) return true;
  if (codings == 0) return lengthValid;
  // Chunked, once, is the only transfer coding that frames a body here. Any other one (nothing
  // undoes it, and without chunked last the body would run to the close), and a Content-Length
  // beside it (a sign of a response split in two), leave where this body ends to guesswork.
  return codings == 1 && chunked && !lengthSeen && lengthValid;
}

bool Transfer::EndOfHead() {
  ResponseHead block = std::move(mBlock);
  mBlock = {};
  const bool broken = std::exchange(mBlockBroken, false);
  block.raw += "\r\n";
  const DWORD status = block.status;
  if (status == 0) return true;  // trailers
  if (!mConnected) {
    // The proxy's answer to CONNECT: an accepted tunnel says nothing about the response.
    if (status < 200 || status >= 300) {
      mProxyRefusal = std::move(block);
      mHaveProxyRefusal = true;
    }
    return true;
  }
  if (status < 200 && status != 101) return true;  // interim response
  const RequestSetup& setup = mRequest->Setup();
  std::string location;
  bool chunked = false;
  // A server may switch protocols only to one the request asked for (RFC 9110 section 15.2.2).
  const bool unaskedSwitch = status == 101 && !AsksToUpgrade(setup.headers);
  if (broken || unaskedSwitch || !ReadFields(block, location, chunked)) {
    // Two lengths, one that is not a number, a transfer coding other than chunked, a line that
    // continues nothing, or a switch to a protocol nobody asked for: where this body ends, and so
    // where the next response on the connection starts, is unknown. The request fails and the
    // aborted transfer takes the connection with it.
    mFailure = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    return false;
  }
  mHeadDeadline = 0;
  if (!(setup.disabledFeatures & WINHTTP_DISABLE_REDIRECTS) && IsRedirectStatus(status) &&
      !location.empty()) {
    UrlParts target;
    if (!Resolve(mHop.url, location, target)) {
      mFailure = ERROR_WINHTTP_REDIRECT_FAILED;
      mDiscardBody = true;
      return true;
    }
    // From https to http is never followed: the redirect response is then the response.
    if (!(mHop.scheme == "https" && target.scheme == "http")) {
      mDiscardBody = true;
      if (mRedirects >= setup.maxRedirects) {
        mFailure = ERROR_WINHTTP_REDIRECT_FAILED;
        return true;
      }
      mRequest->OnHead(std::move(block), true, target.url);
      mFollow = std::move(target);
      return true;
    }
  }
  mHeadDelivered = true;
  mChunked = chunked;
  mRequest->OnHead(std::move(block), false, {});
  return true;
}

size_t Transfer::OnWrite(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  t->mLastActivity = t->mEngine.Now();
  if (t->mDiscardBody || !t->mHeadDelivered) return n;
  if (!t->mRequest->OnBody(data, n)) {
    t->mPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  return n;
}

int Transfer::OnPrereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  t->mConnected = true;
  t->mLastActivity = t->mEngine.Now();
  const int limit = t->mRequest->Setup().timeouts.receiveResponse;
  t->mHeadDeadline = limit > 0 ? t->mLastActivity + limit : 0;
  return CURL_PREREQFUNC_OK;
}

size_t Transfer::OnRead(char* buffer, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = t->mRequest->CopyBody(buffer, t->mBodyOffset, size * count);
  if (n == Request::kBodyGone) return CURL_READFUNC_ABORT;
  t->mBodyOffset += n;
  if (n != 0) {
    // Sending the body is activity, and the wait for the response starts once it is sent.
    t->mLastActivity = t->mEngine.Now();
    const int limit = t->mRequest->Setup().timeouts.receiveResponse;
    if (limit > 0) t->mHeadDeadline = t->mLastActivity + limit;
  }
  return n;
}

int Transfer::OnSeek(void* self, curl_off_t offset, int origin) {
  // curl rewinds to resend the body, e.g. on a fresh connection after a reused one failed.
  auto* t = static_cast<Transfer*>(self);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<curl_off_t>(t->mRequest->Setup().bodyLength) < offset)
    return CURL_SEEKFUNC_FAIL;
  t->mBodyOffset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool Transfer::Finish(CURLcode code, DWORD& error, DWORD& secureFlags) {
  error = 0;
  secureFlags = 0;
  // A body shorter than its Content-Length still ends cleanly: the caller checks the length.
  // A chunked body cut short has no such check: that is a broken connection.
  if (mFailure != 0) {
    error = mFailure;
    return false;
  }
  // curl 7.88 refuses a continuation line with no field before it on its own, before it hands
  // the line over, with this code; later versions hand it over (see OnHeader).
  if (code == CURLE_BAD_FUNCTION_ARGUMENT && !mBlock.raw.empty()) {
    error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    return false;
  }
  const bool answered = mHeadDelivered || !mFollow.url.empty();
  if (code == CURLE_PARTIAL_FILE && mHeadDelivered && mChunked) {
    error = ERROR_WINHTTP_CONNECTION_ERROR;
    return false;
  }
  if (code == CURLE_OK || (code == CURLE_PARTIAL_FILE && answered)) {
    if (!mFollow.url.empty()) {
      long status = 0;
      curl_easy_getinfo(mEasy, CURLINFO_RESPONSE_CODE, &status);
      if ((status == 303 && mVerb != "HEAD") ||
          ((status == 301 || status == 302) && mVerb == "POST")) {
        mVerb = "GET";
        mSendsBody = false;
      }
      // Each hop on a handle of its own (see Begin).
      CURL* fresh = curl_easy_init();
      if (fresh == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
      }
      curl_easy_cleanup(mEasy);
      mEasy = fresh;
      ++mRedirects;
      mHop = std::move(mFollow);
      if (ConfigureHop()) return true;
      error = ERROR_WINHTTP_INTERNAL_ERROR;
      return false;
    }
    if (!mHeadDelivered) error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    return false;
  }
  if (mHaveProxyRefusal && !mConnected) {
    // The proxy refused the tunnel (407 among others): its answer is the response.
    mRequest->OnResponseStarted();
    mHeadDelivered = true;
    mRequest->OnHead(std::move(mProxyRefusal), false, {});
    return false;
  }
  // curl refuses a header line beyond its own bound (100 KB) before handing it over, and says
  // it ran out of memory.
  if (code == CURLE_OUT_OF_MEMORY && mConnected && !answered) {
    error = ERROR_WINHTTP_HEADER_SIZE_OVERFLOW;
    return false;
  }
  error = FromCurl(code);
  if (error == ERROR_WINHTTP_SECURE_FAILURE)
    secureFlags = SecureFlagsFor(mEasy, code, mRequest->Setup().securityFlags);
  return false;
}

DWORD Transfer::Expired(std::int64_t now) const {
  if (mPaused) return 0;
  const int receive = mRequest->Setup().timeouts.receive;
  if (mConnected && receive > 0 && now - mLastActivity > receive) return ERROR_WINHTTP_TIMEOUT;
  if (mHeadDeadline != 0 && now > mHeadDeadline) return ERROR_WINHTTP_TIMEOUT;
  return 0;
}

void Transfer::SetPaused(bool paused, std::int64_t now) {
  mPaused = paused;
  if (!paused) mLastActivity = now;
}

}  // namespace winhttp
