// An embedded server on 127.0.0.1 that answers /hello (and everything below it); prints its URL
// and serves until SIGINT (Ctrl-C) or SIGTERM.
#include <boost/make_shared.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include <plinth/plinth.h>
#include <tessel/tessel.h>

// Services run on the server's executor; each answers through the completion it is given.
class Hello : public tessel::http::server::Service {
 public:
  void FulfillResource(const boost::shared_ptr<tessel::http::server::Request>& request,
                       const boost::shared_ptr<tessel::http::server::MutableResponse>& response,
                       const tessel::http::server::ResponseCallback& done) override {
    const std::string text = "Hello from " + request->GetResource().ToString();
    const auto body = plinth::utility::RecycledMemory::Create(text.size());
    std::copy(text.begin(), text.end(), body->Buffer());
    response->SetStatus(static_cast<tessel::StatusCode>(200));
    response->AddHeader(tessel::kHEADER_CONTENT_TYPE, tessel::kHEADER_CONTENT_TYPE_TEXT_PLAIN);
    response->SetPayload(body);
    done(response);
  }
};

int main() {
  // Blocked before any thread starts, so that only sigwait below takes the stop signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  tessel::http::server::Server server(0, true);  // 127.0.0.1, port chosen at Start
  boost::shared_ptr<tessel::http::server::Service> hello = boost::make_shared<Hello>();
  server.RegisterService(plinth::utility::ImmutableString::CreateStatic("/hello"), hello);
  if (!server.Start()) return 1;
  std::printf("http://127.0.0.1:%u/hello\n", unsigned(server.GetPort()));
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;  // the server stops as it goes out of scope
}
