#pragma once
// The host's handle on one embedded HTTP server.
#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/regex.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include <plinth/utility/ImmutableString.h>
#include "tessel/Export.h"
#include "tessel/http/server/Service.h"

namespace tessel::http::server {

struct ServerImpl;

// An HTTP/1.1 server on one TCP port of 127.0.0.1 or of every IPv4 interface. Requests are
// routed to services registered by path (the longest registered path that is the resource or a
// parent of it: a service at /a also gets /a/ and /a/b, not /ab), else to the first regular
// expression that matches the whole resource, else to the not-found service (by default a 404
// page). Services run on an executor of the server's own, never on the network threads.
//
//   Server server(0, true);
//   boost::shared_ptr<Service> hello = boost::make_shared<HelloService>();
//   server.RegisterService(plinth::utility::ImmutableString::CreateStatic("/hello"), hello);
//   server.Start();
//   ... server.GetPort() ...
//
// Every operation may be called from any host thread. The server sets no time-out on a
// service: a request waits for its service to complete however long that takes. Clients get
// the HTTP layer's time-outs and limits (README.md, "Embedded server").
class TESSEL_EXPORT Server : public boost::enable_shared_from_this<Server>,
                             private boost::noncopyable {
 public:
  // Not listening yet. Port 0 lets the system choose one at Start. `concurrency` is how many
  // service calls of this server may run at once: 1 runs them one at a time; 0 or below sets
  // no limit of the server's own. Under many kept-alive clients a limit of about half the cores
  // answers the most requests per second, since the server's tasks then run in batches on
  // threads that are already awake (bench/server/run.sh).
  explicit Server(std::uint16_t port = 0, bool loopbackOnly = false, int concurrency = -1);
  // Works in any state, without Stop: closes open connections at once (a service that is still
  // working completes into nothing) and returns once no service holds a request any more. Run
  // inside a service of this server (its last reference dropped there), it returns at once and
  // the rest happens in the background once that service has returned; what the service
  // completes is not sent.
  virtual ~Server();

  // True when the server listens afterwards (also when it already did); false when the port
  // cannot be opened, after a log record and a trace line naming it. After Stop it serves again
  // with the services registered since; a Start that comes while a Stop is finishing in the
  // background waits for it, and returns false when it comes from a service of the very
  // executor being stopped (it could never finish).
  bool Start();
  // Takes no more work, unregisters every service, waits for the services that are running and
  // the connections that wait for them, stops listening and drops the services (also those
  // registered while it runs). The server is then as it was built: register services again
  // and Start it. Called from a service of this server, it returns once no new work is taken
  // and finishes the rest in the background as soon as that service has returned (waiting for
  // itself would never end).
  void Stop();
  // The listening port (the one the system chose, after Start with port 0); before Start the
  // port passed to the constructor.
  std::uint16_t GetPort() const;

  // Routes every resource that `expression` matches whole and that no path claims. True when
  // the expression (its text and flags) was new; a repeated one keeps its first service. False,
  // and nothing registered, for a null service or an expression that did not compile (made
  // with boost::regex::no_except, or default-constructed); an invalid expression made without
  // no_except throws boost::regex_error in its own constructor, before it gets here.
  bool RegisterService(const boost::regex& expression, boost::shared_ptr<Service>& service);
  // Routes `path` and the resources below it. True when the path text was new; false, and
  // nothing registered, for a null service or a path that no request can ask for (one that is
  // empty or does not begin with '/'; "*" is taken, for OPTIONS *). "/a" and "/a/" are two
  // texts but one route: the first registration keeps it. A service at "/" claims every
  // resource, leaving none to the regular expressions.
  bool RegisterService(const plinth::utility::ImmutableString& path,
                       boost::shared_ptr<Service>& service);
  // Replaces the service that answers unclaimed resources; safe while the server listens. A
  // null service brings back the default 404 page.
  void RegisterNotFoundService(boost::shared_ptr<Service>& service);

 private:
  boost::shared_ptr<ServerImpl> mImpl;
};

}  // namespace tessel::http::server
