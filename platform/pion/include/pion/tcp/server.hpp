#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/noncopyable.hpp>

#include <pion/logger.hpp>
#include <pion/tcp/connection.hpp>
#include <pion/tcp/timeouts.hpp>

namespace pion::tcp {

// Listens on one TCP endpoint and accepts connections on pion's process-wide network threads.
// What happens on a connection is the derived class's handle_connection; this class keeps the
// open connections so that stop() can close them or wait for them.
//
// Hostile clients are bounded: every wait for a client has a time-out (timeouts), a server
// keeps at most get_max_connections() connections open, and when the process runs out of
// descriptors accepting pauses (retrying after a back-off of 50 ms doubling to 1 s, and at once
// whenever one of the server's connections closes) while the open connections are served on.
class server : private boost::noncopyable {
 public:
  static constexpr std::size_t DEFAULT_MAX_CONNECTIONS = 10000;

  explicit server(const boost::asio::ip::tcp::endpoint& endpoint);
  // Every IPv4 interface on that port (0: a port chosen by the system at start).
  explicit server(unsigned int port);
  // Stops listening and closes every open connection at once (stop(false)).
  virtual ~server();

  // Opens, binds and listens. Throws boost::system::system_error when any of that fails
  // (after logging it); does nothing when already listening. With port 0 the endpoint then
  // holds the port the system bound.
  void start();

  // Closes the listening socket and the connections that wait for a request. With
  // wait_until_finished, connections whose request is with a handler are answered and
  // finished first; without it, they are closed at once. Either way stop returns when no
  // connection is left and no pending request holds one. Must not be called from a request
  // handler of this server.
  void stop(bool wait_until_finished = false);

  bool is_listening() const;
  // The endpoint's port, in host byte order.
  unsigned int get_port() const;
  boost::asio::ip::tcp::endpoint get_endpoint() const;
  // Open connections, including those kept alive between requests.
  std::size_t get_connections() const;

  // Both apply to connections accepted afterwards.
  void set_timeouts(const timeouts& t);
  timeouts get_timeouts() const;
  // A connection accepted while this many are open is closed at once.
  void set_max_connections(std::size_t n);
  std::size_t get_max_connections() const;

 protected:
  // Called on the connection's thread for every new connection and again for every kept-alive
  // connection once it has been finished.
  virtual void handle_connection(const connection_ptr& conn) = 0;

  // Lets a connection go, on its thread: closes it and forgets it. The last thing a caller
  // does with the server (stop() may return and the server go as soon as the last connection
  // is let go).
  void release_connection(const connection_ptr& conn);

  logger m_logger;

 private:
  struct acceptor_state;
  struct connection_registry;

  void accept_next(const std::shared_ptr<acceptor_state>& state);
  void handle_accept(const std::shared_ptr<acceptor_state>& state,
                     const boost::system::error_code& ec);
  void accept_done();
  void handle_finished(const connection_ptr& conn);
  void drain_and_release(const connection_ptr& conn);
  void pause_accepting(const std::shared_ptr<acceptor_state>& state);

  std::mutex m_lifecycle_mutex;  // one start or stop at a time
  mutable std::mutex m_mutex;    // guards the endpoint, the acceptor and the listening flag
  boost::asio::ip::tcp::endpoint m_endpoint;
  std::shared_ptr<acceptor_state> m_acceptor;  // null while not listening
  bool m_listening = false;
  // The live connections; shared with them, since one that nobody finished may end after the
  // server has stopped waiting for it.
  std::shared_ptr<connection_registry> m_registry;
  std::atomic<bool> m_stopping{false};
};

}  // namespace pion::tcp
