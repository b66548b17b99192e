#pragma once
// Records what the receivers it makes are given: every delivery with its request, response,
// thread and the tag of the receiver, and waits (generously) for them.
#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <plinth/utility/Guid.h>

#include "tessel/Response.h"

namespace tessel_test {

class ResponseRecorder {
 public:
  struct Delivery {
    std::string mTag;
    plinth::utility::Guid mRequestId;
    boost::shared_ptr<tessel::Response> mResponse;
    std::thread::id mThread;
  };

  ResponseRecorder();

  // A receiver that records its calls under `tag`. It may outlive the recorder: what it records
  // lives as long as the last of them.
  tessel::ResponseReceiver Receiver(const std::string& tag = {});

  // True once `calls` receiver calls in all have been made.
  bool WaitForCalls(std::size_t calls);
  // Every delivery, once there are at least `calls` (or the time-out passed).
  std::vector<Delivery> WaitForDeliveries(std::size_t calls);
  // The first response of a request, waiting for it; null when none came in time.
  boost::shared_ptr<tessel::Response> WaitFor(const plinth::utility::Guid& id);

  std::vector<Delivery> Deliveries();
  std::size_t Calls();
  std::size_t CallsFor(const plinth::utility::Guid& id);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;
  };
  boost::shared_ptr<State> mState;
};

}  // namespace tessel_test
