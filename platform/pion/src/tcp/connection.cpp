#include <pion/tcp/connection.hpp>

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "tcp/inbox.hpp"
#include "tcp/watchdog.hpp"

namespace pion::tcp {
namespace {

// A refused client gets this long to take the answer before the close.
constexpr std::chrono::milliseconds kDrainTime = std::chrono::seconds(1);

}  // namespace

connection_ptr connection::create(socket_type&& socket, connection_handler finished_handler) {
  // Made with its reference count in one allocation; the constructor stays private.
  struct made : connection {
    made(socket_type&& s, connection_handler h) : connection(std::move(s), std::move(h)) {}
  };
  return boost::make_shared<made>(std::move(socket), std::move(finished_handler));
}

connection::connection(socket_type&& socket, connection_handler finished_handler)
    : m_socket(std::move(socket)),
      m_executor(m_socket.get_executor()),
      m_inbox(boost::asio::use_service<detail::inbox>(m_executor.context())),
      m_finished_handler(std::move(finished_handler)) {
  boost::system::error_code ec;
  m_remote_endpoint = m_socket.remote_endpoint(ec);
}

connection::~connection() = default;

void connection::finish() {
  std::uint64_t s = m_state.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t ticket = s >> kStateBits;
    std::uint64_t next;
    switch (s & kStateMask) {
      case kDispatched:
      case kAnswered:
        next = pack(ticket, kFinished);
        break;
      case kWriting:
        next = pack(ticket, kWritingFinish);
        break;
      default:
        return;  // not with a handler, or already finished: nothing to hand back
    }
    if (m_state.compare_exchange_weak(s, next, std::memory_order_acq_rel)) {
      if ((next & kStateMask) != kFinished) return;  // the writer finishes once it is done
      break;
    }
  }
  // Always posted, even on the connection's thread: the server may read and dispatch the next
  // pipelined request at once, which must not happen inside the caller's stack.
  boost::asio::post(m_executor, [self = shared_from_this()] {
    // A copy: the server may forget its handler while it runs.
    const connection_handler handler = self->m_finished_handler;
    if (handler) handler(self);
  });
}

connection::ticket_type connection::begin_request() {
  const ticket_type ticket = (m_state.load(std::memory_order_relaxed) >> kStateBits) + 1;
  set_lifecycle(LIFECYCLE_CLOSE);
  m_state.store(pack(ticket, kDispatched), std::memory_order_release);
  return ticket;
}

bool connection::begin_write(ticket_type ticket) {
  std::uint64_t expected = pack(ticket, kDispatched);
  return m_state.compare_exchange_strong(expected, pack(ticket, kWriting),
                                         std::memory_order_acq_rel);
}

bool connection::end_write(ticket_type ticket) {
  std::uint64_t expected = pack(ticket, kWriting);
  if (m_state.compare_exchange_strong(expected, pack(ticket, kAnswered),
                                      std::memory_order_acq_rel)) {
    return false;
  }
  // Only finish() changes the state of a request that is being written.
  m_state.store(pack(ticket, kAnswered), std::memory_order_release);
  return true;
}

bool connection::is_dispatched() const {
  const std::uint64_t s = m_state.load(std::memory_order_acquire) & kStateMask;
  return s != kReading && s != kFinished;
}

void connection::await(wait_phase phase) {
  std::chrono::milliseconds limit{0};
  switch (phase) {
    case wait_phase::none:
      break;
    case wait_phase::fresh:
    case wait_phase::head:
      limit = m_timeouts.head;
      break;
    case wait_phase::keep_alive:
      limit = m_timeouts.keep_alive;
      break;
    case wait_phase::body:
      limit = m_timeouts.body;
      break;
    case wait_phase::send:
      limit = m_timeouts.send;
      break;
    case wait_phase::drain:
      limit = kDrainTime;
      break;
  }
  if (limit.count() <= 0) {
    m_phase = wait_phase::none;
    return;
  }
  if (m_watchdog == nullptr) {
    m_watchdog = detail::watchdog::current();
    if (m_watchdog == nullptr) return;  // not on a network thread: nothing can time it out
    std::chrono::milliseconds shortest = kDrainTime;
    for (const auto t :
         {m_timeouts.head, m_timeouts.body, m_timeouts.keep_alive, m_timeouts.send}) {
      if (t.count() > 0) shortest = std::min(shortest, t);
    }
    m_shortest = shortest;
    m_watchdog->watch(shared_from_this(), m_shortest);
  }
  m_phase = phase;
  m_deadline = m_watchdog->now() + limit;
}

void connection::await_head() {
  if (m_phase == wait_phase::fresh) {
    m_phase = wait_phase::head;
  } else if (m_phase != wait_phase::head) {
    await(wait_phase::head);
  }
}

void connection::check_deadline(std::chrono::steady_clock::time_point now) {
  if (m_phase == wait_phase::none || now < m_deadline) return;
  const wait_phase phase = m_phase;
  m_phase = wait_phase::none;
  if (phase == wait_phase::head || phase == wait_phase::body) {
    // The reader answers: its read ends now, and it finds out why.
    m_expired = phase;
    boost::system::error_code ec;
    m_socket.cancel(ec);
    return;
  }
  close_now();
}

void connection::close() {
  boost::asio::post(m_executor, [self = shared_from_this()] { self->close_now(); });
}

void connection::close_now() {
  m_open.store(false, std::memory_order_release);
  if (!m_socket.is_open()) return;
  boost::system::error_code ec;
  m_socket.shutdown(socket_type::shutdown_both, ec);
  m_socket.close(ec);
}

}  // namespace pion::tcp
