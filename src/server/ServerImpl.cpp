#include "server/ServerImpl.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "core/ScopedLock.h"
#include "server/DefaultNotFoundService.h"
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

pion::http::server::request_handler_t MakeHandler(
    const boost::shared_ptr<ServerImpl::Executor>& executor,
    const boost::shared_ptr<Service>& service) {
  using namespace boost::placeholders;
  return boost::bind(&ServerImpl::FulfillResource, boost::weak_ptr<ServerImpl::Executor>(executor),
                     service, _1, _2);
}

}  // namespace

ServerImpl::ServerImpl(const boost::asio::ip::tcp::endpoint& endpoint, int concurrency)
    : pion::http::server(endpoint),
      mExecutor(plinth::threads::CreateSubExecutor(plinth::threads::CreateCPUBoundExecutor(),
                                                   concurrency)) {
  set_max_content_length(kMaxContentLength);
  mNotFoundForwarder = boost::make_shared<ForwardingService>();
  set_not_found_handler(MakeHandler(mExecutor, mNotFoundForwarder));
  boost::shared_ptr<Service> notFound = boost::make_shared<DefaultNotFoundService>();
  RegisterNotFoundService(notFound);
}

ServerImpl::~ServerImpl() = default;

bool ServerImpl::RegisterService(const plinth::utility::ImmutableString& path,
                                 boost::shared_ptr<Service>& service) {
  if (path.IsEmpty()) return false;
  plinth::threads::ScopedLock lock(mMutex, nullptr);
  const bool inserted = mServices.emplace(path, service).second;
  // The HTTP layer keeps the first handler of a key as well, so a repeat changes nothing there.
  add_resource(path.ToString(), MakeHandler(mExecutor, service));
  return inserted;
}

bool ServerImpl::RegisterService(const boost::regex& expression,
                                 boost::shared_ptr<Service>& service) {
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
  boost::shared_ptr<RegexService> regexService;
  {
    plinth::threads::ScopedLock lock(mMutex, nullptr);
    mNotFoundService = service;
    mNotFoundForwarder->SetTarget(service);
    regexService = mRegexService;
  }
  if (regexService) regexService->RegisterNotFoundService(service);
}

void ServerImpl::BeginStop() {
  mExecutor->Stop();
  plinth::threads::ScopedLock lock(mMutex, nullptr);
  for (const auto& entry : mServices) remove_resource(entry.first.ToString());
}

void ServerImpl::FinishStop() {
  mExecutor->WaitForCompletion();
  stop(true);
  plinth::threads::ScopedLock lock(mMutex, nullptr);
  mServices.clear();
  mRegexService.reset();
  mNotFoundService.reset();
  // The not-found handler stays registered; only the host's service behind it goes.
  mNotFoundForwarder->SetTarget(boost::shared_ptr<Service>());
}

}  // namespace tessel::http::server
