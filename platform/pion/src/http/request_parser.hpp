#pragma once
#include <cstddef>

// GCC (with sanitizers) reports a boost::optional inside Beast's parser as possibly
// uninitialised; it is not. The parser's headers are read with that warning off.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <pion/http/request.hpp>

namespace pion::http::detail {

// Beast's HTTP/1.1 request parser, filling a pion request directly: method, resource and
// query text from the request line, the header dictionary, and the body (chunked or not).
// Trailer fields of a chunked body are not taken into the headers.
class request_parser : public boost::beast::http::basic_parser<true> {
 public:
  explicit request_parser(std::size_t max_content_length, std::size_t max_header_size);

  // Valid once the header is done: the client waits for "100 Continue" before the body.
  bool expects_continue() const { return m_expect_continue; }
  // Once the whole request is parsed: fills the query dictionary from the query text and an
  // url-encoded or multipart body, then hands the request over.
  request_ptr finish_request();
  // The request as far as it was parsed (for answers to requests that do not parse).
  const request_ptr& get_request() const { return m_request; }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_str,
                       boost::beast::string_view target, int version, boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code&) override {}

  request_ptr m_request;
  bool m_header_done = false;
  bool m_expect_continue = false;
  bool m_transfer_encoding = false;
};

}  // namespace pion::http::detail
