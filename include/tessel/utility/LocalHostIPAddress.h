#pragma once
// This machine's IPv4 address as the name service knows it.
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include <plinth/Strings.h>

#include "tessel/Export.h"

namespace tessel::utility {

// Finds the IPv4 address under which this machine knows itself: the machine's host name is
// resolved forward, and among the IPv4 answers the last one whose reverse name is the host name
// (byte for byte) wins, else the last IPv4 answer. Every resolution failure is traced and
// answered with "127.0.0.1". The lookup blocks and keeps nothing between calls.
class TESSEL_EXPORT LocalHostIPAddress {
 public:
  // The dotted-decimal text. Throws boost::system::system_error only when the host name itself
  // cannot be read.
  static plinth::UTF8String getAddress();

  LocalHostIPAddress(const LocalHostIPAddress& other);
  LocalHostIPAddress& operator=(const LocalHostIPAddress& other);

 private:
  // Reads the host name (boost::asio::ip::host_name).
  LocalHostIPAddress();
  ~LocalHostIPAddress();

  std::string findAddress() const;
  // The first reverse name of the endpoint's address, or empty.
  std::string getHostName(const boost::asio::ip::tcp::endpoint& endpoint) const;

  std::string mHostName;
};

}  // namespace tessel::utility
