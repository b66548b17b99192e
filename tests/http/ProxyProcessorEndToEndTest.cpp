// The proxy processor in front of the process-wide processor, against real peers: a broker
// service names tinyproxy, and requests reach nginx through it.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <mutex>
#include <string>

#include "http/ProxySettings.h"
#include "orrerybridge/orrerybridge.h"
#include <plinth/config/Client.h>
#include "tessel/Client.h"
#include "tessel/http/ProxyProcessor.h"
#include "tessel_test/Peers.h"
#include "tessel_test/ResponseRecorder.h"
#include "tessel_test/Text.h"

namespace tessel::testing {
namespace {

using orrerybridge::Broker;
using orrerybridge::Responder;
using orrerybridge::ServiceRequest;
using plinth::UTF8String;
using plinth::serialization::VariantObject;
using plinth::utility::Guid;
using tessel_test::Text;
using tessel_test::TextValue;

// Each round registers a broker service that names the shared tinyproxy, sends a GET through the
// proxy processor and waits for the response. Only the credentials in the service's answer differ,
// so the status shows whether they reached the proxy: 200 with them, 407 without.
TEST(ProxyProcessorEndToEnd, ServiceNamesTinyproxyAndTheRequestReachesNginxThroughIt) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  TESSEL_START_PEER(proxy, tessel_test::Tinyproxy::Shared("puser", "ppass"));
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
    // The service's handler may run on another thread, so the URL it sees is written and read
    // under this mutex.
    std::mutex mutex;
    std::string askedFor;
    ASSERT_TRUE(Broker::Instance().RegisterService(
        http::kQueryProxySettingsRequest,
        [&](const ServiceRequest& query, const Responder& responder) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            askedFor = boost::any_cast<UTF8String>(*query.mPayload.at("url"));
          }
          VariantObject reply = {{"proxyHost", TextValue("127.0.0.1")},
                                 {"proxyPort", TextValue(std::to_string(proxy->Port()))}};
          // Without credentials the two keys are left out of the reply altogether rather than sent
          // empty.
          if (c.mWithCredentials) {
            reply["proxyUser"] = TextValue("puser");
            reply["proxyPassword"] = TextValue("ppass");
          }
          responder.Reply(reply);
        }));

    const std::string url = nginx->HttpUrl("/hello.txt");
    // Taken before the request so that the later search of the log starts here. The proxy is
    // shared, and a line of earlier traffic for the same path must not satisfy the check.
    const std::size_t logged = proxy->LogSize();
    tessel_test::ResponseRecorder response;
    const Guid id = Guid::CreateUnique();
    Configuration configuration;
    configuration.mProxy.mProxyServer = "127.0.0.1:1";  // what the service's answer replaces
    ASSERT_TRUE(processor->GET(id, response.Receiver(), Text(url), HTTPHeaderMap(), configuration));
    const auto answer = response.WaitFor(id);
    // The handler refers to locals of this round, so it is unregistered and the broker left to run
    // dry before they go out of scope. This comes before the assertion on the answer because a
    // failing ASSERT returns from the test at once.
    Broker::Instance().UnregisterService(http::kQueryProxySettingsRequest);
    Broker::Instance().WaitUntilIdle();

    ASSERT_TRUE(answer);
    EXPECT_EQ(c.mStatus, answer->mStatus);
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(url, askedFor);
    }
    // On a refusal nginx is not reached and the body is not its file, so the text and the log
    // entry are checked for the 200 round alone.
    if (c.mStatus == 200) {
      EXPECT_EQ("Hello, world!\n", answer->GetPayloadAsUTF8String());
      EXPECT_NE(std::string::npos, proxy->Log(logged).find("hello.txt"));
    }
  }
}

}  // namespace
}  // namespace tessel::testing
