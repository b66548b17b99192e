#pragma once
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace pion::detail {

// The process-wide network threads, one per core, that run every accept, read and write of
// every server. Made on first use and torn down at exit.
class scheduler {
 public:
  static scheduler& instance();
  boost::asio::io_context& get_io_context() { return m_io; }
  // True on one of the network threads.
  bool is_network_thread() const;

  ~scheduler();

 private:
  scheduler();

  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::vector<std::thread> m_threads;
};

}  // namespace pion::detail
