#include "request_parser.hpp"

#include <algorithm>

#include <boost/beast/http/error.hpp>
#include <boost/make_shared.hpp>

#include <pion/http/parser.hpp>

namespace pion::http::detail {
namespace {

namespace bhttp = boost::beast::http;

// A body announced larger than this is received into a buffer that grows as bytes come, so
// that a client cannot make the server reserve memory it never sends.
constexpr std::size_t kMaxReserve = 8 * 1024 * 1024;

bool starts_with_nocase(boost::beast::string_view text, boost::beast::string_view prefix) {
  return text.size() >= prefix.size() && boost::beast::iequals(text.substr(0, prefix.size()), prefix);
}

// The media type of a Content-Type value, without parameters and blanks.
boost::beast::string_view media_type(boost::beast::string_view value) {
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

}  // namespace

request_parser::request_parser(std::size_t max_content_length, std::size_t max_header_size)
    : m_request(boost::make_shared<request>()) {
  body_limit(static_cast<std::uint64_t>(max_content_length));
  header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(max_header_size, UINT32_MAX)));
}

void request_parser::on_request_impl(bhttp::verb, boost::beast::string_view method_str,
                                     boost::beast::string_view target, int version, boost::beast::error_code&) {
  // The parser only passes HTTP/1.0 and HTTP/1.1 requests (others fail with bad_version).
  m_request->set_method(std::string(method_str));
  m_request->set_version_major(static_cast<unsigned>(version / 10));
  m_request->set_version_minor(static_cast<unsigned>(version % 10));
  // An absolute-form target (as sent to proxies) names the path after its authority.
  if (starts_with_nocase(target, "http://") || starts_with_nocase(target, "https://")) {
    const std::size_t authority = target.find("//") + 2;
    const std::size_t path = target.find_first_of("/?", authority);
    target = path == boost::beast::string_view::npos ? boost::beast::string_view() : target.substr(path);
  }
  const std::size_t query = target.find('?');
  if (query == boost::beast::string_view::npos) {
    m_request->set_resource(std::string(target));
  } else {
    m_request->set_resource(std::string(target.substr(0, query)));
    m_request->set_query_string(std::string(target.substr(query + 1)));
  }
}

void request_parser::on_field_impl(bhttp::field name, boost::beast::string_view name_string,
                                   boost::beast::string_view value, boost::beast::error_code&) {
  if (m_header_done) return;  // a trailer
  if (name == bhttp::field::expect && boost::beast::iequals(value, "100-continue")) m_expect_continue = true;
  if (name == bhttp::field::transfer_encoding) m_transfer_encoding = true;
  m_request->add_header(std::string(name_string), std::string(value));
}

void request_parser::on_header_impl(boost::beast::error_code& ec) {
  m_header_done = true;
  // A request whose body length cannot be told (a transfer coding other than a final
  // chunked) must be refused rather than guessed at.
  if (m_transfer_encoding && !chunked()) {
    ec = bhttp::error::bad_transfer_encoding;
    return;
  }
  m_request->set_keep_alive(keep_alive());
  if (m_request->get_version_minor() == 0) m_expect_continue = false;
}

void request_parser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                       boost::beast::error_code&) {
  if (content_length) {
    m_request->get_content_buffer().reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*content_length, kMaxReserve)));
  }
}

std::size_t request_parser::on_body_impl(boost::beast::string_view body, boost::beast::error_code&) {
  m_request->get_content_buffer().append(body.data(), body.size());
  return body.size();
}

std::size_t request_parser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                               boost::beast::error_code&) {
  m_request->get_content_buffer().append(body.data(), body.size());
  return body.size();
}

request_ptr request_parser::finish_request() {
  request& req = *m_request;
  const std::string& query = req.get_query_string();
  if (!query.empty()) parser::parse_url_encoded(req.get_queries(), query.data(), query.size());
  // A body under a content coding is left as it came: its fields are not readable here.
  if (req.get_content_length() == 0) return std::move(m_request);
  const std::string& coding = req.get_header("Content-Encoding");
  if (coding.empty() || iequals(coding, "identity")) {
    const std::string& content_type = req.get_header("Content-Type");
    const auto type = media_type(content_type);
    if (boost::beast::iequals(type, "application/x-www-form-urlencoded")) {
      parser::parse_url_encoded(req.get_queries(), req.get_content(), req.get_content_length());
    } else if (boost::beast::iequals(type, "multipart/form-data")) {
      parser::parse_multipart_form_data(req.get_queries(), content_type, req.get_content(), req.get_content_length());
    }
  }
  return std::move(m_request);
}

}  // namespace pion::http::detail
