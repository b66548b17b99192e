// Per-request options and their proxy part.
#include "tessel/Configuration.h"

namespace tessel {

ProxyInformation::ProxyInformation() = default;
ProxyInformation::ProxyInformation(const ProxyInformation& other) = default;
ProxyInformation& ProxyInformation::operator=(const ProxyInformation& other) = default;
ProxyInformation::~ProxyInformation() = default;

Configuration::Configuration()
    : mSpareFlag(false), mDecompressResponse(true), mFollowRedirects(true) {}
Configuration::Configuration(const Configuration& other) = default;
Configuration& Configuration::operator=(const Configuration& other) = default;
Configuration::~Configuration() = default;

}  // namespace tessel
