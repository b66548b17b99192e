#include "tessel/http/server/Server.h"

#include <atomic>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <pion/process.hpp>
#include <plinth/threads/AsyncExecutor.h>

#include "core/LogSite.h"
#include "server/ServerImpl.h"

namespace tessel::http::server {

namespace {

// Servers constructed and not yet destroyed; the last one to go raises the HTTP layer's
// process-wide shutdown signal.
std::atomic<std::int32_t> sLiveServerCount{0};

constexpr char kStartFailed[] = "Unable to start pion server on requested port";

boost::asio::ip::tcp::endpoint MakeEndpoint(std::uint16_t port, bool loopbackOnly) {
  const boost::asio::ip::address_v4 address =
      loopbackOnly ? boost::asio::ip::address_v4::loopback() : boost::asio::ip::address_v4::any();
  return boost::asio::ip::tcp::endpoint(address, port);
}

void FinishStop(const boost::shared_ptr<ServerImpl>& impl,
                const boost::shared_ptr<ServerImpl::Executor>& stopped) {
  impl->FinishStop(stopped);
}

// Closes the connections, waits until no request holds one, and counts the server out. With
// `stopped`, the executor of the service that destroyed the server: its tasks end first.
void FinishDestruction(const boost::shared_ptr<ServerImpl>& impl,
                       const boost::shared_ptr<ServerImpl::Executor>& stopped) {
  if (stopped) stopped->WaitForCompletion();
  impl->clear();
  if (sLiveServerCount.fetch_sub(1, std::memory_order_acq_rel) == 1) pion::process::shutdown();
}

}  // namespace

Server::Server(std::uint16_t port, bool loopbackOnly, int concurrency) {
  sLiveServerCount.fetch_add(1, std::memory_order_relaxed);
  mImpl = boost::make_shared<ServerImpl>(MakeEndpoint(port, loopbackOnly), concurrency);
}

Server::~Server() {
  const boost::shared_ptr<ServerImpl::Executor> executor = mImpl->CurrentExecutor();
  if (!executor->IsExecutorThread()) {
    FinishDestruction(mImpl, nullptr);
    return;
  }
  // Destroyed by a service of this server: waiting for the connections would include the
  // caller's own request. The executor takes no more work, so that what the caller completes
  // goes nowhere, and the rest runs on a pool thread once the calling task has ended.
  executor->Stop();
  plinth::threads::CreateIOBoundExecutor()->ExecuteAsync(
      boost::bind(&FinishDestruction, mImpl, executor), 0);
}

bool Server::Start() {
  // A stopped server serves again, once its stop has finished.
  if (!mImpl->AwaitStops()) return false;
  try {
    mImpl->start();
    return true;
  } catch (...) {
    const std::uint16_t port = GetPort();
    TESSEL_LOG(4, "tessel::Server", "tessel::http::server::Server::Start", kStartFailed,
               {"port", static_cast<std::uint64_t>(port)});
    TESSEL_TRACE("tessel::Server", 4, kStartFailed << ", port: " << port);
    return false;
  }
}

void Server::Stop() {
  const boost::shared_ptr<ServerImpl::Executor> stopped = mImpl->BeginStop();
  if (!stopped->IsExecutorThread()) {
    mImpl->FinishStop(stopped);
    return;
  }
  // Called by a service of this server: the wait would include the calling task, and the wait
  // for open connections the caller's own request. The rest runs on a pool thread instead, and
  // its first step waits until the calling task has ended.
  plinth::threads::CreateIOBoundExecutor()->ExecuteAsync(boost::bind(&FinishStop, mImpl, stopped),
                                                         0);
}

std::uint16_t Server::GetPort() const { return static_cast<std::uint16_t>(mImpl->get_port()); }

bool Server::RegisterService(const boost::regex& expression, boost::shared_ptr<Service>& service) {
  return mImpl->RegisterService(expression, service);
}

bool Server::RegisterService(const plinth::utility::ImmutableString& path,
                             boost::shared_ptr<Service>& service) {
  return mImpl->RegisterService(path, service);
}

void Server::RegisterNotFoundService(boost::shared_ptr<Service>& service) {
  mImpl->RegisterNotFoundService(service);
}

}  // namespace tessel::http::server
