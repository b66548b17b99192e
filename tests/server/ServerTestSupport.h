#pragma once
// What the server tests share: services made from lambdas, compressed form uploads, curl as a
// client, and capturing the reports the server makes.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tessel/http/server/MutableResponse.h"
#include "tessel/http/server/Request.h"
#include "tessel/http/server/Server.h"
#include "tessel/http/server/Service.h"
#include "tessel_test/Capture.h"
#include "tessel_test/Peers.h"
#include "tessel_test/RawClient.h"
#include "tessel_test/Text.h"
#include "tessel_test/Wait.h"

namespace tessel::http::server::test {

using tessel_test::Bytes;
using tessel_test::BytesOf;
using tessel_test::Latch;
using tessel_test::ParseReply;
using tessel_test::RawClient;
using tessel_test::RawExchange;
using tessel_test::RawGet;
using tessel_test::Reply;
using tessel_test::RunProgram;
using tessel_test::Text;
using tessel_test::WaitFor;

using Fulfill =
    std::function<void(const boost::shared_ptr<Request>&, const boost::shared_ptr<MutableResponse>&,
                       const ResponseCallback&)>;

// A service whose FulfillResource is a function object.
class LambdaService : public Service {
 public:
  explicit LambdaService(Fulfill fulfill) : mFulfill(std::move(fulfill)) {}
  void FulfillResource(const boost::shared_ptr<Request>& request,
                       const boost::shared_ptr<MutableResponse>& response,
                       const ResponseCallback& callback) override {
    mFulfill(request, response, callback);
  }

 private:
  Fulfill mFulfill;
};

inline boost::shared_ptr<Service> MakeService(Fulfill fulfill) {
  return boost::make_shared<LambdaService>(std::move(fulfill));
}

// A service that answers 200 with `text` as body and an X-SERVICE header naming it.
boost::shared_ptr<Service> MakeTextService(const std::string& text);

// A multipart body with one field, `name`, whose value is `size` bytes of `fill`, gzip-compressed
// as it is made (the inflated form is never in memory); boundary "XYZ".
std::string GzipForm(const std::string& name, char fill, std::size_t size);
// The same gzip body with its trailer claiming another inflated size.
std::string WithAnnouncedSize(std::string gzip, std::uint32_t size);
// A POST of a multipart body with this Content-Encoding to `target`, closing the connection
// afterwards.
std::string CompressedFormUpload(const std::string& target, const std::string& body,
                                 const std::string& encoding = "gzip");

// Runs curl -s -i with the arguments; the reply is parsed from its output.
Reply Curl(const std::vector<std::string>& arguments);

// Collects the log records, trace lines and dialogs made while it lives, and switches trace
// category "tessel::Server" on for levels up to 7.
class ReportCapture {
 public:
  struct Record {
    int level;
    std::string category, function, message, tagKey, tagText;
    std::uint64_t tagNumber = 0;
  };

  ReportCapture();
  ~ReportCapture();

  std::vector<Record> Records();
  std::vector<std::string> TraceLines() { return mTraces.Lines(); }
  std::vector<tessel_test::Dialog> Dialogs() { return mDialogs.Dialogs(); }

 private:
  tessel_test::RecordCapture mRecords;
  tessel_test::TraceCapture mTraces;
  tessel_test::DialogCapture mDialogs;
};

}  // namespace tessel::http::server::test
