#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "tcp/watchdog.hpp"

namespace pion::detail {

// The process-wide network threads (thread_count_for the cores the process may use) that run every
// accept, read and write of every server. Each thread runs an io_context of its own: a connection
// lives on one of them for its whole life, so its handlers never run concurrently and need no
// strand, and the threads share no scheduler queue or lock. Made on first use and torn down at
// exit.
class scheduler {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  static scheduler& instance();
  // The io_context of the next network thread, taken in turn, for a new socket or acceptor.
  boost::asio::io_context& next_io_context();
  // True on one of the network threads.
  bool is_network_thread() const;
  std::size_t thread_count() const;

  // The cores the process may run on: its affinity mask (what nproc counts), not the machine's.
  static unsigned available_cores();
  // How many network threads a process with that many cores gets.
  static unsigned thread_count_for(unsigned cores);

  ~scheduler();

 private:
  scheduler();

  struct network_thread {
    // Only its own thread runs it: Asio may leave out locking that only several runners need.
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<executor_type> work{io.get_executor()};
    watchdog dog{io};
    std::thread thread;
  };

  std::vector<std::unique_ptr<network_thread>> m_threads;
  std::atomic<std::size_t> m_next{0};
};

}  // namespace pion::detail
