#pragma once
// Per-request options, copied and kept with each request by every processor.
#include <boost/shared_ptr.hpp>

#include <plinth/Strings.h>
#include "tessel/Export.h"

namespace tessel {

// The proxy a request goes through; all empty means no named proxy.
class TESSEL_EXPORT ProxyInformation {
 public:
  ProxyInformation();
  ProxyInformation(const ProxyInformation& other);
  ProxyInformation& operator=(const ProxyInformation& other);
  ~ProxyInformation();

  // Proxy credentials; an empty user means none.
  plinth::UTF8String mProxyUser;
  plinth::UTF8String mProxyPassword;
  // "host" or "host:port"; empty means no named proxy.
  plinth::UTF8String mProxyServer;
};

class TESSEL_EXPORT Configuration {
 public:
  // No credentials, decompression and redirects on, no proxy.
  Configuration();
  // Copies flags and proxy strings; the credential text is shared, never copied (the library never
  // changes it).
  Configuration(const Configuration& other);
  Configuration& operator=(const Configuration& other);
  ~Configuration();

  // "user:password" for Basic authentication with the server; null for none.
  boost::shared_ptr<plinth::UTF8String> mCredentials;
  // Carried along with the request; the library reads it nowhere.
  bool mSpareFlag;
  // Inflate gzip- or deflate-encoded response bodies before delivery.
  bool mDecompressResponse;
  // Follow redirects; honoured for GET only (other methods never follow them).
  bool mFollowRedirects;
  ProxyInformation mProxy;
};

}  // namespace tessel
