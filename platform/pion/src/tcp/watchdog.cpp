/*
 * Ends the overdue waits of a thread's connections with a single timer. The first watch() arms it,
 * its handler runs sweep(), and sweep() arms it again while connections remain. The list holds
 * weak pointers, so being watched keeps no connection alive.
 */
#include "tcp/watchdog.hpp"

#include <algorithm>

namespace pion::detail {
namespace {

thread_local watchdog* tCurrent = nullptr;

constexpr watchdog::clock::duration kMaxPeriod = std::chrono::seconds(1);
constexpr watchdog::clock::duration kMinPeriod = std::chrono::milliseconds(5);

}  // namespace

watchdog::watchdog(boost::asio::io_context& io)
    : m_timer(io.get_executor()), m_now(clock::now()), m_period(kMaxPeriod) {}

watchdog* watchdog::current() { return tCurrent; }

void watchdog::set_current(watchdog* dog) { tCurrent = dog; }

watchdog::clock::duration watchdog::period_for(clock::duration shortest) {
  // A quarter of the shortest time-out, within the bounds: 2 s gives 500 ms, 10 ms gives 5 ms
  // instead of 2.5, and a minute gives 1 s.
  return std::clamp(shortest / 4, kMinPeriod, kMaxPeriod);
}

void watchdog::watch(const tcp::connection_ptr& conn, clock::duration shortest) {
  m_watched.emplace_back(conn);
  const clock::duration period = period_for(shortest);
  if (!m_armed) {
    m_now = clock::now();
    m_period = period;
    arm();
  } else if (period < m_period) {
    // Rare: only a server with shorter time-outs than any before on this thread.
    m_period = period;
    arm();
  }
}

void watchdog::arm() {
  m_armed = true;
  // Re-arming cancels the wait before: its handler then sees an error and leaves it be.
  m_timer.expires_after(m_period);
  m_timer.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) sweep();
  });
}

void watchdog::sweep() {
  m_now = clock::now();
  clock::duration shortest = clock::duration::max();
  for (std::size_t i = 0; i < m_watched.size();) {
    const tcp::connection_ptr conn = m_watched[i].lock();
    if (!conn || !conn->is_open()) {
      // The last entry fills the gap; i stays put, as that entry is still unchecked.
      m_watched[i] = std::move(m_watched.back());
      m_watched.pop_back();
      continue;
    }
    conn->check_deadline(m_now);
    shortest = std::min(shortest, conn->shortest_timeout());
    ++i;
  }
  // Stays false once the list is empty, so the next watch() refreshes m_now and starts the timer
  // anew.
  m_armed = false;
  if (m_watched.empty()) return;
  m_period = period_for(shortest);
  arm();
}

}  // namespace pion::detail
