#pragma once
#include <cstddef>
#include <forward_list>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

#include <pion/tcp/connection.hpp>

namespace pion::http {

// Collects the body of one answer and writes header and body to the connection in one go.
// A writer answers the request that its connection was handling when the writer was made,
// once: a second send, or a send after that request was finished, writes nothing.
class writer : public boost::enable_shared_from_this<writer>, private boost::noncopyable {
 public:
  // Called once the write has ended, on the connection's network thread, with its outcome.
  using finished_handler_t = boost::function<void(const boost::system::error_code&)>;

  virtual ~writer();

  // Queues bytes that are written from where they lie: they must stay valid and unchanged
  // until the finished handler has run.
  void write_no_copy(const void* data, std::size_t length);
  void write_no_copy(const std::string& data) { write_no_copy(data.data(), data.size()); }
  // Queues a copy of the bytes.
  void write(const void* data, std::size_t length);
  void write(const std::string& data) { write(data.data(), data.size()); }

  // Writes the header and the queued body, then calls the finished handler. May be called
  // from any thread; returns at once.
  void send();

  const tcp::connection_ptr& get_connection() const { return m_connection; }
  // Bytes queued for the body so far.
  std::size_t get_content_length() const { return m_content_length; }

 protected:
  writer(const tcp::connection_ptr& conn, finished_handler_t handler);

  // Appends the status line and header lines, ended by the empty line, for a body of the given
  // length; keep_alive says whether the connection stays open afterwards.
  virtual void make_header(std::string& out, std::size_t content_length, bool keep_alive) = 0;
  // False when the body must not go on the wire (a HEAD answer, 1xx, 204, 304).
  virtual bool body_allowed() const = 0;
  // Whether the answer lets the connection stay open (the server may still close it).
  virtual bool keep_alive() const = 0;

 private:
  void write_now();
  void handle_write(const boost::system::error_code& ec);

  tcp::connection_ptr m_connection;
  tcp::connection::ticket_type m_ticket;
  finished_handler_t m_finished;
  // Header and body pieces, written by one gathering write; [0] is the header once sending.
  // Room for the usual header and single body without an allocation.
  boost::container::small_vector<boost::asio::const_buffer, 4> m_buffers;
  std::forward_list<std::string> m_copies;  // nodes never move, so the buffers stay valid
  std::size_t m_content_length = 0;
};

using writer_ptr = boost::shared_ptr<writer>;

}  // namespace pion::http
