#pragma once
// The name-service calls of the local address lookup, replaceable so that a test decides what the
// name service answers. Each may throw boost::system::system_error, as the resolver does.
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <string>
#include <vector>

namespace tessel::utility {

struct LocalAddressResolution {
  // The answer for `host` (IPv4, stream, TCP, address-configured) in the resolver's order.
  std::function<std::vector<boost::asio::ip::tcp::endpoint>(const std::string& host)> forward;
  // The host name of the first reverse answer for the endpoint's address, or empty.
  std::function<std::string(const boost::asio::ip::tcp::endpoint& endpoint)> reverse;
};

// The calls the lookup uses; initially the socket library's resolver. Replace them only while no
// lookup runs.
LocalAddressResolution& GetLocalAddressResolution();

}  // namespace tessel::utility
