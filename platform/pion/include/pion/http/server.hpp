#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/function.hpp>

#include <pion/http/request.hpp>
#include <pion/tcp/connection.hpp>
#include <pion/tcp/server.hpp>

namespace pion::http {

namespace detail {
class request_reader;
}

// An HTTP/1.1 server: reads requests (keep-alive and pipelined requests answered in order,
// Expect: 100-continue, chunked bodies), chooses a handler by resource and calls it on the
// connection's network thread. The handler answers through a response_writer and finishes the
// connection; until then the connection reads nothing more. A network thread serves many
// connections, so a handler that would block should hand its work to another thread.
//
// The handler object a request is handed to, and so everything bound into it, lives at least
// until that request's connection is finished, even when its resource is removed meanwhile: the
// connection keeps the table of handlers it routed by until it reads its next request.
class server : public tcp::server {
 public:
  using request_handler_t = boost::function<void(const request_ptr&, const tcp::connection_ptr&)>;
  // For answers the server gives itself: the request (possibly incomplete), the connection,
  // and a short text saying what was wrong.
  using error_handler_t =
      boost::function<void(const request_ptr&, const tcp::connection_ptr&, const std::string&)>;

  // Bodies above this are refused unless set_max_content_length says otherwise.
  static constexpr std::size_t DEFAULT_CONTENT_MAX = 1024 * 1024;
  // The request line and headers together may not exceed this.
  static constexpr std::size_t MAX_HEADER_SIZE = 64 * 1024;

  explicit server(const boost::asio::ip::tcp::endpoint& endpoint);
  explicit server(unsigned int port = 0);
  ~server() override;

  // Registers a handler for the resource and every resource below it. The key is the text
  // with one trailing '/' stripped; the first handler registered under a key stays.
  //
  // A request's resource, less one trailing '/', goes to the longest key that equals it or
  // equals a part of it that ends right before a '/'. So a handler at /a also gets /a/ and
  // /a/b but not /ab, and the empty key (from "/") gets every resource that is empty or begins
  // with '/' and that no longer key claims.
  void add_resource(const std::string& resource, request_handler_t handler);
  // Removes the key formed as add_resource forms it.
  void remove_resource(const std::string& resource);
  // Stops a listening server at once (stop(false)) and forgets every resource.
  virtual void clear();

  // For requests whose resource no key claims; by default a 404 page.
  void set_not_found_handler(request_handler_t handler);
  // For requests that do not parse; by default a 400 page. The connection closes afterwards.
  void set_bad_request_handler(error_handler_t handler);
  // For handlers that throw; by default a 500 page. The connection closes afterwards.
  void set_server_error_handler(error_handler_t handler);

  void set_max_content_length(std::size_t n) {
    m_max_content_length.store(n, std::memory_order_relaxed);
  }
  std::size_t get_max_content_length() const {
    return m_max_content_length.load(std::memory_order_relaxed);
  }

  // The default answers (status page, then the connection is finished).
  static void handle_not_found_request(const request_ptr& req, const tcp::connection_ptr& conn);
  static void handle_bad_request(const request_ptr& req, const tcp::connection_ptr& conn,
                                 const std::string& what);
  static void handle_server_error(const request_ptr& req, const tcp::connection_ptr& conn,
                                  const std::string& what);

  // The text less one trailing '/', if it has one.
  static std::string strip_trailing_slash(const std::string& text);

 protected:
  void handle_connection(const tcp::connection_ptr& conn) override;

 private:
  friend class detail::request_reader;
  using handler_ptr = std::shared_ptr<const request_handler_t>;
  using error_handler_ptr = std::shared_ptr<const error_handler_t>;

  // What requests are routed by. A change never edits it: it makes a new one, under
  // m_resource_mutex, and counts itself in m_routes_version. Each connection keeps the one it
  // last routed by and takes it up again only when the count has moved, so that routing a
  // request takes no lock and changes no count that every network thread shares. A connection
  // lets its copy go when the server lets the connection go.
  struct routes {
    std::map<std::string, handler_ptr, std::less<>> resources;
    handler_ptr not_found;  // null: the default 404 page
    error_handler_ptr bad_request;
    error_handler_ptr server_error;

    // The handler for a resource by the rule of add_resource, the not-found handler when no
    // key claims it.
    const request_handler_t& find(const std::string& resource) const;
  };
  using routes_ptr = std::shared_ptr<const routes>;

  // The routes as they are now.
  routes_ptr current_routes() const;
  // Makes the next routes from the current ones; what the change drops is released after the
  // lock.
  template <class Change>
  void change_routes(Change&& change);

  void handle_request(const routes& table, const request_ptr& req, const tcp::connection_ptr& conn);
  void handle_parse_error(const tcp::connection_ptr& conn, const request_ptr& req, unsigned status,
                          const std::string& what);

  mutable std::shared_mutex m_resource_mutex;  // guards m_routes
  routes_ptr m_routes;                         // never null
  std::atomic<std::uint64_t> m_routes_version{0};
  std::atomic<std::size_t> m_max_content_length{DEFAULT_CONTENT_MAX};
};

}  // namespace pion::http
