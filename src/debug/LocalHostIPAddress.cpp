#include "tessel/utility/LocalHostIPAddress.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/system/system_error.hpp>

#include "core/LogSite.h"
#include "debug/LocalAddressResolution.h"

namespace tessel::utility {

namespace {

using boost::asio::ip::tcp;

std::vector<tcp::endpoint> ResolveForward(const std::string& host) {
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : resolver.resolve(tcp::v4(), host, "", tcp::resolver::address_configured))
    endpoints.push_back(entry.endpoint());
  return endpoints;
}

std::string ResolveReverse(const tcp::endpoint& endpoint) {
  boost::asio::io_context io;
  tcp::resolver resolver(io);
  const tcp::resolver::results_type answer = resolver.resolve(endpoint);
  return answer.empty() ? std::string() : answer.begin()->host_name();
}

}  // namespace

LocalAddressResolution& GetLocalAddressResolution() {
  static LocalAddressResolution resolution{ResolveForward, ResolveReverse};
  return resolution;
}

plinth::UTF8String LocalHostIPAddress::getAddress() {
  const LocalHostIPAddress lookup;
  return lookup.findAddress();
}

LocalHostIPAddress::LocalHostIPAddress() : mHostName(boost::asio::ip::host_name()) {}
LocalHostIPAddress::~LocalHostIPAddress() = default;
LocalHostIPAddress::LocalHostIPAddress(const LocalHostIPAddress& other) = default;
LocalHostIPAddress& LocalHostIPAddress::operator=(const LocalHostIPAddress& other) = default;

std::string LocalHostIPAddress::findAddress() const {
  std::string result = "127.0.0.1";
  try {
    std::string matched;
    std::string other;
    for (const tcp::endpoint& endpoint : GetLocalAddressResolution().forward(mHostName)) {
      if (!endpoint.address().is_v4()) continue;
      (getHostName(endpoint) == mHostName ? matched : other) = endpoint.address().to_string();
    }
    // A failure anywhere above discards every address found so far.
    if (!matched.empty())
      result = matched;
    else if (!other.empty())
      result = other;
  } catch (const boost::system::system_error& error) {
    TESSEL_TRACE("tessel", 6, "boost::asio error: " << error.code().message());
  } catch (...) {
    TESSEL_TRACE("tessel", 6, "boost::asio unknown error");
  }
  return result;
}

std::string LocalHostIPAddress::getHostName(const tcp::endpoint& endpoint) const {
  return GetLocalAddressResolution().reverse(endpoint);
}

}  // namespace tessel::utility
