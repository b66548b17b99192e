#include <pion/tcp/server.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include "../scheduler.hpp"

namespace pion::tcp {
namespace {

using plinth::logging::kLogLevelError;
using plinth::logging::kLogLevelInformation;
using plinth::logging::kLogLevelWarning;

// A refused request's client may send this much before the close (and has a second for it).
constexpr std::size_t kDrainBytes = 1024 * 1024;
// How long accepting pauses when the process is out of descriptors or memory: doubling from
// the first to the last while the shortage lasts.
constexpr std::chrono::milliseconds kFirstAcceptRetry{50};
constexpr std::chrono::milliseconds kLastAcceptRetry{1000};

// The listening socket and accepted connections are closed on exec: a child process that the host
// starts must not keep the port bound after the server has stopped, nor its clients' connections
// open. Asio opens and accepts without that flag, and setting it afterwards would leave a window
// in which a fork on another thread copies the descriptor.
template <typename Acceptor>
void open_close_on_exec(Acceptor& acceptor, const boost::asio::ip::tcp& protocol) {
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
  boost::system::error_code ec(fd < 0 ? errno : 0, boost::system::system_category());
  if (!ec) acceptor.assign(protocol, fd, ec);
  if (ec) {
    if (fd >= 0) ::close(fd);
    throw boost::system::system_error(ec, "open");
  }
  // Accepting is tried once the socket is readable and must not block when the client has gone
  // in between.
  acceptor.native_non_blocking(true);
}

// Errors after which the listener is simply awaited again: nothing was waiting any more, or the
// client went before its connection was taken.
bool is_accept_retry(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
         error == EPROTO;
}

bool is_resource_shortage(const boost::system::error_code& ec) {
  return ec == boost::asio::error::no_descriptors || ec == boost::asio::error::no_buffer_space ||
         ec == boost::asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

}  // namespace

using executor_type = connection::executor_type;
using timer_type = boost::asio::basic_waitable_timer<
    std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, executor_type>;

// The listening socket and what accepting needs; everything in it is used on the network thread
// that runs its io_context only.
struct server::acceptor_state {
  explicit acceptor_state(boost::asio::io_context& io)
      : executor(io.get_executor()), acceptor(executor), retry_timer(executor) {}

  executor_type executor;
  unsigned port = 0;  // the bound port, for log messages
  boost::asio::ip::tcp protocol = boost::asio::ip::tcp::v4();
  boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, executor_type> acceptor;
  timer_type retry_timer;
  std::chrono::milliseconds retry_delay{0};  // 0 while accepting works
  // The accepted connection's socket, on the network thread whose turn it is, so that
  // connections spread over all of them.
  std::optional<connection::socket_type> next_socket;
};

// Every connection that has not been let go, by address, and the accept chains still running.
// Shared with the connections: one that is never finished is removed when it ends.
struct server::connection_registry {
  std::mutex mutex;
  std::condition_variable idle;  // nothing live, no accept chain
  std::unordered_map<connection*, boost::weak_ptr<connection>> live;
  std::size_t pending_accepts = 0;
  timeouts limits;
  std::size_t max_connections = DEFAULT_MAX_CONNECTIONS;
  // Set while accepting waits for descriptors: a connection that closes frees one.
  std::weak_ptr<acceptor_state> paused;

  bool is_idle() const { return live.empty() && pending_accepts == 0; }
  void remove(connection* conn) {
    std::shared_ptr<acceptor_state> resume;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!live.erase(conn)) return;
      if (is_idle()) idle.notify_all();
      resume = paused.lock();
      paused.reset();
    }
    // The retry timer's handler accepts again as soon as the timer is cancelled.
    if (resume) boost::asio::post(resume->executor, [resume] { resume->retry_timer.cancel(); });
  }
};

server::server(const boost::asio::ip::tcp::endpoint& endpoint)
    : m_logger("pion"), m_endpoint(endpoint), m_registry(std::make_shared<connection_registry>()) {
  // Made now, so that it outlives every server, static ones included.
  detail::scheduler::instance();
}

server::server(unsigned int port)
    : server(boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(),
                                            static_cast<unsigned short>(port))) {}

server::~server() { stop(false); }

void server::start() {
  std::lock_guard<std::mutex> lifecycle(m_lifecycle_mutex);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_listening) return;
  auto state = std::make_shared<acceptor_state>(detail::scheduler::instance().next_io_context());
  try {
    open_close_on_exec(state->acceptor, m_endpoint.protocol());
    state->acceptor.set_option(boost::asio::socket_base::reuse_address(true));
    state->acceptor.bind(m_endpoint);
    state->acceptor.listen(boost::asio::socket_base::max_listen_connections);
  } catch (const boost::system::system_error& e) {
    const unsigned port = m_endpoint.port();
    lock.unlock();
    m_logger.log(kLogLevelError,
                 "Unable to bind to port " + std::to_string(port) + ": " + e.what());
    throw;
  }
  m_endpoint = state->acceptor.local_endpoint();
  state->port = m_endpoint.port();
  state->protocol = m_endpoint.protocol();
  m_acceptor = state;
  m_listening = true;
  lock.unlock();
  {
    std::lock_guard<std::mutex> reg(m_registry->mutex);
    m_stopping = false;
    ++m_registry->pending_accepts;
  }
  boost::asio::post(state->executor, [this, state] { accept_next(state); });
  m_logger.log(kLogLevelInformation, "Starting server on port " + std::to_string(state->port));
}

void server::stop(bool wait_until_finished) {
  std::lock_guard<std::mutex> lifecycle(m_lifecycle_mutex);
  std::shared_ptr<acceptor_state> state;
  unsigned port;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    state = std::move(m_acceptor);
    port = m_endpoint.port();
    m_listening = false;
  }
  if (state) {
    boost::asio::post(state->executor, [state] {
      boost::system::error_code ec;
      state->acceptor.close(ec);
      state->retry_timer.cancel();
    });
    m_logger.log(kLogLevelInformation, "Shutting down server on port " + std::to_string(port));
  }
  std::vector<connection_ptr> open;
  {
    std::lock_guard<std::mutex> reg(m_registry->mutex);
    m_stopping = true;
    open.reserve(m_registry->live.size());
    for (const auto& entry : m_registry->live) {
      if (auto conn = entry.second.lock()) open.push_back(std::move(conn));
    }
  }
  for (const auto& conn : open) {
    conn->forbid_keep_alive();
    if (wait_until_finished) {
      // Decided on the connection's thread: a connection whose request is being handed out
      // right now is answered rather than cut off.
      boost::asio::post(conn->get_executor(), [conn] {
        if (!conn->is_dispatched()) conn->close_now();
      });
    } else {
      conn->close();
    }
  }
  open.clear();  // outside the registry's lock: the last reference may end a connection
  std::unique_lock<std::mutex> reg(m_registry->mutex);
  m_registry->idle.wait(reg, [this] { return m_registry->is_idle(); });
}

bool server::is_listening() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_listening;
}

unsigned int server::get_port() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_endpoint.port();
}

boost::asio::ip::tcp::endpoint server::get_endpoint() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_endpoint;
}

std::size_t server::get_connections() const {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  return m_registry->live.size();
}

void server::set_timeouts(const timeouts& t) {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  m_registry->limits = t;
}

timeouts server::get_timeouts() const {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  return m_registry->limits;
}

void server::set_max_connections(std::size_t n) {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  m_registry->max_connections = n;
}

std::size_t server::get_max_connections() const {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  return m_registry->max_connections;
}

void server::accept_next(const std::shared_ptr<acceptor_state>& state) {
  if (!state->acceptor.is_open()) {
    accept_done();
    return;
  }
  state->acceptor.async_wait(
      boost::asio::socket_base::wait_read, [this, state](boost::system::error_code ec) {
        if (!ec && state->acceptor.is_open()) {
          const int fd = ::accept4(state->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
          const int error = fd < 0 ? errno : 0;
          if (fd < 0 && is_accept_retry(error)) {
            accept_next(state);
            return;
          }
          if (fd < 0) {
            ec.assign(error, boost::system::system_category());
          } else {
            state->next_socket.emplace(detail::scheduler::instance().next_io_context());
            state->next_socket->assign(state->protocol, fd, ec);
            if (ec) ::close(fd);
          }
        }
        handle_accept(state, ec);
      });
}

void server::handle_accept(const std::shared_ptr<acceptor_state>& state,
                           const boost::system::error_code& ec) {
  if (!state->acceptor.is_open()) {
    state->next_socket.reset();
    accept_done();
    return;
  }
  if (ec) {
    m_logger.log(kLogLevelWarning, "Error accepting a connection on port " +
                                       std::to_string(state->port) + ": " + ec.message());
    state->next_socket.reset();
    if (is_resource_shortage(ec)) {
      pause_accepting(state);
    } else {
      accept_next(state);
    }
    return;
  }
  state->retry_delay = std::chrono::milliseconds(0);
  // Answers go out in one write each; waiting for more to send would only delay them.
  boost::system::error_code nodelay_ec;
  state->next_socket->set_option(boost::asio::ip::tcp::no_delay(true), nodelay_ec);
  auto conn = connection::create(std::move(*state->next_socket),
                                 [this](const connection_ptr& c) { handle_finished(c); });
  state->next_socket.reset();
  bool keep;
  {
    std::lock_guard<std::mutex> lock(m_registry->mutex);
    keep = !m_stopping.load() && m_registry->live.size() < m_registry->max_connections;
    if (keep) {
      conn->set_timeouts(m_registry->limits);
      m_registry->live.emplace(conn.get(), conn);
      conn->set_registration(std::shared_ptr<void>(
          nullptr, [registry = m_registry, raw = conn.get()](void*) { registry->remove(raw); }));
    }
  }
  if (keep) {
    boost::asio::post(conn->get_executor(), [this, conn] { handle_connection(conn); });
  } else {
    conn->close();
  }
  accept_next(state);
}

void server::pause_accepting(const std::shared_ptr<acceptor_state>& state) {
  // Retrying at once would spin while the shortage lasts; a connection of this server that
  // closes ends the pause early.
  state->retry_delay = std::clamp(state->retry_delay * 2, kFirstAcceptRetry, kLastAcceptRetry);
  {
    std::lock_guard<std::mutex> lock(m_registry->mutex);
    m_registry->paused = state;
  }
  state->retry_timer.expires_after(state->retry_delay);
  state->retry_timer.async_wait([this, state](const boost::system::error_code&) {
    {
      std::lock_guard<std::mutex> lock(m_registry->mutex);
      m_registry->paused.reset();
    }
    accept_next(state);
  });
}

void server::accept_done() {
  std::lock_guard<std::mutex> lock(m_registry->mutex);
  --m_registry->pending_accepts;
  if (m_registry->is_idle()) m_registry->idle.notify_all();
}

void server::handle_finished(const connection_ptr& conn) {
  if (conn->get_keep_alive() && conn->may_keep_alive() && conn->is_open() && !m_stopping.load()) {
    handle_connection(conn);
  } else if (conn->get_drain_on_close() && conn->is_open()) {
    drain_and_release(conn);
  } else {
    release_connection(conn);
  }
}

void server::drain_and_release(const connection_ptr& conn) {
  struct drain {
    connection_ptr conn;
    std::array<char, 4096> sink;
    std::size_t received = 0;
  };
  auto d = std::make_shared<drain>();
  d->conn = conn;
  boost::system::error_code ec;
  conn->get_socket().shutdown(connection::socket_type::shutdown_send, ec);
  // The drain's time-out closes the socket; the read below then ends and lets the connection go.
  conn->await(connection::wait_phase::drain);
  struct reader {
    server* self;
    std::shared_ptr<drain> d;
    void operator()(const boost::system::error_code& rec, std::size_t n) {
      d->received += n;
      if (rec || d->received > kDrainBytes || !d->conn->is_open()) {
        self->release_connection(d->conn);
        return;
      }
      d->conn->get_socket().async_read_some(boost::asio::buffer(d->sink), std::move(*this));
    }
  };
  d->conn->get_socket().async_read_some(boost::asio::buffer(d->sink), reader{this, d});
}

void server::release_connection(const connection_ptr& conn) {
  conn->close_now();
  conn->release_server();
}

}  // namespace pion::tcp
