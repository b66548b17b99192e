#include "server/ServerImpl.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "core/ScopedLock.h"
#include "server/DefaultNotFoundService.h"
#include "server/FormInflater.h"
#include "server/ForwardingService.h"
#include "server/RegexService.h"

namespace tessel::http::server {

namespace {

// Where the regex service sits: the HTTP layer turns it into its empty key, which claims every
// resource that no longer path claims.
const plinth::utility::ImmutableString kRootResource =
    plinth::utility::ImmutableString::CreateStatic("/");

// Bodies up to this size reach the services whole.
constexpr std::size_t kMaxContentLength = std::size_t(1) << 30;

// A request's resource begins with '/' or is "*" (OPTIONS *); any other path would never be
// asked for.
bool IsRoutablePath(const plinth::utility::ImmutableString& path) {
  const char* text = path.GetText();
  return !path.IsEmpty() && (text[0] == '/' || (path.Length() == 1 && text[0] == '*'));
}

}  // namespace

pion::http::server::request_handler_t ServerImpl::MakeHandler(
    const boost::shared_ptr<Service>& service) const {
  using namespace boost::placeholders;
  return boost::bind(&ServerImpl::FulfillResource, boost::weak_ptr<Executor>(mExecutor),
                     mInflationBudget, service, _1, _2);
}

ServerImpl::ServerImpl(const boost::asio::ip::tcp::endpoint& endpoint, int concurrency)
    : pion::http::server(endpoint),
      mConcurrency(concurrency),
      mInflationBudget(boost::make_shared<InflationBudget>(kServerInflationBudget)),
      mNotFoundForwarder(boost::make_shared<ForwardingService>()) {
  set_max_content_length(kMaxContentLength);
  ResetToBuilt();
}

void ServerImpl::ResetToBuilt() {
  plinth::threads::ScopedLock lock(mMutex, nullptr);
  mExecutor =
      plinth::threads::CreateSubExecutor(plinth::threads::CreateCPUBoundExecutor(), mConcurrency);
  set_not_found_handler(MakeHandler(mNotFoundForwarder));
  boost::shared_ptr<Service> notFound = boost::make_shared<DefaultNotFoundService>();
  RegisterNotFoundService(notFound);
}

ServerImpl::~ServerImpl() = default;

bool ServerImpl::RegisterService(const plinth::utility::ImmutableString& path,
                                 boost::shared_ptr<Service>& service) {
  if (!service || !IsRoutablePath(path)) return false;
  plinth::threads::ScopedLock lock(mMutex, nullptr);
  const bool inserted = mServices.emplace(path, service).second;
  // The HTTP layer keeps the first handler of a key as well, so a repeat changes nothing there.
  add_resource(path.ToString(), MakeHandler(service));
  return inserted;
}

bool ServerImpl::RegisterService(const boost::regex& expression,
                                 boost::shared_ptr<Service>& service) {
  // An expression that failed to compile (made with no_except, or default-constructed) matches
  // nothing and would make every match attempt of the regex service throw.
  if (!service || expression.empty()) return false;
  boost::shared_ptr<RegexService> regexService;
  {
    plinth::threads::ScopedLock lock(mMutex, nullptr);
    if (!mRegexService) {
      mRegexService = boost::make_shared<RegexService>(mNotFoundService);
      boost::shared_ptr<Service> root = mRegexService;
      RegisterService(kRootResource, root);
    }
    regexService = mRegexService;
  }
  return regexService->RegisterService(expression, service);
}

void ServerImpl::RegisterNotFoundService(boost::shared_ptr<Service>& service) {
  if (!service) {
    boost::shared_ptr<Service> builtIn = boost::make_shared<DefaultNotFoundService>();
    RegisterNotFoundService(builtIn);
    return;
  }
  boost::shared_ptr<RegexService> regexService;
  {
    plinth::threads::ScopedLock lock(mMutex, nullptr);
    mNotFoundService = service;
    mNotFoundForwarder->SetTarget(service);
    regexService = mRegexService;
  }
  if (regexService) regexService->RegisterNotFoundService(service);
}

boost::shared_ptr<ServerImpl::Executor> ServerImpl::CurrentExecutor() {
  plinth::threads::ScopedLock lock(mMutex, nullptr);
  return mExecutor;
}

boost::shared_ptr<ServerImpl::Executor> ServerImpl::BeginStop() {
  const boost::shared_ptr<Executor> stopped = CurrentExecutor();
  {
    std::lock_guard<std::mutex> lock(mStopMutex);
    ++mStopsPending;
    mStopping = stopped;
  }
  stopped->Stop();
  plinth::threads::ScopedLock lock(mMutex, nullptr);
  for (const auto& entry : mServices) remove_resource(entry.first.ToString());
  return stopped;
}

void ServerImpl::FinishStop(const boost::shared_ptr<Executor>& stopped) {
  stopped->WaitForCompletion();
  stop(true);
  ServiceTable gone;
  {
    plinth::threads::ScopedLock lock(mMutex, nullptr);
    // Paths registered while the stop ran are unregistered too: their handlers hold the stopped
    // executor.
    for (const auto& entry : mServices) remove_resource(entry.first.ToString());
    gone.swap(mServices);
    mRegexService.reset();
    mNotFoundService.reset();
  }
  gone.clear();  // the host's services go outside the lock
  ResetToBuilt();
  std::lock_guard<std::mutex> lock(mStopMutex);
  if (--mStopsPending == 0) mStopping.reset();
  mStopsFinished.notify_all();
}

bool ServerImpl::AwaitStops() {
  std::unique_lock<std::mutex> lock(mStopMutex);
  if (mStopsPending > 0 && mStopping->IsExecutorThread()) return false;
  mStopsFinished.wait(lock, [this] { return mStopsPending == 0; });
  return true;
}

}  // namespace tessel::http::server
