#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <pion/tcp/timeouts.hpp>

namespace pion::detail {
class inbox;
class watchdog;
}  // namespace pion::detail

namespace pion::http {
class server;
class writer;
namespace detail {
class request_reader;
}
}  // namespace pion::http

namespace pion::tcp {

class connection;
using connection_ptr = boost::shared_ptr<connection>;
class server;

// One accepted TCP connection. It lives on one network thread's io_context, and every operation
// on its socket runs there (other threads post to its executor), so a request handler, a
// response writer on another thread and a stopping server never touch the socket at the same
// time.
//
// A request handler owns the connection from the moment the server hands it a request until
// it calls finish(). finish() gives the connection back to the server, which reads the next
// request of a kept-alive connection and closes any other; a connection finished before it
// was answered is therefore closed.
//
// Handlers use the members below; the reading, the time-outs and the request bookkeeping are
// the server's and the response writers' own.
class connection : public boost::enable_shared_from_this<connection>, private boost::noncopyable {
 public:
  enum lifecycle_type { LIFECYCLE_CLOSE, LIFECYCLE_KEEPALIVE };

  using executor_type = boost::asio::io_context::executor_type;
  // Bound to its io_context's own executor type: no type-erased executor on the hot path.
  using socket_type = boost::asio::basic_stream_socket<boost::asio::ip::tcp, executor_type>;

  ~connection();

  // Ends the handler's turn. Only the first call per request counts; a call while the answer
  // is still being written takes effect once the write has ended. Any thread.
  void finish();

  // Whether the server keeps the connection for another request once it is finished. The
  // response writer sets it from its answer.
  void set_lifecycle(lifecycle_type lifecycle) {
    m_lifecycle.store(lifecycle, std::memory_order_relaxed);
  }
  lifecycle_type get_lifecycle() const { return m_lifecycle.load(std::memory_order_relaxed); }
  bool get_keep_alive() const { return get_lifecycle() == LIFECYCLE_KEEPALIVE; }

  // Closes the socket at once (on its thread); pending reads and writes end with an error.
  // Any thread.
  void close();
  bool is_open() const { return m_open.load(std::memory_order_acquire); }

  const boost::asio::ip::tcp::endpoint& get_remote_endpoint() const { return m_remote_endpoint; }

  // Where the connection's work runs; posting to it is safe from any thread.
  const executor_type& get_executor() const { return m_executor; }
  // The socket, for use on the connection's thread only.
  socket_type& get_socket() { return m_socket; }

 private:
  friend class server;
  friend class http::server;
  friend class http::detail::request_reader;
  friend class http::writer;
  friend class detail::watchdog;

  using connection_handler = boost::function<void(const connection_ptr&)>;

  // Takes over an accepted socket; finished_handler is what finish() hands the connection to.
  static connection_ptr create(socket_type&& socket, connection_handler finished_handler);
  connection(socket_type&& socket, connection_handler finished_handler);

  // Runs f on the connection's thread: at once when called there, otherwise through the
  // thread's inbox (no lock, and one wake-up for all that other threads hand it meanwhile).
  template <class F>
  void run_on_thread(F&& f);

  // Set when the answer went out before the request was read whole (a refused request): the
  // server then reads and drops what the client still sends for a moment before it closes, so
  // that the client sees the answer rather than a reset.
  void set_drain_on_close(bool drain) { m_drain_on_close.store(drain, std::memory_order_relaxed); }
  bool get_drain_on_close() const { return m_drain_on_close.load(std::memory_order_relaxed); }

  // False once the server no longer keeps connections alive (it is stopping); response
  // writers then announce and do a close.
  bool may_keep_alive() const { return m_may_keep_alive.load(std::memory_order_relaxed); }
  void forbid_keep_alive() { m_may_keep_alive.store(false, std::memory_order_relaxed); }

  // Bytes read but not parsed yet: the start of the next pipelined request.
  boost::beast::flat_buffer& get_read_buffer() { return m_read_buffer; }
  // Where the answer being written keeps its header: one buffer per connection, reused by
  // each answer, since a connection writes one answer at a time. Connection's thread only.
  std::string& get_header_buffer() { return m_header_buffer; }
  // Closes the socket; must run on the connection's thread.
  void close_now();
  // The server's record of this connection: kept until the server lets the connection go or
  // the connection ends, whichever comes first. Connection's thread only.
  void set_registration(std::shared_ptr<void> registration) {
    m_registration = std::move(registration);
  }
  // What the server keeps for this connection from one request to the next, with the server's
  // count of changes when it was taken (the HTTP server keeps its routes here, so that routing a
  // request needs no lock). Connection's thread only.
  struct server_cache {
    std::shared_ptr<const void> value;
    std::uint64_t version = 0;
  };
  server_cache& get_server_cache() { return m_server_cache; }
  // Forgets the finished handler, the server's cache and the server's record, in that order;
  // connection's thread only (the server does it when it lets the connection go, so that no
  // late finish() reaches a server that is gone, and nothing the server keeps outlives its
  // wait for its connections).
  void release_server() {
    m_finished_handler.clear();
    m_server_cache = server_cache();
    m_registration.reset();
  }

  // What the connection waits for, each with its own time-out (see timeouts); the drain of a
  // refused request's leftovers lasts one second.
  enum class wait_phase : std::uint8_t {
    none,        // nothing, or a handler has the request: no time-out
    fresh,       // accepted, no byte yet: closed quietly at the head time-out
    keep_alive,  // kept alive, no byte of the next request yet: closed quietly
    head,        // bytes of a head have come: answered 408 at the head time-out
    body,        // reading a body: answered 408 when a read waits longer than the body time-out
    send,        // writing: closed when a write waits longer than the send time-out
    drain,       // reading what a refused client still sends: closed
  };
  // The server's time-outs for this connection; set before the connection's first wait.
  void set_timeouts(const timeouts& t) { m_timeouts = t; }
  // Connection's thread only. Starts the phase's time-out now; a second call with the same
  // phase restarts it (as every read of a body and every write does).
  void await(wait_phase phase);
  // Connection's thread only: the first bytes of a request have come. A fresh connection keeps
  // the deadline it got at the accept; a kept-alive one starts its head time-out now.
  void await_head();
  // Connection's thread only: the phase whose time-out ended the last read, once; none when
  // the read ended for another reason. A head or body time-out cancels the read and leaves the
  // answer (408) to the reader.
  wait_phase take_expired() {
    const wait_phase expired = m_expired;
    m_expired = wait_phase::none;
    return expired;
  }
  // For the watchdog, on the connection's thread: ends the wait if its deadline has passed.
  void check_deadline(std::chrono::steady_clock::time_point now);
  // The shortest of the connection's time-outs, which the watchdog's period follows.
  std::chrono::steady_clock::duration shortest_timeout() const { return m_shortest; }

  // Request bookkeeping shared by the server and the response writers. Each request the
  // server hands out gets a new ticket; a writer may only answer the request whose ticket it
  // holds, and only once.
  using ticket_type = std::uint64_t;
  ticket_type begin_request();  // connection's thread: the server is about to call a handler
  ticket_type current_ticket() const {
    return m_state.load(std::memory_order_acquire) >> kStateBits;
  }
  bool begin_write(ticket_type ticket);  // claims the answer of that request
  bool end_write(ticket_type ticket);    // true when finish() was called while writing
  bool is_dispatched() const;            // a handler owns the connection

  enum state : std::uint64_t {
    kReading = 0,        // the server owns it: reading or waiting for a request
    kDispatched = 1,     // a handler owns it
    kWriting = 2,        // a writer is sending the answer
    kWritingFinish = 3,  // sending, and finish() has already been called
    kAnswered = 4,       // the answer has been written; waiting for finish()
    kFinished = 5,       // handed back to the server
  };
  static constexpr unsigned kStateBits = 3;
  static constexpr std::uint64_t kStateMask = (1u << kStateBits) - 1;
  static std::uint64_t pack(ticket_type ticket, state s) { return (ticket << kStateBits) | s; }

  socket_type m_socket;
  executor_type m_executor;
  detail::inbox& m_inbox;  // its io_context's
  boost::asio::ip::tcp::endpoint m_remote_endpoint;
  // Bounded: the header limit covers the request line and headers only, so without a bound a
  // chunk-size line or trailer that never ends would grow the buffer without limit. It holds the
  // largest header plus one read; body bytes leave it as they are parsed.
  static constexpr std::size_t kMaxReadBuffer = 128 * 1024;
  boost::beast::flat_buffer m_read_buffer{kMaxReadBuffer};
  std::string m_header_buffer;
  connection_handler m_finished_handler;
  server_cache m_server_cache;
  std::shared_ptr<void> m_registration;
  std::atomic<std::uint64_t> m_state{0};
  std::atomic<lifecycle_type> m_lifecycle{LIFECYCLE_CLOSE};
  std::atomic<bool> m_may_keep_alive{true};
  std::atomic<bool> m_drain_on_close{false};
  std::atomic<bool> m_open{true};
  // Time-out state, on the connection's thread only.
  timeouts m_timeouts;
  std::chrono::steady_clock::duration m_shortest{};
  std::chrono::steady_clock::time_point m_deadline{};
  detail::watchdog* m_watchdog = nullptr;  // once watched
  wait_phase m_phase = wait_phase::none;
  wait_phase m_expired = wait_phase::none;
};

}  // namespace pion::tcp
