#pragma once
// The completion a service calls once it has filled its response.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

namespace tessel {
class Response;
}

namespace tessel::http::server {

// Handed to a service with every request. The service calls it once, from any thread, when the
// response it was given is complete. The argument is ignored: what goes out is always the
// MutableResponse the server handed in, so a service cannot answer with an object the server
// does not own. Calls after the first change nothing.
using ResponseCallback = boost::function<void(boost::shared_ptr<tessel::Response>)>;

}  // namespace tessel::http::server
