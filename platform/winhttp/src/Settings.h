#pragma once
// Settings that a session hands down to its requests and that a request may override.
#include <string>

#include "winhttp/Constants.h"

namespace winhttp {

// Milliseconds; 0 means no limit.
struct Timeouts {
  int resolve = 0;
  int connect = 60000;
  int send = 30000;
  int receive = 30000;
  int receiveResponse = 90000;
};

// How the time-outs map onto curl. Receive bounds the silence in either direction once the
// request has gone out, and receive-response the wait from the request's end to the response's
// head; the transfer keeps both itself (Transfer::Expired). Send is kept but not enforced on its
// own: a stalled send is silence, which receive bounds. Resolve and connect are WinHTTP's two
// steps of making a connection, but curl has one limit for its whole connection phase
// (CURLOPT_CONNECTTIMEOUT_MS: the name's resolution, the connect, and the TLS handshake and a
// proxy's tunnel after them). That limit is the sum of the two, so that each step may take its
// own; when only one is set, it alone bounds the whole phase (a step with no limit does not
// lift the other's); with neither, a day, since curl's 0 would be its own 300 s default.
constexpr long kNoConnectLimitMs = 24L * 3600 * 1000;

inline long ConnectPhaseLimitMs(const Timeouts& t) {
  const long limit =
      static_cast<long>(t.resolve > 0 ? t.resolve : 0) + (t.connect > 0 ? t.connect : 0);
  return limit > 0 ? limit : kNoConnectLimitMs;
}

struct ProxySetting {
  DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::string server;  // "host[:port]", or "scheme=host[:port]" entries separated by ';'
  std::string bypass;  // entries separated by ';' or blanks; "<local>" names without a dot
};

struct Credentials {
  bool set = false;
  std::string user;
  std::string password;
};

// The curl proxy URL ("http://host:port") for a request to `host` over `scheme`, or an empty text
// when the request goes direct.
std::string ProxyFor(const ProxySetting& proxy, const std::string& scheme, const std::string& host);

}  // namespace winhttp
