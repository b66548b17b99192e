#include "tessel/http/server/Service.h"

namespace tessel::http::server {

Service::Service() = default;

// A copy is a different object: the self-reference belongs to the original's owner.
Service::Service(const Service&) : boost::enable_shared_from_this<Service>() {}

Service& Service::operator=(const Service&) { return *this; }

Service::~Service() = default;

}  // namespace tessel::http::server
