/*
 * Collects the responses a client delivers, on whatever thread they arrive, so that a test can
 * wait for them and count them. Each callback handed out appends one delivery to a state guarded
 * by a mutex and wakes the waiters, and the waiting and counting methods read that state under the
 * same mutex. A wait ends after kTimeout, so a missing response shows as false, a short list or a
 * null pointer instead of a hang.
 */
#include "tessel_test/ResponseRecorder.h"

#include <boost/make_shared.hpp>

#include "tessel_test/Wait.h"

namespace tessel_test {

ResponseRecorder::ResponseRecorder() : mState(boost::make_shared<State>()) {}

tessel::ResponseReceiver ResponseRecorder::Receiver(const std::string& tag) {
  // The callback shares ownership of the state and does not capture `this`, so a delivery that
  // comes after the recorder is gone still finds a live mutex and list.
  const boost::shared_ptr<State> state = mState;
  return [state, tag](const plinth::utility::Guid& id,
                      const boost::shared_ptr<tessel::Response>& response) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->deliveries.push_back({tag, id, response, std::this_thread::get_id()});
    state->changed.notify_all();
  };
}

bool ResponseRecorder::WaitForCalls(std::size_t calls) {
  std::unique_lock<std::mutex> lock(mState->mutex);
  return mState->changed.wait_for(lock, kTimeout,
                                  [&] { return mState->deliveries.size() >= calls; });
}

std::vector<ResponseRecorder::Delivery> ResponseRecorder::WaitForDeliveries(std::size_t calls) {
  // The result is dropped: after a timeout the list is shorter than `calls`, so check its size
  // before indexing.
  WaitForCalls(calls);
  return Deliveries();
}

boost::shared_ptr<tessel::Response> ResponseRecorder::WaitFor(const plinth::utility::Guid& id) {
  std::unique_lock<std::mutex> lock(mState->mutex);
  boost::shared_ptr<tessel::Response> found;
  mState->changed.wait_for(lock, kTimeout, [&] {
    for (const Delivery& delivery : mState->deliveries) {
      if (delivery.mRequestId == id) {
        found = delivery.mResponse;
        return true;
      }
    }
    return false;
  });
  // Null after a timeout, and also when the delivery itself carried a null response.
  return found;
}

std::vector<ResponseRecorder::Delivery> ResponseRecorder::Deliveries() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->deliveries;
}

std::size_t ResponseRecorder::Calls() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->deliveries.size();
}

std::size_t ResponseRecorder::CallsFor(const plinth::utility::Guid& id) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  std::size_t calls = 0;
  for (const Delivery& delivery : mState->deliveries) calls += delivery.mRequestId == id;
  return calls;
}

}  // namespace tessel_test
