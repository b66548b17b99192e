#pragma once
// What the server tests share: services made from lambdas, real HTTP clients (the curl command
// and a raw socket), waiting on conditions, and capturing the reports the server makes.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <plinth/debug/TraceHandler.h>
#include <plinth/logging/LogMessage.h>

#include "tessel/http/server/MutableResponse.h"
#include "tessel/http/server/Request.h"
#include "tessel/http/server/Server.h"
#include "tessel/http/server/Service.h"

namespace tessel::http::server::test {

using Fulfill = std::function<void(const boost::shared_ptr<Request>&,
                                   const boost::shared_ptr<MutableResponse>&,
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

plinth::utility::ImmutableString Str(const std::string& text);
boost::shared_ptr<const plinth::utility::RecycledMemory> Bytes(const std::string& text);

// A multipart body with one field, `name`, whose value is `size` bytes of `fill`, gzip-compressed
// as it is made (the inflated form is never in memory); boundary "XYZ".
std::string GzipForm(const std::string& name, char fill, std::size_t size);
// The same gzip body with its trailer claiming another inflated size.
std::string WithAnnouncedSize(std::string gzip, std::uint32_t size);
// A POST of a gzip-compressed multipart body to `target`, closing the connection afterwards.
std::string CompressedFormUpload(const std::string& target, const std::string& body);

// One HTTP answer as a client saw it. Header names are lower-cased.
struct Reply {
  bool complete = false;  // a status line, headers and the whole body arrived
  int status = 0;
  std::string reason;
  std::multimap<std::string, std::string> headers;
  std::string body;

  std::string Header(const std::string& lowerName) const;
};

// Parses the first answer in `wire`; `rest` gets what follows it.
Reply ParseReply(const std::string& wire, std::string* rest = nullptr);

// Sends `request` as it is to 127.0.0.1:port and reads until the server closes the connection
// (or 30 s pass: `closed`, when given, then says false); returns every byte received.
std::string RawExchange(unsigned port, const std::string& request, bool* closed = nullptr);
// One GET with "Connection: close".
Reply RawGet(unsigned port, const std::string& target, const std::string& method = "GET");

// Runs a program with arguments, returns its exit status (-1 when it could not run) and output.
int RunProgram(const std::vector<std::string>& argv, std::string* output);
bool ProgramAvailable(const std::string& name);

// Runs curl -s -i with the arguments; the reply is parsed from its output.
Reply Curl(const std::vector<std::string>& arguments);

// True when `ready` holds within `timeout`, polling without a fixed sleep budget.
bool WaitFor(const std::function<bool()>& ready,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A one-shot event for handing results between threads.
class Event {
 public:
  void Set();
  bool Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool IsSet();

 private:
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mSet = false;
};

// Collects the log records, trace lines and dialogs made while it lives, and switches trace
// category "tessel::Server" on for levels up to 7.
class ReportCapture {
 public:
  struct Record {
    int level;
    std::string category, function, message, tagKey, tagText;
    std::uint64_t tagNumber = 0;
  };
  struct Dialog {
    std::string condition, message, function;
    bool isAssertion;
  };

  ReportCapture();
  ~ReportCapture();

  std::vector<Record> Records();
  std::vector<std::string> TraceLines();
  std::vector<Dialog> Dialogs();

  // Shared with the sinks, which may still run on another thread while the capture goes.
  struct State {
    std::mutex mutex;
    std::vector<Record> records;
    std::vector<std::string> traceLines;
    std::vector<Dialog> dialogs;
  };

 private:
  boost::shared_ptr<State> mState;
  std::function<bool(bool&, const char*, const char*, const char*, int, const char*, bool)>
      mPreviousDialog;
};

}  // namespace tessel::http::server::test

// Skips the test when a real peer program is missing, or fails it where peers are required.
#define TESSEL_REQUIRE_PROGRAM(name)                                                   \
  do {                                                                                 \
    if (!::tessel::http::server::test::ProgramAvailable(name)) {                       \
      const char* required = std::getenv("TESSEL_REQUIRE_PEERS");                      \
      if (required && std::string(required) == "1") FAIL() << name << " is missing";   \
      GTEST_SKIP() << name << " is not installed";                                     \
    }                                                                                  \
  } while (false)
