// An embedded tessel server that answers every request below /hello with the same 100 bytes,
// for load runs against it (run.sh). Prints its port, then serves until standard input closes.
#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <plinth/utility/RecycledMemory.h>
#include <tessel/http/server/MutableResponse.h>
#include <tessel/http/server/Request.h>
#include <tessel/http/server/Server.h>

namespace {

// Main fills one 100-byte block and gives it to the service, which attaches that same block to
// every answer instead of building a body per request. The service is registered before the server
// starts, and the port is printed only once Start has succeeded. Main then blocks on standard
// input, so the end of that input is what leads to Stop and exit code 0.
class HelloService : public tessel::http::server::Service {
 public:
  explicit HelloService(boost::shared_ptr<const plinth::utility::RecycledMemory> body)
      : mBody(std::move(body)) {}

  void FulfillResource(const boost::shared_ptr<tessel::http::server::Request>&,
                       const boost::shared_ptr<tessel::http::server::MutableResponse>& response,
                       const tessel::http::server::ResponseCallback& done) override {
    response->SetStatus(static_cast<tessel::StatusCode>(200));
    response->AddHeader(mContentType, mTextPlain);
    response->SetPayload(mBody);
    // Called last, once status, header and payload are in place, because this call hands the
    // response back.
    done(response);
  }

 private:
  // Shared by all answers; the class never changes it, so overlapping calls need no lock.
  const boost::shared_ptr<const plinth::utility::RecycledMemory> mBody;
  const plinth::utility::ImmutableString mContentType =
      plinth::utility::ImmutableString::CreateStatic("Content-Type");
  const plinth::utility::ImmutableString mTextPlain =
      plinth::utility::ImmutableString::CreateStatic("text/plain");
};

}  // namespace

int main(int argc, char** argv) {
  // With no argument the port is 0 and the system picks one, so the number printed below comes
  // from GetPort.
  const unsigned port = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 0;
  const int concurrency = argc > 2 ? std::atoi(argv[2]) : -1;
  const std::string text(100, 'x');
  auto body = plinth::utility::RecycledMemory::Create(text.size());
  std::copy(text.begin(), text.end(), body->Buffer());

  tessel::http::server::Server server(static_cast<std::uint16_t>(port), true, concurrency);
  boost::shared_ptr<tessel::http::server::Service> hello = boost::make_shared<HelloService>(body);
  server.RegisterService(plinth::utility::ImmutableString::CreateStatic("/hello"), hello);
  if (!server.Start()) return 1;
  // std::endl also flushes, so a script reading through a pipe gets the port while the process
  // keeps running.
  std::cout << server.GetPort() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.Stop();
  return 0;
}
