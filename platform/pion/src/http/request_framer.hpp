#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "request_parser.hpp"

namespace pion::http::detail {

// Finds where a request ends in the bytes that arrive, without any I/O: empty lines before the
// request line are skipped (RFC 9112 section 2.2), the head must arrive whole and well framed
// (CRLF line ends only, no bare CR or LF, no folded lines) before Beast's parser reads it, and
// the body is framed here, by its Content-Length or its chunks. Chunk lines are parsed within
// their line by RFC 9112 section 7.1 (hexadecimal size, extensions of tokens and quoted
// strings, CRLF), so no extension can make a chunk line run into the data behind it. The request
// line is checked as it arrives, so that a client that speaks no HTTP is refused at once rather
// than at the head time-out. Any fault sets the status of the answer; the connection must then
// close.
class request_framer {
 public:
  request_framer(std::size_t max_content_length, std::size_t max_header_size);

  // Takes what it can of [data, data + size) and returns how many bytes it used. Bytes it did
  // not use must be offered again, with more behind them; it never reads past the end of its
  // request, so what follows belongs to the next one.
  std::size_t put(const char* data, std::size_t size);

  bool head_done() const { return m_state > state::head; }
  bool is_done() const { return m_state == state::done; }
  // 0 while nothing is wrong; otherwise the answer's status: 400, 413, 414, 417, 431, 501 or
  // 505 (413 and 414 also for more query and form fields than a request may have).
  unsigned refusal_status() const { return m_status; }
  const char* refusal_text() const { return m_what; }
  // Once the head is done: the client waits for "100 Continue" before it sends the body.
  bool expects_continue() const { return m_parser.expects_continue() && !is_done(); }

  // Once done: the request, with its query and form fields.
  request_ptr finish_request() { return m_parser.finish_request(); }
  // The request as far as it was parsed (for answers to requests that do not parse).
  const request_ptr& get_request() const { return m_parser.get_request(); }

 private:
  enum class state : std::uint8_t {
    blank,
    head,
    length,
    chunk_line,
    chunk_data,
    chunk_end,
    trailer,
    done,
    failed
  };

  std::size_t put_head(const char* data, std::size_t size);
  std::size_t put_chunk_line(const char* data, std::size_t size);
  std::size_t put_trailer(const char* data, std::size_t size);
  std::size_t put_data(const char* data, std::size_t size, std::uint64_t& remaining);
  // Checks the request line's bytes up to `i` and, once it is whole (`i` is its CR), its
  // version; false when it failed.
  bool check_request_line(const char* data, std::size_t i);
  // Gives the whole head to Beast's parser and chooses how the body is framed.
  std::size_t parse_head(const char* data, std::size_t head);
  // The offset just past the CRLF of the line at the start of [data, data + size), 0 while the
  // line is incomplete; refuses a bare CR or LF, and refuses with `status` a line that with its
  // CRLF would be longer than `limit`.
  std::size_t line_end(const char* data, std::size_t size, std::size_t limit, unsigned status);
  // The request is whole: reads its query and form fields.
  void end_request();
  void fail(unsigned status, const char* what);

  request_parser m_parser;
  std::uint64_t m_max_content;
  std::size_t m_max_header;
  state m_state = state::blank;
  unsigned m_status = 0;
  const char* m_what = "";
  std::size_t m_scanned = 0;      // bytes of the head (or of a line) examined so far
  std::size_t m_line_start = 0;   // where the head's current line begins (0: the request line)
  std::size_t m_method_end = 0;   // the request line's first blank, once it has come
  std::size_t m_later_minor = 0;  // where the minor digit of an HTTP/1.2 to 1.9 version lies
  std::size_t m_trailer_size = 0;
  std::uint64_t m_remaining = 0;  // of the body, or of the current chunk
};

}  // namespace pion::http::detail
