#pragma once
// The server tests' fixture for the road of a request: a server with one service at /s.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "ServerTestSupport.h"

namespace tessel::http::server::test {

// A server with one service at /s whose behaviour each test sets.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto service = MakeService([this](const boost::shared_ptr<Request>& request,
                                      const boost::shared_ptr<MutableResponse>& response,
                                      const ResponseCallback& done) {
      Fulfill current;
      {
        std::lock_guard<std::mutex> lock(mutex);
        lastRequest = request;
        current = behaviour;
      }
      current(request, response, done);
    });
    ASSERT_TRUE(server.RegisterService(Text("/s"), service));
    ASSERT_TRUE(server.Start());
    port = server.GetPort();
  }
  void TearDown() override {
    server.Stop();
    std::lock_guard<std::mutex> lock(mutex);
    lastRequest.reset();
  }
  boost::shared_ptr<Request> LastRequest() {
    std::lock_guard<std::mutex> lock(mutex);
    return lastRequest;
  }
  std::string Url(const std::string& rest) {
    return "http://127.0.0.1:" + std::to_string(port) + rest;
  }
  // The service reads it on the server's threads; the requests that follow reach them through
  // the kernel, which the race detector does not see.
  void SetBehaviour(Fulfill fulfill) {
    std::lock_guard<std::mutex> lock(mutex);
    behaviour = std::move(fulfill);
  }

  Server server{0, true};
  unsigned port = 0;
  Fulfill behaviour = [](const boost::shared_ptr<Request>&,
                         const boost::shared_ptr<MutableResponse>& r,
                         const ResponseCallback& done) { done(r); };
  std::mutex mutex;
  boost::shared_ptr<Request> lastRequest;
};

}  // namespace tessel::http::server::test
