#include <pion/http/writer.hpp>

#include <boost/asio/write.hpp>

#include "tcp/inbox.hpp"

namespace pion::http {

writer::writer(const tcp::connection_ptr& conn, finished_handler_t handler)
    : m_connection(conn), m_ticket(conn->current_ticket()), m_finished(std::move(handler)) {
  m_buffers.emplace_back();  // the header's place
}

writer::~writer() = default;

void writer::write_no_copy(const void* data, std::size_t length) {
  if (length == 0) return;
  m_buffers.emplace_back(data, length);
  m_content_length += length;
}

void writer::write(const void* data, std::size_t length) {
  if (length == 0) return;
  const std::string& copy = m_copies.emplace_front(static_cast<const char*>(data), length);
  write_no_copy(copy.data(), copy.size());
}

void writer::send() {
  // A second answer to one request, or an answer to a request that is over, writes nothing:
  // it would corrupt the stream of answers on a kept-alive connection. The answer is claimed
  // here, on the caller's thread, so that a finish() right after send() waits for the write.
  if (!m_connection->begin_write(m_ticket)) return;
  // On the connection's own thread the write starts at once; its completion is always posted,
  // so the finished handler never runs inside this call.
  m_connection->run_on_thread([self = shared_from_this()]() noexcept { self->write_now(); });
}

void writer::write_now() {
  const bool keep = keep_alive() && m_connection->may_keep_alive();
  m_connection->set_lifecycle(keep ? tcp::connection::LIFECYCLE_KEEPALIVE
                                   : tcp::connection::LIFECYCLE_CLOSE);
  std::string& header = m_connection->get_header_buffer();
  header.clear();
  make_header(header, m_content_length, keep);
  m_buffers.front() = boost::asio::buffer(header);
  if (!body_allowed()) m_buffers.erase(m_buffers.begin() + 1, m_buffers.end());
  // Each write of the answer restarts the send time-out, so that a client that stops reading
  // loses its connection while one that reads slowly gets its whole answer.
  tcp::connection* const conn = m_connection.get();
  boost::asio::async_write(
      conn->get_socket(), m_buffers,
      [conn](const boost::system::error_code& ec, std::size_t) -> std::size_t {
        if (ec) return 0;
        conn->await(tcp::connection::wait_phase::send);
        return boost::asio::transfer_all()(ec, 0);
      },
      [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
        self->handle_write(ec);
      });
}

void writer::handle_write(const boost::system::error_code& ec) {
  m_connection->await(tcp::connection::wait_phase::none);
  if (ec) m_connection->set_lifecycle(tcp::connection::LIFECYCLE_CLOSE);
  const bool finish_pending = m_connection->end_write(m_ticket);
  if (m_finished) m_finished(ec);
  if (finish_pending) m_connection->finish();
}

}  // namespace pion::http
