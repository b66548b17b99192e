#pragma once
// A processor that asks a service of the host product which proxy each request should use.
#include <boost/shared_ptr.hpp>

#include "tessel/Export.h"
#include "tessel/http/RequestProcessor.h"

namespace tessel::http {

// Makes a processor to put in front of `next` (for example the process-wide processor of
// GetGlobalRequestProcessor). It holds back every request it receives and, for each one, asks the
// service that answers "orrery.HostMessage.kitvault.service.QueryProxySettingsRequest" over
// orrerybridge which proxy to use for the request's URL. The answer replaces the proxy part of the
// request's configuration (server "host" or "host:port", user, password; what the answer leaves
// out becomes empty) and the request goes on to `next`, on the thread that delivers the answer.
// When no query can be sent, or the answer is an error or cannot be read, the request goes on
// with the configuration the host gave it. Nothing times out: a request whose query is never
// answered waits until it is cancelled. Request calls return true for every request held;
// cancelling one, or a refusal by `next`, gives its receiver status -1. Once `next` has been shut
// down (its executor refuses jobs) nothing is held and request calls return false.
//
// Shutdown is not passed on; ExecuteAsync, IsExecutorThread and GetProcessUniqueID are those of
// `next`. Returns null when `next` is null.
TESSEL_EXPORT boost::shared_ptr<RequestProcessor> CreateProxyProcessor(
    const boost::shared_ptr<RequestProcessor>& next);

}  // namespace tessel::http
