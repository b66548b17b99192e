#pragma once
#include <atomic>
#include <utility>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <plinth/utility/SmallBlockAllocator.h>

namespace pion::detail {

// Work handed to one network thread by other threads (answers sent from the host's executor).
// A post to the thread's io_context takes the context's lock, which the network thread holds
// between its handlers, and wakes the thread if it sleeps in epoll_wait by re-arming the
// context's wake-up descriptor (an epoll_ctl). Here the senders only link their work into a
// lock-free list: the first one into an empty list posts a single drain to the io_context, and
// those that come before the drain runs are carried by it, with no lock and no wake-up of
// their own. The drain runs the work of each sending thread in the order it was posted.
//
// One per io_context (an Asio service); work still in the list when the context shuts down is
// destroyed unrun.
class inbox : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit inbox(boost::asio::io_context& io);
  ~inbox() override;

  // Runs f() (which must not throw) on the io_context's thread. Any thread.
  template <class F>
  void post(F&& f) {
    push(new task_of<std::decay_t<F>>(std::forward<F>(f)));
  }

 private:
  // From the small-block allocator: a task is made by the sending thread and released here.
  struct task : plinth::utility::SmallBlockAllocator::Allocated<task> {
    task* next = nullptr;
    virtual ~task() = default;
    virtual void run() noexcept = 0;
  };
  template <class F>
  struct task_of final : task {
    explicit task_of(F&& f) : fn(std::move(f)) {}
    explicit task_of(const F& f) : fn(f) {}
    void run() noexcept override { fn(); }
    F fn;
  };

  void push(task* t) noexcept;
  void drain() noexcept;
  void shutdown() override;
  static void destroy(task* list) noexcept;

  boost::asio::io_context& m_io;
  // Newest first; null while empty. Non-null means a drain is posted and has not taken it yet.
  std::atomic<task*> m_head{nullptr};
};

}  // namespace pion::detail

#include <pion/tcp/connection.hpp>

namespace pion::tcp {

template <class F>
void connection::run_on_thread(F&& f) {
  if (m_executor.running_in_this_thread()) {
    f();
  } else {
    m_inbox.post(std::forward<F>(f));
  }
}

}  // namespace pion::tcp
