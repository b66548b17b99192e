#pragma once
// The embedded server's implementation over the HTTP layer, and the road of every request.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <boost/asio/ip/tcp.hpp>
#include <boost/regex.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>
#include <functional>
#include <map>

#include <pion/http/request.hpp>
#include <pion/http/server.hpp>
#include <pion/tcp/connection.hpp>
#include <plinth/threads/AsyncExecutor.h>
#include <plinth/threads/RecursiveMutex.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/SmallBlockAllocator.h>

#include "server/FormInflater.h"
#include "tessel/Response.h"
#include "tessel/http/server/MutableResponse.h"
#include "tessel/http/server/Service.h"

namespace tessel::http::server {

class ForwardingService;
class RegexService;

// One request on its road from the network thread to the written answer: what every step needs,
// in one allocation, so that each step's bound function object is a single shared pointer.
//
// The executor's weak pointer and the budget are those bound into the HTTP layer's handler, which
// lives until the connection is finished (the HTTP layer keeps it that long). The exchange uses
// the budget before the service is called and the executor between the claim of the answer and
// its sending, both before the finish, so it refers to them instead of copying them: every
// request would otherwise change their reference counts, shared by all threads, four times more.
// Only the charge for an unpacked compressed form copies the budget, to outlive the finish.
// The executor is held only weakly, leaving the executor's life to the server.
struct Exchange {
  Exchange(const boost::weak_ptr<plinth::threads::AsyncThreadedExecutor>& executor,
           const boost::shared_ptr<InflationBudget>& budget,
           const boost::shared_ptr<Service>& service, const pion::http::request_ptr& request,
           const pion::tcp::connection_ptr& connection)
      : mExecutor(executor),
        mBudget(budget),
        mService(service),
        mRequest(request),
        mConnection(connection) {}

  // Claims the answer; true only for the first caller, so that a service that calls its
  // completion twice, or completes and then throws, still gets exactly one answer.
  bool Claim() noexcept { return !mAnswered.exchange(true, std::memory_order_acq_rel); }

  const boost::weak_ptr<plinth::threads::AsyncThreadedExecutor>& mExecutor;
  const boost::shared_ptr<InflationBudget>& mBudget;  // the server's, for compressed forms
  const boost::shared_ptr<Service> mService;
  const pion::http::request_ptr mRequest;
  const pion::tcp::connection_ptr mConnection;
  MutableResponse mResponse;  // the service's until it completes, then the server's
  HeldCharge mFormCharge;     // for the fields of an unpacked compressed form
  std::atomic<bool> mAnswered{false};
};

// The server proper. Every handler it gives the HTTP layer is FulfillResource bound with the
// executor, the server's inflation budget and one service, so the HTTP layer's tables keep them
// alive while registered.
//
// Lock order: mMutex may be held while the HTTP layer takes its resource lock (and logs, which
// may take the syslog handler's lock); nothing takes them the other way round. No wait happens
// under mMutex, and no service runs under it.
struct ServerImpl : public pion::http::server {
  using Executor = plinth::threads::AsyncThreadedExecutor;
  using Connection = pion::tcp::connection_ptr;
  using ParsedRequest = pion::http::request_ptr;

  ServerImpl(const boost::asio::ip::tcp::endpoint& endpoint, int concurrency);
  ~ServerImpl() override;

  bool RegisterService(const boost::regex& expression, boost::shared_ptr<Service>& service);
  bool RegisterService(const plinth::utility::ImmutableString& path,
                       boost::shared_ptr<Service>& service);
  void RegisterNotFoundService(boost::shared_ptr<Service>& service);

  // The executor that runs the services now (a stop that finishes replaces it).
  boost::shared_ptr<Executor> CurrentExecutor();

  // Stop in two halves. The first stops the executor and unregisters every path, so that no
  // request reaches a service any more, and returns that executor; the second waits for it and
  // the open connections, stops listening, drops the services (also those registered during the
  // stop) and leaves the server as it was built: a fresh executor and the default not-found
  // service, so that it serves again once started. A task of the executor cannot wait for
  // itself, so when Stop comes from one the second half runs elsewhere once it has ended.
  boost::shared_ptr<Executor> BeginStop();
  void FinishStop(const boost::shared_ptr<Executor>& stopped);
  // Before a start: waits until every stop has finished; false when a stop cannot finish
  // before the caller returns (the caller is a task of the executor being stopped).
  bool AwaitStops();

  // The road of one request.
  // On a network thread: moves the request onto the executor.
  static void FulfillResource(const boost::weak_ptr<Executor>& executor,
                              const boost::shared_ptr<InflationBudget>& budget,
                              const boost::shared_ptr<Service>& service,
                              const ParsedRequest& request, const Connection& connection);
  // On the executor: builds the Request, unpacks a gzip form, calls the service.
  static void TryFulfillResource(const boost::shared_ptr<Exchange>& exchange);
  // The completion, on the service's thread: moves the sending onto the executor.
  static void ResourceFulfilled(const boost::shared_ptr<Exchange>& exchange);
  // On the executor: hands status, headers and body to a response writer.
  static void SendResponse(const boost::shared_ptr<Exchange>& exchange);
  // On a network thread, once the write has ended: hands the connection back. The exchange,
  // and with it the body the writer wrote from, goes with the handler.
  static void ResponseSent(const boost::shared_ptr<Exchange>& exchange);

  // A fresh executor behind the not-found handler and the default not-found service, under mMutex.
  void ResetToBuilt();
  // FulfillResource bound with the executor, the budget and the service.
  pion::http::server::request_handler_t MakeHandler(
      const boost::shared_ptr<Service>& service) const;

  using ServiceTable =
      std::map<plinth::utility::ImmutableString, boost::shared_ptr<Service>,
               std::less<plinth::utility::ImmutableString>,
               plinth::utility::SmallBlockAllocator::STLAllocator<
                   std::pair<const plinth::utility::ImmutableString, boost::shared_ptr<Service>>>>;

  const int mConcurrency;
  plinth::threads::RecursiveMutex mMutex;  // guards the fields below and the HTTP layer's tables
  boost::shared_ptr<Executor> mExecutor;   // replaced by a fresh one when a stop finishes
  const boost::shared_ptr<InflationBudget> mInflationBudget;
  ServiceTable mServices;  // one entry per path as registered
  boost::shared_ptr<RegexService> mRegexService;
  boost::shared_ptr<Service> mNotFoundService;
  // The HTTP layer's not-found handler, set once; mNotFoundService is its target.
  boost::shared_ptr<ForwardingService> mNotFoundForwarder;

  // Stops begun and not yet finished, and the executor of the last one.
  std::mutex mStopMutex;
  std::condition_variable mStopsFinished;
  int mStopsPending = 0;
  boost::shared_ptr<Executor> mStopping;
};

}  // namespace tessel::http::server
