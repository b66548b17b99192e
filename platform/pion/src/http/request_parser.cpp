#include "request_parser.hpp"

#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/make_shared.hpp>
#include <plinth/utility/SmallBlockAllocator.h>

#include <pion/http/parser.hpp>

#include "text.hpp"

namespace pion::http::detail {
namespace {

namespace bhttp = boost::beast::http;
using boost::beast::string_view;

// The media type of a Content-Type value, without parameters and blanks.
string_view media_type(string_view value) { return trim_blanks(value.substr(0, value.find(';'))); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_unreserved(char c) {
  return is_alpha(c) || is_decimal(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
// RFC 3986's sub-delims less ',': a comma in a host is a list of hosts (two Host lines joined).
bool is_sub_delim(char c) {
  return std::string_view("!$&'()*+;=").find(c) != std::string_view::npos;
}

// uri-host [ ":" port ] (RFC 9110 section 7.2): an IP literal in brackets or a registered name
// (an IPv4 address is one too), then optional digits after a colon.
bool is_valid_host(string_view v) {
  std::size_t i = 0;
  if (!v.empty() && v[0] == '[') {
    const std::size_t close = v.find(']');
    if (close == string_view::npos || close == 1) return false;
    for (i = 1; i < close; ++i) {
      if (!is_unreserved(v[i]) && !is_sub_delim(v[i]) && v[i] != ':') return false;
    }
    i = close + 1;
  } else {
    for (; i < v.size() && v[i] != ':'; ++i) {
      if (v[i] == '%') {
        if (i + 2 >= v.size() || !is_hex(v[i + 1]) || !is_hex(v[i + 2])) return false;
        i += 2;
      } else if (!is_unreserved(v[i]) && !is_sub_delim(v[i])) {
        return false;
      }
    }
    if (i == 0) return false;  // no host
  }
  if (i == v.size()) return true;
  if (v[i] != ':') return false;
  return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(i) + 1, v.end(), is_decimal);
}

// Whether a path has a "." or ".." segment, also once percent-decoded (RFC 3986 section 5.2.4).
// Routing goes by the path as received, while a proxy or a client in front may resolve such
// segments first: "/admin/../public" would reach the handler of /admin here and be let through
// as /public there.
bool has_dot_segment(const std::string& path) {
  // Most paths hold neither a dot nor an escape: they are let through without a decoded copy.
  if (path.find_first_of(".%") == std::string::npos) return false;
  const std::string decoded = url_decode(path.data(), path.size(), false);
  for (std::size_t start = 0; start <= decoded.size();) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view segment(decoded.data() + start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

request_ptr make_request() {
  return boost::allocate_shared<request>(
      plinth::utility::SmallBlockAllocator::STLAllocator<request>());
}

request_parser::request_parser(std::size_t max_content_length, std::size_t max_header_size)
    : m_request(make_request()) {
  body_limit(static_cast<std::uint64_t>(max_content_length));
  header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(max_header_size, UINT32_MAX)));
}

void request_parser::refuse(unsigned status, boost::beast::error_code& ec) {
  m_status = status;
  ec = bhttp::error::bad_value;
}

unsigned request_parser::refusal_status(const boost::beast::error_code& ec) const {
  if (m_status != 0) return m_status;
  if (ec == bhttp::error::body_limit) return 413;
  if (ec == bhttp::error::header_limit) return 431;
  return 400;
}

void request_parser::on_request_impl(bhttp::verb, string_view method_str, string_view target,
                                     int version, boost::beast::error_code& ec) {
  // The parser only passes HTTP/1.0 and HTTP/1.1 requests (others fail with bad_version).
  m_request->set_method(std::string(method_str));
  m_request->set_version_major(static_cast<unsigned>(version / 10));
  m_request->set_version_minor(static_cast<unsigned>(version % 10));
  // The request-target forms of RFC 9112 section 3.2: origin-form, absolute-form (its path is
  // used), and asterisk-form for OPTIONS only; authority-form (CONNECT) is not served. A target
  // has no fragment.
  if (target.find('#') != string_view::npos) return refuse(400, ec);
  if (target == "*") {
    if (method_str != "OPTIONS") return refuse(400, ec);
  } else if (boost::algorithm::istarts_with(target, "http://") ||
             boost::algorithm::istarts_with(target, "https://")) {
    const std::size_t authority = target.find("//") + 2;
    const std::size_t path = std::min(target.find_first_of("/?", authority), target.size());
    if (!is_valid_host(target.substr(authority, path - authority))) return refuse(400, ec);
    target = target.substr(path);
  } else if (target.front() != '/') {
    return refuse(400, ec);
  }
  const std::size_t query = target.find('?');
  std::string resource(target.substr(0, query));
  if (resource.empty()) resource = "/";  // an absolute-form target without a path
  if (has_dot_segment(resource)) return refuse(400, ec);
  m_request->set_resource(std::move(resource));
  if (query != string_view::npos)
    m_request->set_query_string(std::string(target.substr(query + 1)));
}

void request_parser::on_field_impl(bhttp::field name, string_view name_string, string_view value,
                                   boost::beast::error_code& ec) {
  switch (name) {
    case bhttp::field::host:
      // RFC 9112 section 3.2: one Host, with a valid value.
      if (++m_hosts > 1 || !is_valid_host(value)) return refuse(400, ec);
      break;
    case bhttp::field::content_length:
      // Beast takes "+5" for no length, but also a list of equal lengths and repeated fields;
      // one field of digits only leaves no room for two readings.
      if (++m_lengths > 1 || value.empty() ||
          !std::all_of(value.begin(), value.end(), is_decimal)) {
        return refuse(400, ec);
      }
      break;
    case bhttp::field::transfer_encoding:
      ++m_codings;
      if (!boost::beast::iequals(value, "chunked")) m_chunked_only = false;
      break;
    case bhttp::field::expect:
      // RFC 9110 section 10.1.1: a list of expectations, of which this server meets only
      // 100-continue.
      for (string_view rest = value; !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        const string_view member = trim_blanks(rest.substr(0, comma));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
        if (member.empty()) continue;
        if (boost::beast::iequals(member, "100-continue")) {
          m_expect_continue = true;
        } else {
          m_unmet_expectation = true;
        }
      }
      break;
    default:
      break;
  }
  m_request->add_header(std::string(name_string), std::string(value));
}

void request_parser::on_header_impl(boost::beast::error_code& ec) {
  const bool http11 = m_request->get_version_minor() == 1;
  if (m_codings > 0) {
    // RFC 9112 section 6.1: Transfer-Encoding in an HTTP/1.0 request is faulty framing, and
    // with a Content-Length the two readings of the body disagree.
    if (!http11 || m_lengths > 0 || m_codings > 1) return refuse(400, ec);
  }
  if (http11 && m_hosts == 0) return refuse(400, ec);
  // Chunked is the only coding implemented; a body under any other (or under chunked more
  // than once) cannot be read.
  if (m_codings > 0 && !m_chunked_only) return refuse(501, ec);
  // Expectations came with HTTP/1.1; an HTTP/1.0 client's are ignored.
  if (!http11) {
    m_expect_continue = false;
  } else if (m_unmet_expectation) {
    return refuse(417, ec);
  }
  m_request->set_keep_alive(keep_alive());
}

unsigned request_parser::read_fields() {
  request& req = *m_request;
  ihash_multimap& fields = req.get_queries();
  bool full = false;
  const std::string& query = req.get_query_string();
  if (!query.empty()) parser::parse_url_encoded(fields, query.data(), query.size(), &full);
  if (full) return 414;
  // A body under a content coding is left as it came: its fields are not readable here.
  if (req.get_content_length() == 0) return 0;
  const std::string& coding = req.get_header("Content-Encoding");
  if (coding.empty() || iequals(coding, "identity")) {
    const std::string& content_type = req.get_header("Content-Type");
    const auto type = media_type(content_type);
    if (boost::beast::iequals(type, "application/x-www-form-urlencoded")) {
      parser::parse_url_encoded(fields, req.get_content(), req.get_content_length(), &full);
    } else if (boost::beast::iequals(type, "multipart/form-data")) {
      parser::parse_multipart_form_data(fields, content_type, req.get_content(),
                                        req.get_content_length(), &full);
    }
  }
  return full ? 413 : 0;
}

request_ptr request_parser::finish_request() { return std::move(m_request); }

}  // namespace pion::http::detail
