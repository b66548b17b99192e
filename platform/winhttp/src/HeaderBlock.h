#pragma once
// A request's header store and the queries on a response head, as pure functions: no lock, no
// handle, no socket. The request (Request.cpp) calls them under its lock; the curl syntax the
// stored headers are sent in belongs to the transfer (Transfer.cpp).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Text.h"
#include "winhttp/Types.h"

namespace winhttp {

// The status line and header lines of one response, as received, each ended by CRLF, then an
// empty line.
struct ResponseHead {
  DWORD status = 0;
  std::string raw;
};

// A request's added headers: name and value (UTF-8, blanks trimmed) in the order they were
// added; a name keeps the case it was last given in.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Adds one header line "Name: value" as WinHttpAddRequestHeaders' modifiers ask (add, add if new,
// coalesce with comma or semicolon, replace, replace or add), names compared case-insensitively.
// Returns 0, or the code the call fails with: a line holding CR, LF or NUL is refused
// (ERROR_INVALID_PARAMETER), so that a caller's text can never smuggle in further header lines.
DWORD AddHeaderLine(HeaderList& headers, std::u16string_view line, DWORD modifiers);

// Whether the caller's Content-Length and Transfer-Encoding, if any, say what goes on the wire:
// each Content-Length the body's length (0 for a request without one), or a single
// Transfer-Encoding "chunked" on a request with a body, which curl then sends in chunks. Any other
// length or coding would end the body where it does not end, and the server would read the rest,
// or the next request on the connection, as a request of its own.
bool FramesBodyAsSent(const HeaderList& headers, bool sendsBody, size_t bodyLength);

// Calls `visit(name, value)` for each header line of a raw block after its status line that has a
// colon: the name as it stands before the colon, the value with its blanks trimmed. Stops when
// `visit` returns false.
template <typename Visit>
void ForEachField(std::string_view raw, Visit visit) {
  size_t start = raw.find("\r\n");  // past the status line
  while (start != std::string_view::npos && start + 2 < raw.size()) {
    start += 2;
    const size_t end = raw.find("\r\n", start);
    const std::string_view line = raw.substr(start, end - start);
    start = end;
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        !visit(line.substr(0, colon), TrimBlanks(line.substr(colon + 1))))
      return;
  }
}

// The value (blanks trimmed) of the index-th header line named `name`, case-insensitively, in a
// raw block; false when there are not that many.
bool FindHeader(std::string_view raw, std::string_view name, DWORD index, std::string& value);

// Answers WinHttpQueryHeaders' info `level` from `head` as text: the raw block (CRLF form, or
// lines ended by NUL), status code, status text, version, a named header, or a custom one by
// `name`. `index` picks among lines of one name and, on success, becomes the next one. `wide` is
// the raw block as UTF-16, made on first need; the caller keeps it for further queries of the
// same head. On success `value` views the answer: `wide` itself for the CRLF block, so that the
// block is copied only into the caller's buffer, and otherwise `text`, where it is made.
// Returns 0 or the code the query fails with.
DWORD QueryHead(const ResponseHead& head, std::u16string& wide, DWORD level, const char16_t* name,
                DWORD& index, std::u16string& text, std::u16string_view& value);

// Writes a query's answer into the caller's buffer: a DWORD for WINHTTP_QUERY_FLAG_NUMBER,
// otherwise NUL-terminated UTF-16. On success `length` is the bytes written (without the NUL); with
// no room it is the bytes needed, and the result ERROR_INSUFFICIENT_BUFFER. Returns 0 or the error
// code.
DWORD WriteQueryAnswer(std::u16string_view value, bool number, void* buffer, DWORD& length);

}  // namespace winhttp
