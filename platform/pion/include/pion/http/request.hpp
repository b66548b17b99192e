#pragma once
#include <string>

#include <boost/asio/ip/address.hpp>
#include <boost/shared_ptr.hpp>

#include <pion/http/message.hpp>

namespace pion::http {

// A parsed HTTP request as the server hands it to a request handler.
class request : public message {
 public:
  request() = default;

  const std::string& get_method() const { return m_method; }
  void set_method(std::string method) { m_method = std::move(method); }

  // The request target's path without the query, exactly as received (not decoded).
  const std::string& get_resource() const { return m_resource; }
  void set_resource(std::string resource) { m_resource = std::move(resource); }

  // The raw query text after '?', without the '?'.
  const std::string& get_query_string() const { return m_query_string; }
  void set_query_string(std::string query) { m_query_string = std::move(query); }

  // The query dictionary: the query parameters and the fields of an url-encoded or
  // multipart/form-data body, names and values percent-decoded ('+' as space in the
  // url-encoded forms).
  ihash_multimap& get_queries() { return m_queries; }
  const ihash_multimap& get_queries() const { return m_queries; }
  // The first value of the query or form field with that name (any case), or STRING_EMPTY.
  const std::string& get_query(std::string_view name) const;
  bool has_query(std::string_view name) const { return m_queries.find(name) != m_queries.end(); }
  void add_query(const std::string& name, const std::string& value) {
    m_queries.emplace(name, value);
  }

  // Whether the client asked to keep the connection open after the answer (its version and
  // Connection header).
  bool get_keep_alive() const { return m_keep_alive; }
  void set_keep_alive(bool keep_alive) { m_keep_alive = keep_alive; }

  const boost::asio::ip::address& get_remote_ip() const { return m_remote_ip; }
  void set_remote_ip(const boost::asio::ip::address& ip) { m_remote_ip = ip; }

 private:
  std::string m_method;
  std::string m_resource;
  std::string m_query_string;
  ihash_multimap m_queries;
  boost::asio::ip::address m_remote_ip;
  bool m_keep_alive = false;
};

using request_ptr = boost::shared_ptr<request>;

}  // namespace pion::http
