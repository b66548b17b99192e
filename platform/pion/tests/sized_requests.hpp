#pragma once
// Requests and pieces of chunked framing of an exact size, for the cases right at and one byte
// past a limit of the server's framing.
#include <cstddef>
#include <string>

namespace pion_test {

// A GET of /s whose head, its empty line included, is `size` bytes long (at least 36).
inline std::string head_of_size(std::size_t size) {
  const std::string start = "GET /s HTTP/1.1\r\nHost: h\r\nX: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

// A GET of /t/aaa... whose head is `size` bytes long (at least 29), nearly all of it the
// request line.
inline std::string long_target_head_of_size(std::size_t size) {
  const std::string start = "GET /t/";
  const std::string end = " HTTP/1.1\r\nHost: h\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

// The line of a chunk of 5 bytes, with an extension, `size` bytes long with its CRLF.
inline std::string chunk_line_of_size(std::size_t size) {
  return "5;a=" + std::string(size - 6, 'b') + "\r\n";
}

// Trailers (one field) and the empty line after them, `size` bytes long (at least 7).
inline std::string trailers_of_size(std::size_t size) {
  return "X: " + std::string(size - 7, 'a') + "\r\n\r\n";
}

}  // namespace pion_test
