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
