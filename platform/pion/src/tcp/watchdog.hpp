#pragma once
#include <chrono>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/weak_ptr.hpp>

#include <pion/tcp/connection.hpp>

namespace pion::detail {

// The time-outs of the connections of one network thread. Rather than a timer per connection,
// re-armed at every read, each connection keeps a deadline that a read or write only overwrites
// (a store of the thread's cached time), and this sweep walks the thread's connections a few
// times per shortest time-out (at most once a second) and ends the waits that are past their
// deadline. A time-out therefore fires up to one sweep period early or late. The sweep runs only
// while the thread has connections. Everything here runs on its network thread.
class watchdog {
 public:
  using clock = std::chrono::steady_clock;

  explicit watchdog(boost::asio::io_context& io);

  // The calling network thread's watchdog; null on other threads.
  static watchdog* current();
  static void set_current(watchdog* dog);

  // The thread's time as of the last sweep (or the last connection that started the sweep).
  clock::time_point now() const { return m_now; }

  // Watches the connection from now on until it closes or goes; `shortest` is its shortest
  // time-out, which bounds the sweep period.
  void watch(const tcp::connection_ptr& conn, clock::duration shortest);

 private:
  using timer_type = boost::asio::basic_waitable_timer<clock, boost::asio::wait_traits<clock>,
                                                       boost::asio::io_context::executor_type>;
  static clock::duration period_for(clock::duration shortest);
  void arm();
  void sweep();

  timer_type m_timer;
  std::vector<boost::weak_ptr<tcp::connection>> m_watched;
  clock::time_point m_now;
  clock::duration m_period;
  bool m_armed = false;
};

}  // namespace pion::detail
