#include "tessel/http/ProxyProcessor.h"

#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "HTTPUtilsInternal.h"
#include "core/ScopedLock.h"
#include "http/DelayingProcessorBase.h"
#include "http/ProxySettings.h"
#include "orrerybridge/SendClientRequest.h"

namespace tessel::http {

using plinth::UTF8String;
using plinth::serialization::VariantObject;
using plinth::utility::Guid;
using plinth::utility::ImmutableString;

namespace {

// Holds every request, sends one proxy-settings query per request and continues the request with
// the answer. The messaging library holds it only through a weak reference, so outstanding
// queries do not keep it alive; a reply for a request no longer held finds nothing.
class ProxyProcessor : public DelayingProcessorBase, public orrerybridge::IOrreryClient {
 public:
  explicit ProxyProcessor(const boost::shared_ptr<RequestProcessor>& next)
      : DelayingProcessorBase(next) {}
  ~ProxyProcessor() override = default;

  // Sends the query; when it cannot be sent, the request goes on at once, unchanged.
  void OnRequestDelayed(const Guid& requestId, const ImmutableString& url) override;

  void ReceiveClientResponse(const ImmutableString& responseName, const Guid& requestId,
                             const VariantObject& reply, const UTF8String& error) override;

  // Writes the answer, when there is one, into the held request's proxy part (all three strings,
  // empty ones included) and passes the request on.
  void ProvideProxyInformation(const Guid& requestId,
                               const boost::optional<ProxyInformation>& information);
};

void ProxyProcessor::OnRequestDelayed(const Guid& requestId, const ImmutableString& url) {
  boost::any query = VariantObject();
  plinth::serialization::AddToObject(query, "url", boost::any(ToUTF8String(url)));
  // weak_from_this rather than shared_from_this: a processor that no shared pointer owns has no
  // reference to give, and the send then fails like any other instead of throwing.
  if (orrerybridge::SendClientRequest(
          weak_from_this(), kQueryProxySettingsRequest, kQueryProxySettingsResponse, requestId,
          boost::any_cast<const VariantObject&>(query), orrerybridge::OrrerySerializationFlavor(0),
          orrerybridge::OrreryRequestIDKeyType(0))) {
    return;
  }
  ProvideProxyInformation(requestId, boost::none);
}

void ProxyProcessor::ReceiveClientResponse(const ImmutableString&, const Guid& requestId,
                                           const VariantObject& reply, const UTF8String& error) {
  boost::optional<ProxyInformation> information;
  boost::optional<ProxySettings> settings;
  if (error.empty()) ParseProxySettings(reply, settings);
  if (settings) {
    information.emplace();
    if (!settings->mHost.empty()) {
      if (settings->mPort.empty()) {
        information->mProxyServer = settings->mHost;
      } else {
        plinth::UTF8StringStream server;
        server << settings->mHost.c_str() << ':' << settings->mPort;
        information->mProxyServer = server.str();
      }
    }
    // A port without a host names no proxy and is ignored.
    if (!settings->mUser.empty()) information->mProxyUser = settings->mUser;
    if (!settings->mPassword.empty()) information->mProxyPassword = settings->mPassword;
  }
  ProvideProxyInformation(requestId, information);
}

void ProxyProcessor::ProvideProxyInformation(const Guid& requestId,
                                             const boost::optional<ProxyInformation>& information) {
  if (information) {
    plinth::threads::ScopedLock lock(
        mMutex, "tessel::http::`anonymous-namespace'::ProxyProcessor::ProvideProxyInformation");
    const auto held = mDelayedRequests.find(requestId);
    if (held != mDelayedRequests.end()) held->second.mConfiguration.mProxy = *information;
  }
  ContinueDelayedRequest(requestId);
}

}  // namespace

boost::shared_ptr<RequestProcessor> CreateProxyProcessor(
    const boost::shared_ptr<RequestProcessor>& next) {
  if (!next) return boost::shared_ptr<RequestProcessor>();
  // Made as a ProxyProcessor, so that the shared pointer also hooks up the client part's
  // enable_shared_from_this: references the messaging library takes share this ownership.
  return boost::make_shared<ProxyProcessor>(next);
}

}  // namespace tessel::http
