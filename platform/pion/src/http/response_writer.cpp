#include <pion/http/response_writer.hpp>

#include <algorithm>

#include <boost/make_shared.hpp>
#include <plinth/utility/SmallBlockAllocator.h>

#include "http/http_date.hpp"
#include "http/text.hpp"

namespace pion::http {
namespace {

bool is_clean(const std::string& text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool is_token(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), detail::is_tchar);
}

// Framing headers and Date are the writer's own.
bool is_writers_header(const std::string& name) {
  return iequals(name, "Content-Length") || iequals(name, "Connection") ||
         iequals(name, "Transfer-Encoding") || iequals(name, "Date");
}

}  // namespace

response_writer_ptr response_writer::create(const tcp::connection_ptr& conn, const request& req,
                                            finished_handler_t handler) {
  // Made with its reference count in one block of the small-block allocator (a writer is made on
  // the thread that answers and released on the network thread); the constructor stays private.
  struct made : response_writer {
    made(const tcp::connection_ptr& c, const request& r, finished_handler_t h)
        : response_writer(c, r, std::move(h)) {}
  };
  return boost::allocate_shared<made>(plinth::utility::SmallBlockAllocator::STLAllocator<made>(),
                                      conn, req, std::move(handler));
}

response_writer::response_writer(const tcp::connection_ptr& conn, const request& req,
                                 finished_handler_t handler)
    : writer(conn, std::move(handler)), m_response(req) {}

bool response_writer::body_allowed() const {
  const unsigned code = m_response.get_status_code();
  return !m_response.is_head_response() && code >= 200 && code != 204 && code != 304;
}

bool response_writer::keep_alive() const { return m_response.get_keep_alive(); }

void response_writer::make_header(std::string& out, std::size_t content_length, bool keep_alive) {
  // An answer needs a final status of HTTP's range, 200 to 599 (RFC 9110 section 15: 1xx would
  // be taken as interim, and codes from 600 on are not HTTP's); any other would leave the client
  // unable to read it or waiting for more, so it goes out as a server error.
  const bool valid_code =
      m_response.get_status_code() >= 200 && m_response.get_status_code() <= 599;
  if (!valid_code) {
    m_response.set_status_code(500);
    m_response.set_status_message("Internal Server Error");
  }
  const unsigned code = m_response.get_status_code();
  // The server's own version (RFC 9110 section 2.5), also to an HTTP/1.0 client, whose
  // connection rules (close unless asked to keep alive) still hold.
  out += "HTTP/1.1 ";
  out += std::to_string(code);
  out += ' ';
  const std::string& reason = m_response.get_status_message();
  if (is_clean(reason)) out += reason;
  out += "\r\nDate: ";
  out += detail::http_date_now();
  out += "\r\n";
  for (const auto& [name, value] : m_response.get_headers()) {
    if (is_writers_header(name) || !is_token(name) || !is_clean(value)) continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // 1xx and 204 answers carry no length; a 304 or HEAD answer tells the length of what a GET
  // would have sent.
  if (code >= 200 && code != 204 && (code != 304 || content_length > 0)) {
    out += "Content-Length: ";
    out += std::to_string(content_length);
    out += "\r\n";
  }
  out += keep_alive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
}

}  // namespace pion::http
