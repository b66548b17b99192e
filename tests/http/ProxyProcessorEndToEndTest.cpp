// The proxy processor in front of the process-wide processor, against real peers: a broker
// service names tinyproxy, and requests reach nginx through it.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "Peers.h"
#include "http/ProxySettings.h"
#include "orrerybridge/orrerybridge.h"
#include "plinth/config/Client.h"
#include "tessel/Client.h"
#include "tessel/http/ProxyProcessor.h"

namespace tessel::testing {
namespace {

using orrerybridge::Broker;
using orrerybridge::Responder;
using orrerybridge::ServiceRequest;
using plinth::UTF8String;
using plinth::serialization::VariantObject;
using plinth::utility::Guid;
using plinth::utility::ImmutableString;

boost::shared_ptr<boost::any> Text(const std::string& text) {
  return boost::make_shared<boost::any>(UTF8String(text));
}

// Waits for the one response of one request.
class OneResponse {
 public:
  ResponseReceiver Receiver() {
    return [this](const Guid&, const boost::shared_ptr<Response>& response) {
      std::lock_guard<std::mutex> lock(mMutex);
      mResponse = response;
      mChanged.notify_all();
    };
  }
  boost::shared_ptr<Response> Wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, std::chrono::seconds(120), [&] { return mResponse != nullptr; });
    return mResponse;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  boost::shared_ptr<Response> mResponse;
};

TEST(ProxyProcessorEndToEnd, ServiceNamesTinyproxyAndTheRequestReachesNginxThroughIt) {
  TESSEL_START_PEER(nginx, peers::Nginx::Start());
  TESSEL_START_PEER(proxy, peers::Tinyproxy::Start("puser", "ppass"));
  plinth::config::SetClientName(u"tessel processors tests");

  const struct {
    const char* mName;
    bool mWithCredentials;
    int mStatus;
  } cases[] = {
      {"with the proxy's credentials", true, 200},
      {"without them the proxy refuses", false, 407},
  };
  const boost::shared_ptr<http::RequestProcessor> processor =
      http::CreateProxyProcessor(http::GetGlobalRequestProcessor());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mName);
    std::mutex mutex;
    std::string askedFor;
    ASSERT_TRUE(Broker::Instance().RegisterService(
        http::kQueryProxySettingsRequest,
        [&](const ServiceRequest& query, const Responder& responder) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            askedFor = boost::any_cast<UTF8String>(*query.mPayload.at("url"));
          }
          VariantObject reply = {{"proxyHost", Text("127.0.0.1")},
                                 {"proxyPort", Text(std::to_string(proxy->Port()))}};
          if (c.mWithCredentials) {
            reply["proxyUser"] = Text("puser");
            reply["proxyPassword"] = Text("ppass");
          }
          responder.Reply(reply);
        }));

    const std::string url = nginx->HttpUrl("/hello.txt");
    OneResponse response;
    Configuration configuration;
    configuration.mProxy.mProxyServer = "127.0.0.1:1";  // what the service's answer replaces
    ASSERT_TRUE(processor->GET(Guid::CreateUnique(), response.Receiver(),
                               ImmutableString::CreateDynamic(url), HTTPHeaderMap(),
                               configuration));
    const auto answer = response.Wait();
    Broker::Instance().UnregisterService(http::kQueryProxySettingsRequest);
    Broker::Instance().WaitUntilIdle();

    ASSERT_TRUE(answer);
    EXPECT_EQ(c.mStatus, answer->mStatus);
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(url, askedFor);
    }
    if (c.mStatus == 200) {
      EXPECT_EQ("Hello, world!\n", answer->GetPayloadAsUTF8String());
      EXPECT_NE(std::string::npos, proxy->Log().find("hello.txt"));
    }
  }
}

}  // namespace
}  // namespace tessel::testing
