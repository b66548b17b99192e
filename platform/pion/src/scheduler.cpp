#include "scheduler.hpp"

#include <sched.h>

#include <algorithm>

namespace pion::detail {

unsigned scheduler::available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned scheduler::thread_count_for(unsigned cores) {
  // Measured with wrk's four threads on the same cores, against nginx in the same run, with the
  // executor's threads (one per core) beside these: on 4 cores a network thread per core served
  // the most requests; on 8 cores 6 and 8 threads served alike; on 15 cores 6 threads served
  // about a quarter more than 8 (and 5 or 7 less than 6) for less CPU per request, since threads
  // that each carry more connections sleep and wake less often per request. So a thread per
  // core up to 6 cores, then a third of the cores, at least 6.
  return std::max(1u, std::min(cores, std::max(6u, cores / 3)));
}

scheduler& scheduler::instance() {
  static scheduler sInstance;
  return sInstance;
}

scheduler::scheduler() {
  const unsigned count = thread_count_for(available_cores());
  m_threads.reserve(count);
  for (unsigned i = 0; i < count; ++i) m_threads.push_back(std::make_unique<network_thread>());
  // Started once every io_context exists: a handler may pick any of them.
  for (auto& t : m_threads) {
    t->thread = std::thread([t = t.get()] {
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

// Each network thread, and only they, has a watchdog of its own.
bool scheduler::is_network_thread() const { return watchdog::current() != nullptr; }

std::size_t scheduler::thread_count() const { return m_threads.size(); }

}  // namespace pion::detail
