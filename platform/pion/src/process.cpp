#include <condition_variable>
#include <mutex>

#include <pion/process.hpp>

namespace pion::process {
namespace {

struct shutdown_signal {
  std::mutex mutex;
  std::condition_variable raised;
  bool is_raised = false;
};

shutdown_signal& signal() {
  static shutdown_signal sSignal;
  return sSignal;
}

}  // namespace

void shutdown() {
  auto& s = signal();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.is_raised = true;
  s.raised.notify_all();
}

void wait_for_shutdown() {
  auto& s = signal();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.raised.wait(lock, [&] { return s.is_raised; });
}

bool is_shutdown_raised() {
  auto& s = signal();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.is_raised;
}

void initialize() {
  auto& s = signal();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.is_raised = false;
}

}  // namespace pion::process
