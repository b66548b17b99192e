#include <pion/tcp/connection.hpp>

#include <boost/asio/post.hpp>

namespace pion::tcp {

connection_ptr connection::create(socket_type&& socket, connection_handler finished_handler) {
  return connection_ptr(new connection(std::move(socket), std::move(finished_handler)));
}

connection::connection(socket_type&& socket, connection_handler finished_handler)
    : m_socket(std::move(socket)), m_executor(m_socket.get_executor()),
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
  // Always posted, even on the connection's thread: the server may read and dispatch the next pipelined request at
  // once, which must not happen inside the caller's stack.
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
  return m_state.compare_exchange_strong(expected, pack(ticket, kWriting), std::memory_order_acq_rel);
}

bool connection::end_write(ticket_type ticket) {
  std::uint64_t expected = pack(ticket, kWriting);
  if (m_state.compare_exchange_strong(expected, pack(ticket, kAnswered), std::memory_order_acq_rel)) {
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
