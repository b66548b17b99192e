#include "scheduler.hpp"

#include <algorithm>

namespace pion::detail {
namespace {
thread_local bool tNetworkThread = false;
}

scheduler& scheduler::instance() {
  static scheduler sInstance;
  return sInstance;
}

scheduler::scheduler() : m_io(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))),
                         m_work(boost::asio::make_work_guard(m_io)) {
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  m_threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    m_threads.emplace_back([this] {
      tNetworkThread = true;
      m_io.run();
    });
  }
}

scheduler::~scheduler() {
  m_work.reset();
  m_io.stop();
  for (auto& t : m_threads) {
    // A process that exits from a network thread cannot wait for that thread.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

bool scheduler::is_network_thread() const { return tNetworkThread; }

}  // namespace pion::detail
