#pragma once
#include <boost/shared_ptr.hpp>

#include <pion/http/request.hpp>
#include <pion/http/response.hpp>
#include <pion/http/writer.hpp>

namespace pion::http {

class response_writer;
using response_writer_ptr = boost::shared_ptr<response_writer>;

// Writes one HTTP response. The status line always says HTTP/1.1. The writer frames the body
// itself: it adds or replaces the Content-Length and Connection headers, drops any
// Transfer-Encoding, and leaves out header lines whose name or value would break the framing
// (CR, LF or NUL in them). It adds the Date header (in place of any the response has).
class response_writer : public writer {
 public:
  // A writer whose response starts as status 200 "OK", fitted to the request (version,
  // keep-alive, HEAD).
  static response_writer_ptr create(const tcp::connection_ptr& conn, const request& req,
                                    finished_handler_t handler = finished_handler_t());
  static response_writer_ptr create(const tcp::connection_ptr& conn, const request_ptr& req,
                                    finished_handler_t handler = finished_handler_t()) {
    return create(conn, *req, std::move(handler));
  }

  response& get_response() { return m_response; }

 protected:
  void make_header(std::string& out, std::size_t content_length, bool keep_alive) override;
  bool body_allowed() const override;
  bool keep_alive() const override;

 private:
  response_writer(const tcp::connection_ptr& conn, const request& req, finished_handler_t handler);

  response m_response;
};

}  // namespace pion::http
