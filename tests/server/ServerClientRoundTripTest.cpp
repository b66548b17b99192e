// The library's own HTTP client against the embedded server: a form upload, plain and
// gzip-compressed, and the not-found page.
#include <gtest/gtest.h>

#include <plinth/config/Client.h>

#include "ServerTestSupport.h"
#include "tessel/Client.h"
#include "tessel/Constants.h"
#include "tessel/http/HTTPUtils.h"

namespace tessel::http::server::test {
namespace {

// Puts the library's client and the embedded server in one process and lets them talk over
// loopback. The echo service writes the method and the decoded fields into its reply, so a test
// sees in the client's response what the server understood. Await turns the client's callback
// interface into a blocking call, and Url needs the port that SetUp obtained by starting the
// server.
class ClientRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    plinth::config::SetClientName(u"tessel server tests");
    auto echo = MakeService([](const boost::shared_ptr<Request>& request,
                               const boost::shared_ptr<MutableResponse>& response,
                               const ResponseCallback& done) {
      std::string text = request->GetMethod().ToString();
      for (const auto& field : request->GetFormW())
        text += " " + field.mName.ToString() + "=" + field.mValue;
      response->SetStatus(static_cast<tessel::StatusCode>(201));
      // The resource travels back in a header, so the test can check the path apart from the body.
      response->AddHeader(Text("X-Resource"), request->GetResource());
      response->SetPayload(Bytes(text));
      done(response);
    });
    ASSERT_TRUE(server.RegisterService(Text("/echo"), echo));
    ASSERT_TRUE(server.Start());
  }

  // Sends through `send` and waits for the receiver.
  boost::shared_ptr<tessel::Response> Await(
      const std::function<bool(const tessel::ResponseReceiver&)>& send) {
    Latch done;
    boost::shared_ptr<tessel::Response> result;
    std::mutex mutex;
    const bool accepted =
        send([&](const plinth::utility::Guid&, const boost::shared_ptr<tessel::Response>& r) {
          {
            std::lock_guard<std::mutex> lock(mutex);
            // The result is stored before the latch opens, so whoever gets past Wait() finds it
            // set.
            result = r;
          }
          done.Open();
        });
    EXPECT_TRUE(accepted);
    // A send that was not accepted is not waited for; the null result then stops the test at its
    // ASSERT_TRUE.
    if (!accepted || !done.Wait()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    return result;
  }
  plinth::utility::ImmutableString Url(const std::string& path) {
    return Text("http://127.0.0.1:" + std::to_string(server.GetPort()) + path);
  }

  Server server{0, true};
};

TEST_F(ClientRoundTrip, FormsPlainAndCompressedAndTheNotFoundPage) {
  tessel::HTTPForm form;
  form.push_back({Text("name"), "value one"});
  form.push_back({Text("other"), std::string(600, 'o')});
  auto plain = Await([&](const tessel::ResponseReceiver& receiver) {
    // The service is registered at "/echo" and also receives paths below it, such as this one.
    return tessel::POSTForm(plinth::utility::Guid::CreateUnique(), receiver, Url("/echo/plain"),
                            form, tessel::HTTPHeaderMap(), tessel::Configuration());
  });
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->mStatus, 201);
  EXPECT_EQ(plain->GetPayloadAsUTF8String(), "POST name=value one other=" + std::string(600, 'o'));
  const auto resource = plain->mHeaders.find(Text("X-RESOURCE"));
  ASSERT_NE(resource, plain->mHeaders.end()) << "the client upper-cases received names";
  EXPECT_EQ(resource->second, Text("/echo/plain"));

  tessel::HTTPHeaderMap headers;
  // Both calls work on the same header map: the conversion runs first, as the inner argument, and
  // the compression then updates what it left. The PUT has to send this map along with the
  // payload, because the server learns from the headers how to read the body.
  const auto compressed = tessel::http::CompressPayloadAndUpdateHeaders(
      tessel::http::ConvertFormToPayload(form, headers), headers);
  auto unpacked = Await([&](const tessel::ResponseReceiver& receiver) {
    return tessel::PUT(plinth::utility::Guid::CreateUnique(), receiver, Url("/echo"), compressed,
                       headers, tessel::Configuration());
  });
  ASSERT_TRUE(unpacked);
  // The same fields as in the plain upload come back, so the server inflated the body before
  // parsing it.
  EXPECT_EQ(unpacked->GetPayloadAsUTF8String(),
            "PUT name=value one other=" + std::string(600, 'o'));

  auto missing = Await([&](const tessel::ResponseReceiver& receiver) {
    return tessel::GET(plinth::utility::Guid::CreateUnique(), receiver, Url("/missing%3Cx%3E"),
                       tessel::HTTPHeaderMap(), tessel::Configuration());
  });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->mStatus, 404);
  // The page shows the target as it was sent: %3C and %3E stay encoded and do not become angle
  // brackets.
  EXPECT_NE(missing->GetPayloadAsUTF8String().find("The URL /missing%3Cx%3E was not found"),
            std::string::npos);
}

}  // namespace
}  // namespace tessel::http::server::test
