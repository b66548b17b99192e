#pragma once
// A request whose received data the tests feed by hand, with no network involved.
#include <boost/make_shared.hpp>
#include <string>

#include "tessel_test/ClientTest.h"
#include "tessel/Constants.h"
#include "win/WinRequest.h"

namespace tessel::testing {

// A request whose response a test feeds and delivers by hand.
class FedRequest : public win::GETWinRequest {
 public:
  FedRequest(const Configuration& configuration, const ResponseReceiver& receiver)
      : GETWinRequest(configuration, plinth::utility::Guid::CreateUnique(), receiver,
                      tessel_test::Text("http://127.0.0.1/"), HTTPHeaderMap(), nullptr) {}

  void Line(const std::string& line) { ReceiveHeader(line.data(), line.size()); }
  void Body(const std::string& body) { ReceivePayload(body.data(), body.size()); }
  void Cancel() { mStatus.store(kStatusCodeCancelled); }
  void Limit(std::size_t bytes) { mMaxBodySize = bytes; }

  // Finishes with `status` and delivers; returns what the receiver got.
  boost::shared_ptr<Response> Deliver(StatusCode status = static_cast<StatusCode>(200)) {
    FinishResponse(status);
    DeliverResponse();
    return mCollector->WaitFor(mRequestID);
  }

  std::size_t ReservedBytes() const { return mReceivedBytes ? mReceivedBytes->capacity() : 0; }

  tessel_test::ResponseRecorder* mCollector = nullptr;
};

struct Fixture {
  explicit Fixture(Configuration configuration = Configuration())
      : request(boost::make_shared<FedRequest>(configuration, collector.Receiver())) {
    request->mCollector = &collector;
  }
  tessel_test::ResponseRecorder collector;
  boost::shared_ptr<FedRequest> request;
};

}  // namespace tessel::testing
