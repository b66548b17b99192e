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

scheduler::scheduler() {
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  m_threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) m_threads.push_back(std::make_unique<network_thread>());
  // Started once every io_context exists: a handler may pick any of them.
  for (auto& t : m_threads) {
    t->thread = std::thread([t = t.get()] {
      tNetworkThread = true;
      watchdog::set_current(&t->dog);
      t->io.run();
    });
  }
}

scheduler::~scheduler() {
  for (auto& t : m_threads) {
    t->work.reset();
    t->io.stop();
  }
  for (auto& t : m_threads) {
    // A process that exits from a network thread cannot wait for that thread.
    if (t->thread.get_id() == std::this_thread::get_id()) {
      t->thread.detach();
    } else {
      t->thread.join();
    }
  }
}

boost::asio::io_context& scheduler::next_io_context() {
  return m_threads[m_next.fetch_add(1, std::memory_order_relaxed) % m_threads.size()]->io;
}

bool scheduler::is_network_thread() const { return tNetworkThread; }

}  // namespace pion::detail
