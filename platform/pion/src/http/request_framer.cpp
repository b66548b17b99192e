#include "request_framer.hpp"

#include <algorithm>
#include <string_view>

#include <boost/asio/buffer.hpp>

#include "text.hpp"

namespace pion::http::detail {
namespace {

// A body announced larger than this is received into a buffer that grows as bytes come, so
// that a client cannot make the server reserve memory it never sends.
constexpr std::size_t kMaxReserve = 8 * 1024 * 1024;
// A chunk-size line with its extensions may not be longer than this.
constexpr std::size_t kMaxChunkLine = 4096;

// qdtext and the octets a quoted-pair may escape, less the ones with a meaning of their own.
bool is_qdtext(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == '\t' || c == ' ' || c == 0x21 || (u >= 0x23 && u <= 0x5b) ||
         (u >= 0x5d && u <= 0x7e) || u >= 0x80;
}
bool is_field_vchar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == '\t' || (u >= 0x20 && u != 0x7f);
}

std::size_t skip_token(std::string_view line, std::size_t i) {
  while (i < line.size() && is_tchar(line[i])) ++i;
  return i;
}

// chunk-ext = *( BWS ";" BWS chunk-ext-name [ BWS "=" BWS chunk-ext-val ] ), all within the
// line; chunk-ext-val is a token or a quoted string.
bool valid_chunk_extensions(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    i = skip_blanks(line, i);
    if (i == line.size() || line[i] != ';') return false;  // also blanks with nothing after them
    const std::size_t name = skip_blanks(line, i + 1);
    i = skip_token(line, name);
    if (i == name) return false;
    const std::size_t equals = skip_blanks(line, i);
    if (equals == line.size() || line[equals] != '=') continue;
    const std::size_t value = skip_blanks(line, equals + 1);
    if (value < line.size() && line[value] == '"') {
      for (i = value + 1;; ++i) {
        if (i == line.size()) return false;  // the quote does not close within the line
        if (line[i] == '"') break;
        if (line[i] == '\\') {
          if (++i == line.size() || !(is_qdtext(line[i]) || line[i] == '"' || line[i] == '\\'))
            return false;
        } else if (!is_qdtext(line[i])) {
          return false;
        }
      }
      ++i;
    } else {
      i = skip_token(line, value);
      if (i == value) return false;
    }
  }
  return true;
}

// field-name ":" OWS field-value OWS, for the trailer fields (which are read and dropped).
bool valid_field_line(std::string_view line) {
  const std::size_t colon = skip_token(line, 0);
  if (colon == 0 || colon == line.size() || line[colon] != ':') return false;
  return std::all_of(line.begin() + static_cast<std::ptrdiff_t>(colon) + 1, line.end(),
                     is_field_vchar);
}

}  // namespace

request_framer::request_framer(std::size_t max_content_length, std::size_t max_header_size)
    : m_parser(max_content_length, max_header_size),
      m_max_content(max_content_length),
      m_max_header(max_header_size) {}

void request_framer::end_request() {
  m_state = state::done;
  if (const unsigned status = m_parser.read_fields()) fail(status, "too many query or form fields");
}

void request_framer::fail(unsigned status, const char* what) {
  m_state = state::failed;
  m_status = status;
  m_what = what;
}

std::size_t request_framer::put(const char* data, std::size_t size) {
  std::size_t used = 0;
  for (;;) {
    const std::size_t before = used;
    const state was = m_state;
    const char* const p = data + used;
    const std::size_t n = size - used;
    switch (m_state) {
      case state::blank:
        // Empty lines before a request line are ignored; any other byte starts the head.
        if (n >= 2 && p[0] == '\r' && p[1] == '\n') {
          used += 2;
        } else if (n >= 1 && !(n == 1 && p[0] == '\r')) {
          m_state = state::head;
        }
        break;
      case state::head:
        used += put_head(p, n);
        break;
      case state::length:
        used += put_data(p, n, m_remaining);
        if (m_remaining == 0) end_request();
        break;
      case state::chunk_line:
        used += put_chunk_line(p, n);
        break;
      case state::chunk_data:
        used += put_data(p, n, m_remaining);
        if (m_remaining == 0) m_state = state::chunk_end;
        break;
      case state::chunk_end:
        if (n >= 2 && p[0] == '\r' && p[1] == '\n') {
          used += 2;
          m_state = state::chunk_line;
        } else if (n >= 2 || (n == 1 && p[0] != '\r')) {
          fail(400, "chunk data not followed by CRLF");
        }
        break;
      case state::trailer:
        used += put_trailer(p, n);
        break;
      case state::done:
      case state::failed:
        return used;
    }
    if (used == before && m_state == was) return used;  // needs more bytes
  }
}

std::size_t request_framer::put_head(const char* data, std::size_t size) {
  std::size_t i = m_scanned;
  std::size_t head = 0;
  for (; i < size; ++i) {
    // The head, the CRLF of its end included, must fit within the limit.
    if (i + 2 > m_max_header) {
      if (m_line_start > 0) {
        fail(431, "request head too large");
      } else if (m_method_end == 0) {
        fail(501, "request method too long");
      } else {
        fail(414, "request target too long");
      }
      return 0;
    }
    const char c = data[i];
    if (m_line_start == 0 && !check_request_line(data, i)) return 0;
    if (i == m_line_start && i > 0 && is_blank(c)) {
      // RFC 9112 section 5.2: obsolete line folding is refused (as is whitespace before the
      // first field).
      fail(400, "folded header line");
      return 0;
    }
    if (c == '\n') {
      fail(400, "bare LF in the request head");
      return 0;
    }
    if (c != '\r') continue;
    if (i + 1 == size) break;
    if (data[i + 1] != '\n') {
      fail(400, "bare CR in the request head");
      return 0;
    }
    if (i == m_line_start) {
      head = i + 2;  // the empty line that ends the head
      break;
    }
    m_line_start = ++i + 1;
  }
  m_scanned = i;
  return head == 0 ? 0 : parse_head(data, head);
}

bool request_framer::check_request_line(const char* data, std::size_t i) {
  const char c = data[i];
  if (m_method_end == 0 && c != ' ') {
    // The method is a token: a client that sends anything else speaks no HTTP (a TLS
    // handshake, for one) and is refused without waiting for a line end that may never come.
    if (is_tchar(c)) return true;
    fail(400, "malformed request method");
    return false;
  }
  if (m_method_end == 0) {
    if (i == 0) {
      fail(400, "empty request method");
      return false;
    }
    m_method_end = i;
  }
  // From here Beast checks the line, once it is whole; only the version is looked at here.
  // RFC 9110 section 2.5: a later minor version of HTTP/1 is served as HTTP/1.1, the highest
  // this server implements; another major version is not served.
  if (c != '\r' || i < m_method_end + 10) return true;
  const std::string_view version(data + i - 8, 8);
  if (data[i - 9] != ' ' || version.substr(0, 5) != "HTTP/" || !is_decimal(version[5]) ||
      version[6] != '.' || !is_decimal(version[7])) {
    return true;
  }
  if (version[5] >= '2') {
    fail(505, "HTTP version not supported");
    return false;
  }
  if (version[5] == '1' && version[7] > '1') m_later_minor = i - 1;
  return true;
}

std::size_t request_framer::parse_head(const char* data, std::size_t head) {
  boost::beast::error_code ec;
  std::size_t parsed;
  if (m_later_minor == 0) {
    parsed = m_parser.put(boost::asio::buffer(data, head), ec);
  } else {
    // Beast takes HTTP/1.0 and HTTP/1.1 only: such a head is parsed from a copy that says 1.1.
    std::string copy(data, head);
    copy[m_later_minor] = '1';
    parsed = m_parser.put(boost::asio::buffer(copy), ec);
  }
  if (ec || parsed != head || !m_parser.is_header_done()) {
    fail(m_parser.refusal_status(ec), "malformed request head");
    return 0;
  }
  m_scanned = 0;
  if (m_parser.chunked()) {
    m_state = state::chunk_line;
  } else if (const auto length = m_parser.content_length(); length && *length > 0) {
    m_remaining = *length;
    m_parser.get_request()->get_content_buffer().reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(*length, kMaxReserve)));
    m_state = state::length;
  } else {
    end_request();
  }
  return head;
}

std::size_t request_framer::line_end(const char* data, std::size_t size, std::size_t limit,
                                     unsigned status) {
  for (std::size_t i = m_scanned; i < size; ++i) {
    // The line, its CRLF included, must fit within the limit.
    if (i + 2 > limit) {
      fail(status, "chunk line or trailer too long");
      return 0;
    }
    if (data[i] == '\n') {
      fail(400, "bare LF in the chunked framing");
      return 0;
    }
    if (data[i] != '\r') continue;
    if (i + 1 == size) {
      m_scanned = i;
      return 0;
    }
    if (data[i + 1] != '\n') {
      fail(400, "bare CR in the chunked framing");
      return 0;
    }
    m_scanned = 0;
    return i + 2;
  }
  m_scanned = size;
  return 0;
}

std::size_t request_framer::put_chunk_line(const char* data, std::size_t size) {
  const std::size_t end = line_end(data, size, kMaxChunkLine, 400);
  if (end == 0) return 0;
  const std::string_view line(data, end - 2);
  std::uint64_t chunk = 0;
  std::size_t i = 0;
  for (; i < line.size() && is_hex(line[i]); ++i) {
    if (chunk >> 60) {
      fail(413, "chunk too large");
      return 0;
    }
    chunk = chunk << 4 | hex_value(line[i]);
  }
  if (i == 0 || !valid_chunk_extensions(line.substr(i))) {
    fail(400, "malformed chunk line");
    return 0;
  }
  const std::uint64_t received = m_parser.get_request()->get_content_length();
  if (chunk > m_max_content - received) {
    fail(413, "body too large");
    return 0;
  }
  m_remaining = chunk;
  m_state = chunk == 0 ? state::trailer : state::chunk_data;
  return end;
}

std::size_t request_framer::put_trailer(const char* data, std::size_t size) {
  if (m_scanned == 0 && size > 0 && is_blank(data[0])) {
    fail(400, "folded trailer line");
    return 0;
  }
  // Trailer fields are fields: beyond their limit the answer is the one for a head too large.
  const std::size_t end =
      line_end(data, size, m_max_header - std::min(m_trailer_size, m_max_header), 431);
  if (end == 0) return 0;
  m_trailer_size += end;
  if (end == 2) {
    end_request();
  } else if (!valid_field_line(std::string_view(data, end - 2))) {
    fail(400, "malformed trailer field");
    return 0;
  }
  return end;
}

std::size_t request_framer::put_data(const char* data, std::size_t size, std::uint64_t& remaining) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining));
  m_parser.get_request()->get_content_buffer().append(data, n);
  remaining -= n;
  return n;
}

}  // namespace pion::http::detail
