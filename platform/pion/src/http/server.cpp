/*
 * Reads requests from connections, hands each one to the handler that claims its path, and answers
 * with small HTML pages when none does, a handler throws or the request is refused.
 * handle_connection sets the first wait and starts a request_reader, which alternates between
 * reading into the connection's buffer and offering the bytes to the framer, until it ends in
 * handle_request, handle_parse_error or release_connection. Routes live in a table that is copied,
 * changed and swapped in under a mutex; a version counter tells each connection when the table it
 * has cached is out of date.
 */
#include <pion/http/server.hpp>

#include "request_framer.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include <boost/asio/write.hpp>

#include <pion/http/response_writer.hpp>
#include <plinth/utility/SmallBlockAllocator.h>

namespace pion::http {
namespace {

using plinth::logging::kLogLevelError;
using plinth::logging::kLogLevelInformation;

// Read buffers above this are given back between requests.
constexpr std::size_t kIdleBufferCapacity = 16 * 1024;

// Works in a single pass over the input, so the ampersands of the entities it writes are not
// escaped again. Both quote characters are covered, so the result also fits inside an attribute
// value.
std::string escape_html(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Answers with a small HTML page and finishes the connection; refusals close it.
void send_page(const request_ptr& req, const tcp::connection_ptr& conn, unsigned code,
               const char* reason, const std::string& text, bool close) {
  // The finished handler holds the connection until the answer has gone out, and finishes it
  // whether or not the write succeeded.
  auto writer = response_writer::create(
      conn, *req, [conn](const boost::system::error_code&) { conn->finish(); });
  response& res = writer->get_response();
  res.set_status_code(code);
  res.set_status_message(reason);
  if (close) res.set_keep_alive(false);
  res.add_header("Content-Type", "text/html");
  const std::string title = std::to_string(code) + " " + reason;
  // The reason and text go into the page as they are, so a caller must escape whatever came from
  // the client.
  writer->write("<html><head>\n<title>" + title + "</title>\n</head><body>\n<h1>" + reason +
                "</h1>\n<p>" + text + "</p>\n</body></html>\n");
  writer->send();
}

}  // namespace

namespace detail {

// Reads one request from a connection (head, the 100-continue answer, body) and hands it to
// the server. The framer decides where the request ends; this class only reads, and sets the
// connection's time-out for each wait. Lives as long as one of its reads or writes is
// outstanding.
class request_reader : public std::enable_shared_from_this<request_reader> {
 public:
  request_reader(server& srv, const tcp::connection_ptr& conn)
      : m_server(srv),
        m_conn(conn),
        m_framer(srv.get_max_content_length(), server::MAX_HEADER_SIZE) {}

  // Starts with what the connection has already read (pipelined requests).
  void start() { parse(); }

 private:
  using wait_phase = tcp::connection::wait_phase;

  // Runs once at the start, when the buffer may be empty, and again after each read. Only the
  // bytes the framer used are consumed: an incomplete line stays to be offered again with more
  // behind it, and the start of a pipelined request stays for the next reader.
  void parse() {
    auto& buffer = m_conn->get_read_buffer();
    const auto bytes = buffer.data();
    buffer.consume(m_framer.put(static_cast<const char*>(bytes.data()), bytes.size()));
    // Must come before the tests below: the framer's failed state is ordered after head, so
    // head_done() is true for a refused request too.
    if (const unsigned status = m_framer.refusal_status())
      return refuse(status, m_framer.refusal_text());
    if (m_framer.is_done()) return complete();
    // Since is_done() was tested first, a client whose whole body has already arrived gets no
    // interim answer.
    if (!m_continue_sent && m_framer.head_done() && m_framer.expects_continue())
      return send_continue();
    read_more();
  }

  void read_more() {
    auto& buffer = m_conn->get_read_buffer();
    // Caps a read at 64 KiB, or less when the buffer nears its maximum. A zero-length read would
    // complete at once without data, and parsing and reading would then go round for ever.
    const std::size_t room = std::min(kReadSize, buffer.max_size() - buffer.size());
    // The framer refuses heads, chunk lines and trailers well below the buffer's bound.
    if (room == 0) return refuse(400, "request too large");
    // Until the head is done, the wait set by handle_connection or await_head stays in force.
    if (m_framer.head_done()) m_conn->await(wait_phase::body);
    m_conn->get_socket().async_read_some(
        buffer.prepare(room),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
          self->handle_read(ec, n);
        });
  }

  void handle_read(const boost::system::error_code& ec, std::size_t n) {
    m_conn->get_read_buffer().commit(n);
    // Tested before ec, because a read that failed after its wait expired would otherwise be
    // released without the 408 answer.
    if (m_conn->take_expired() != wait_phase::none) return refuse(408, "request time-out");
    // Closed by the client, cut off mid-request, or closed by a stopping server: nothing to
    // answer.
    if (ec || !m_conn->is_open()) return m_server.release_connection(m_conn);
    if (!m_framer.head_done()) m_conn->await_head();
    parse();
  }

  void send_continue() {
    // Static because the write goes on after this function has returned; the size less one leaves
    // out the terminating NUL.
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    m_continue_sent = true;
    m_conn->await(wait_phase::send);
    boost::asio::async_write(
        m_conn->get_socket(), boost::asio::buffer(kContinue, sizeof kContinue - 1),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
          if (ec || !self->m_conn->is_open())
            return self->m_server.release_connection(self->m_conn);
          // The framer has already taken what it could from the buffer, so the next step is a
          // read, not another parse.
          self->read_more();
        });
  }

  void complete() {
    if (!m_conn->is_open()) return m_server.release_connection(m_conn);
    m_conn->await(wait_phase::none);  // the handler's time is its own
    // finish_request moves the request out of the framer, so this can happen only once per reader.
    m_server.handle_request(routes(), m_framer.finish_request(), m_conn);
  }

  void refuse(unsigned status, const char* what) {
    if (!m_conn->is_open()) return m_server.release_connection(m_conn);
    m_conn->await(wait_phase::none);
    m_server.handle_parse_error(m_conn, m_framer.get_request(), status, what);
  }

  // The server's routes as the connection last took them, taken again once they have changed.
  const server::routes& routes() {
    // While the version matches, a request finds its routes without touching the server's mutex.
    // The returned reference stays valid as long as this cache, or another owner, holds the table.
    auto& cache = m_conn->get_server_cache();
    const std::uint64_t version = m_server.m_routes_version.load(std::memory_order_acquire);
    if (!cache.value || cache.version != version) {
      // Taken after the count: a change in between only makes the next request take them again.
      cache.value = m_server.current_routes();
      cache.version = version;
    }
    // The cache holds its value untyped, so this cast is right only as long as nothing but a
    // routes table is stored there.
    return *static_cast<const server::routes*>(cache.value.get());
  }

  static constexpr std::size_t kReadSize = 64 * 1024;

  // A plain reference: the server must outlive every reader whose callbacks are still to run.
  server& m_server;
  tcp::connection_ptr m_conn;
  request_framer m_framer;
  bool m_continue_sent = false;
};

}  // namespace detail

server::server(const boost::asio::ip::tcp::endpoint& endpoint)
    : tcp::server(endpoint), m_routes(std::make_shared<routes>()) {}

server::server(unsigned int port) : tcp::server(port), m_routes(std::make_shared<routes>()) {}

// Stops while this class's routes and mutex still exist; the base destructor runs only after they
// are gone.
server::~server() { stop(false); }

// Removes one slash at most: "/a/" becomes "/a", "/a//" becomes "/a/", and "/" becomes the empty
// key, which claims any path that no longer key claims.
std::string server::strip_trailing_slash(const std::string& text) {
  if (!text.empty() && text.back() == '/') return text.substr(0, text.size() - 1);
  return text;
}

// The caller shares ownership of the table, so a later change leaves what it holds intact.
server::routes_ptr server::current_routes() const {
  std::shared_lock<std::shared_mutex> lock(m_resource_mutex);
  return m_routes;
}

// Copies the current table, applies the change to the copy and swaps it in. The exclusive lock
// spans all three steps, so two changes at once cannot lose one another, and a change that throws
// leaves the old table in place. The callback must not call anything that takes this mutex.
template <class Change>
void server::change_routes(Change&& change) {
  routes_ptr replaced;
  {
    std::unique_lock<std::shared_mutex> lock(m_resource_mutex);
    auto next = std::make_shared<routes>(*m_routes);
    change(*next);
    replaced = std::exchange(m_routes, std::move(next));
    // A reader that sees the new count must still wait for the lock, so it cannot cache the old
    // table under the new version and keep stale routes until the next change.
    m_routes_version.fetch_add(1, std::memory_order_release);
  }
  // The handlers the change dropped (and what they hold) are released outside the lock.
}

void server::add_resource(const std::string& resource, request_handler_t handler) {
  const std::string key = strip_trailing_slash(resource);
  // Held through a shared pointer, so copying the table for a change does not copy the handlers.
  auto shared = std::make_shared<const request_handler_t>(std::move(handler));
  // emplace does not replace a handler already held under this key; to exchange one, remove it
  // first.
  change_routes([&](routes& next) { next.resources.emplace(key, std::move(shared)); });
  m_logger.log(kLogLevelInformation, "Added request handler for HTTP resource: " + key);
}

void server::remove_resource(const std::string& resource) {
  const std::string key = strip_trailing_slash(resource);
  // Erases this exact key only: removing "/a" leaves "/a/b" registered.
  change_routes([&](routes& next) { next.resources.erase(key); });
  m_logger.log(kLogLevelInformation, "Removed request handler for HTTP resource: " + key);
}

void server::clear() {
  stop(false);
  // The not-found, bad-request and server-error handlers are kept.
  change_routes([](routes& next) { next.resources.clear(); });
}

void server::set_not_found_handler(request_handler_t handler) {
  auto shared = std::make_shared<const request_handler_t>(std::move(handler));
  change_routes([&](routes& next) { next.not_found = std::move(shared); });
}

// Serves only refusals that have no row in handle_parse_error's table, such as 400.
void server::set_bad_request_handler(error_handler_t handler) {
  auto shared = std::make_shared<const error_handler_t>(std::move(handler));
  change_routes([&](routes& next) { next.bad_request = std::move(shared); });
}

void server::set_server_error_handler(error_handler_t handler) {
  auto shared = std::make_shared<const error_handler_t>(std::move(handler));
  change_routes([&](routes& next) { next.server_error = std::move(shared); });
}

// For "/a/b/" the keys tried are "/a/b", "/a" and the empty one; "/ab" is never claimed by "/a".
// The result refers into this table or to the static default, so the table must outlive its use.
const server::request_handler_t& server::routes::find(const std::string& resource) const {
  static const request_handler_t kDefaultNotFound = &server::handle_not_found_request;
  // The key that claims a resource is the longest one equal to the resource (less one
  // trailing '/') or to a part of it that ends right before a '/'.
  std::string_view text(resource);
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (!resources.empty()) {
    std::size_t cut = text.size();
    for (;;) {
      const auto it = resources.find(text.substr(0, cut));
      if (it != resources.end()) return *it->second;
      // At 0 the subtraction below would wrap round and start the search again from the end of the
      // text.
      if (cut == 0) break;
      cut = text.rfind('/', cut - 1);
      if (cut == std::string_view::npos) break;
    }
  }
  return not_found ? *not_found : kDefaultNotFound;
}

void server::handle_connection(const tcp::connection_ptr& conn) {
  // A large header grew the buffers; an idle connection should not keep that memory.
  auto& buffer = conn->get_read_buffer();
  // Bytes still in the buffer belong to a pipelined request, so only an empty one is shrunk.
  if (buffer.size() == 0 && buffer.capacity() > kIdleBufferCapacity) buffer.shrink_to_fit();
  std::string& header = conn->get_header_buffer();
  // Swapping with an empty string releases the memory, which clear() need not do.
  if (header.capacity() > kIdleBufferCapacity) std::string().swap(header);
  using wait_phase = tcp::connection::wait_phase;
  if (buffer.size() > 0) {
    conn->await(wait_phase::head);  // a pipelined request has begun
  } else {
    conn->await(conn->current_ticket() == 0 ? wait_phase::fresh : wait_phase::keep_alive);
  }
  // The reader must be owned by a shared pointer, since its callbacks use shared_from_this. The
  // pointer made here is gone after this statement; from then on a pending read or write keeps the
  // reader alive.
  std::allocate_shared<detail::request_reader>(
      plinth::utility::SmallBlockAllocator::STLAllocator<detail::request_reader>(), *this, conn)
      ->start();
}

void server::handle_request(const routes& table, const request_ptr& req,
                            const tcp::connection_ptr& conn) {
  req->set_remote_ip(conn->get_remote_endpoint().address());
  const request_handler_t& handler = table.find(req->get_resource());
  conn->begin_request();
  std::string what;
  try {
    handler(req, conn);
    // The handler may answer after it has returned, so the connection is not finished here.
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  m_logger.log(kLogLevelError,
               "HTTP request handler for " + req->get_resource() + " threw: " + what);
  try {
    if (table.server_error) {
      (*table.server_error)(req, conn, what);
    } else {
      handle_server_error(req, conn, what);
    }
  } catch (...) {
    // The error answer failed as well: finishing the connection keeps it from being left without
    // an owner to end it.
    conn->finish();
  }
}

void server::handle_parse_error(const tcp::connection_ptr& conn, const request_ptr& req,
                                unsigned status, const std::string& what) {
  m_logger.log(kLogLevelInformation, "Refused a request from " +
                                         conn->get_remote_endpoint().address().to_string() +
                                         " with status " + std::to_string(status) + ": " + what);
  // The rest of the request was not read: the connection closes after the answer.
  conn->set_drain_on_close(true);
  conn->begin_request();
  // Handlers and pages get a fresh request that carries only the method, not the half-parsed
  // fields; the method is what marks an answer to HEAD, which has no body.
  const request_ptr answer_to = detail::make_request();
  if (req) answer_to->set_method(req->get_method());
  struct refusal {
    unsigned status;
    const char* reason;
    const char* text;
  };
  static const refusal kRefusals[] = {
      {408, "Request Timeout", "The server timed out waiting for the request."},
      {413, "Payload Too Large", "The request body is larger than this server accepts."},
      {414, "URI Too Long", "The request target is larger than this server accepts."},
      {417, "Expectation Failed", "The request's expectation cannot be met by this server."},
      {431, "Request Header Fields Too Large",
       "The request header is larger than this server accepts."},
      {501, "Not Implemented", "The request asks for what this server does not implement."},
      {505, "HTTP Version Not Supported", "The request's HTTP version is not served here."},
  };
  for (const auto& r : kRefusals) {
    if (r.status == status) return send_page(answer_to, conn, r.status, r.reason, r.text, true);
  }
  // Copies the shared pointer, so the handler survives a route change made while it runs.
  if (const auto handler = current_routes()->bad_request) {
    try {
      (*handler)(answer_to, conn, what);
      return;
    } catch (...) {
      conn->finish();
      return;
    }
  }
  handle_bad_request(answer_to, conn, what);
}

void server::handle_not_found_request(const request_ptr& req, const tcp::connection_ptr& conn) {
  // The path comes from the client and is escaped. The request was read whole, so the connection
  // need not close.
  send_page(
      req, conn, 404, "Not Found",
      "The requested URL " + escape_html(req->get_resource()) + " was not found on this server.",
      false);
}

void server::handle_bad_request(const request_ptr& req, const tcp::connection_ptr& conn,
                                const std::string&) {
  send_page(req, conn, 400, "Bad Request",
            "Your browser sent a request that this server could not understand.", true);
}

void server::handle_server_error(const request_ptr& req, const tcp::connection_ptr& conn,
                                 const std::string&) {
  // What went wrong is logged, not shown to the client.
  send_page(req, conn, 500, "Internal Server Error",
            "The server encountered an internal error and could not complete the request.", true);
}

}  // namespace pion::http
