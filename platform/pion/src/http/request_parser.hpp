#pragma once
#include <cstddef>
#include <string>

// GCC (with sanitizers) reports a boost::optional inside Beast's parser as possibly
// uninitialised; it is not. The parser's headers are read with that warning off.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <pion/http/request.hpp>

namespace pion::http::detail {

// A new, empty request, from the small-block allocator with its reference count in the same
// block: requests are made on a network thread and often released on the thread that answers.
request_ptr make_request();

// Beast's HTTP/1.1 parser for the head of a request (the request framer gives it whole, well
// framed heads and reads bodies itself), filling a pion request: method, resource and query
// text from the request line, and the header dictionary. On top of Beast it enforces what
// RFC 9112 asks of a server and Beast 1.74 lets through: the request-target forms, no "." or
// ".." path segment (raw or percent-encoded), exactly one valid Host on HTTP/1.1, at most one
// Content-Length and only digits in it, no Transfer-Encoding on HTTP/1.0, no transfer coding other
// than chunked alone, and no expectation other than 100-continue.
class request_parser : public boost::beast::http::basic_parser<true> {
 public:
  explicit request_parser(std::size_t max_content_length, std::size_t max_header_size);

  // Once the head is parsed.
  bool expects_continue() const { return m_expect_continue; }
  // When parsing failed: the answer's status (400, 413, 417, 431 or 501).
  unsigned refusal_status(const boost::beast::error_code& ec) const;
  // Once the whole request is read: fills the query dictionary from the query text and an
  // url-encoded or multipart body. Returns 0, or the answer's status when there are more fields
  // than a request may have: 414 when the query alone has more, 413 when the body brings more.
  unsigned read_fields();
  // Then hands the request over.
  request_ptr finish_request();
  const request_ptr& get_request() const { return m_request; }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_str,
                       boost::beast::string_view target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::beast::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code&) override {
    return body.size();
  }
  void on_finish_impl(boost::beast::error_code&) override {}

  void refuse(unsigned status, boost::beast::error_code& ec);

  request_ptr m_request;
  unsigned m_status = 0;  // set by the checks of this class
  unsigned m_hosts = 0;
  unsigned m_lengths = 0;
  unsigned m_codings = 0;
  bool m_chunked_only = true;  // every Transfer-Encoding value is exactly "chunked"
  bool m_expect_continue = false;
  bool m_unmet_expectation = false;  // an expectation other than 100-continue
};

}  // namespace pion::http::detail
