/*
 * Decodes form fields from URL-encoded text and from multipart bodies into a multimap. Both
 * parsers add through add_field, which enforces one limit on the number of fields, and both leave
 * the fields added so far in the dictionary when they return false. No state is kept between
 * calls.
 */
#include <pion/http/parser.hpp>

#include <cstring>
#include <string_view>

#include "text.hpp"

namespace pion::http {
namespace {

using detail::skip_blanks;
using detail::trim_blanks;

std::size_t find_bytes(std::string_view hay, std::size_t from, std::string_view needle) {
  // Without this check the unsigned subtraction below would wrap; from equal to the size is
  // allowed and searches an empty range.
  if (from > hay.size()) return std::string_view::npos;
  const void* p = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data())
           : std::string_view::npos;
}

// The value of one parameter of a header value such as `form-data; name="a"` or
// `multipart/form-data; boundary=x`: quoted strings unquoted (backslash escapes resolved).
// Returns false when the parameter is absent.
bool find_parameter(std::string_view header, std::string_view key, std::string& value) {
  std::size_t pos = header.find(';');
  while (pos != std::string_view::npos) {
    ++pos;
    pos = skip_blanks(header, pos);
    const std::size_t eq = header.find('=', pos);
    const std::size_t semi = header.find(';', pos);
    // The next '=' lies beyond the next ';', so this parameter has no value. In `form-data; x;
    // name="a"` the scan steps over x here instead of taking `x; name` as a key.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      pos = semi;
      continue;
    }
    // The value is still read when the key differs, because only reading it shows where the next
    // parameter starts.
    const bool match = iequals(trim_blanks(header.substr(pos, eq - pos)), key);
    std::size_t v = eq + 1;
    v = skip_blanks(header, v);
    std::string text;
    std::size_t end;
    if (v < header.size() && header[v] == '"') {
      end = v + 1;
      while (end < header.size() && header[end] != '"') {
        // Stepping over the backslash appends the escaped character as it is, so an escaped quote
        // does not end the value.
        if (header[end] == '\\' && end + 1 < header.size()) ++end;
        text.push_back(header[end]);
        ++end;
      }
      // Searching from the closing quote keeps a ';' inside the quoted text from being taken as a
      // separator.
      pos = header.find(';', end);
    } else {
      end = header.find(';', v);
      text.assign(trim_blanks(
          header.substr(v, end == std::string_view::npos ? std::string_view::npos : end - v)));
      pos = end;
    }
    if (match) {
      value = std::move(text);
      return true;
    }
  }
  return false;
}

// The field name of a part, from its header block (lines ended by CRLF); empty when the part
// names none.
std::string part_field_name(std::string_view headers) {
  std::string name;
  std::size_t pos = 0;
  while (pos < headers.size()) {
    std::size_t end = find_bytes(headers, pos, "\r\n");
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(pos, end - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        iequals(trim_blanks(line.substr(0, colon)), "content-disposition")) {
      const std::string_view value = trim_blanks(line.substr(colon + 1));
      if (iequals(trim_blanks(value.substr(0, value.find(';'))), "form-data"))
        find_parameter(value, "name", name);
    }
    // On a last line without CRLF this passes the end of the block, which ends the loop.
    pos = end + 2;
  }
  return name;
}

// Adds a field unless dict is full; false (and *full set) when it is.
bool add_field(ihash_multimap& dict, std::string name, std::string value, bool* full) {
  // The limit counts what dict already held on entry, not just the fields added by the current
  // call.
  if (dict.size() >= parser::MAX_FIELDS) {
    if (full) *full = true;
    return false;
  }
  dict.emplace(std::move(name), std::move(value));
  return true;
}

}  // namespace

std::string url_decode(const char* ptr, std::size_t len, bool plus_is_space, bool* ok) {
  std::string out;
  out.reserve(len);
  for (std::size_t i = 0; i < len; ++i) {
    const char c = ptr[i];
    if (c == '%') {
      // Both digits must lie within len. "%41" has length 3, so at i = 0 the test is 2 < 3 and the
      // result is 4 * 16 + 1 = 65, 'A'.
      if (i + 2 < len && detail::is_hex(ptr[i + 1]) && detail::is_hex(ptr[i + 2])) {
        out.push_back(
            static_cast<char>(detail::hex_value(ptr[i + 1]) * 16 + detail::hex_value(ptr[i + 2])));
        i += 2;
        continue;
      }
      // A malformed escape keeps its '%' and decoding goes on. ok is only ever cleared here, so
      // the caller must set it to true first.
      if (ok) *ok = false;
      out.push_back(c);
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool parser::parse_url_encoded(ihash_multimap& dict, const char* ptr, std::size_t len, bool* full) {
  bool ok = true;
  const std::string_view text(ptr, len);
  std::size_t pos = 0;
  // For "a=1&b" pos goes 0, 4, 6: the last pair moves it one past the size, which ends the loop.
  // Empty text makes one pass and adds nothing.
  while (pos <= text.size()) {
    std::size_t end = text.find('&', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(pos, end - pos);
    pos = end + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Without '=' eq is npos, so the whole pair is the name and its value stays empty.
    const std::string_view name = pair.substr(0, eq);
    if (name.empty()) {
      // A pair such as "=x" is dropped and makes the result false, but the pairs after it are
      // still read.
      ok = false;
      continue;
    }
    std::string value;
    if (eq != std::string_view::npos)
      value = url_decode(pair.data() + eq + 1, pair.size() - eq - 1, true, &ok);
    // Names and values are decoded only after the split, so an encoded '&' or '=' stays part of
    // the text.
    if (!add_field(dict, url_decode(name.data(), name.size(), true, &ok), std::move(value), full))
      return false;
  }
  return ok;
}

bool parser::parse_multipart_form_data(ihash_multimap& dict, const std::string& content_type,
                                       const char* ptr, std::size_t len, bool* full) {
  std::string boundary;
  // RFC 2046 allows 70 characters; a little more is tolerated.
  if (!find_parameter(content_type, "boundary", boundary) || boundary.empty() ||
      boundary.size() > 200)
    return false;
  const std::string delimiter = "\r\n--" + boundary;
  const std::string_view body(ptr, len);
  // This views delimiter's own characters, so delimiter must stay alive and unchanged while it is
  // used.
  const std::string_view dash_boundary = std::string_view(delimiter).substr(2);

  // The first delimiter starts the body or follows a preamble and a line break.
  std::size_t pos;
  if (body.substr(0, dash_boundary.size()) == dash_boundary) {
    pos = dash_boundary.size();
  } else {
    pos = find_bytes(body, 0, delimiter);
    if (pos == std::string_view::npos) return false;
    pos += delimiter.size();
  }
  for (;;) {
    // After a delimiter: "--" closes the body, otherwise optional padding and a line break.
    if (body.substr(pos, 2) == "--") return true;
    pos = skip_blanks(body, pos);
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    std::size_t content;
    std::string_view headers;
    // A line break straight after the delimiter's line means that the part has no headers; it
    // therefore has no name and is skipped below.
    if (body.substr(pos, 2) == "\r\n") {
      content = pos + 2;
    } else {
      const std::size_t end = find_bytes(body, pos, "\r\n\r\n");
      if (end == std::string_view::npos) return false;
      // The last header line keeps its CRLF. For "A: b\r\n\r\n" at pos 0, end is 4, headers takes
      // 6 bytes and content starts at 8.
      headers = body.substr(pos, end + 2 - pos);
      content = end + 4;
    }
    // The delimiter begins with CRLF, so the line break before the dashes is not part of the
    // value. A part that no delimiter follows is refused, not stored truncated.
    const std::size_t next = find_bytes(body, content, delimiter);
    if (next == std::string_view::npos) return false;
    std::string name = part_field_name(headers);
    if (!name.empty() &&
        !add_field(dict, std::move(name), std::string(body.substr(content, next - content)), full))
      return false;
    pos = next + delimiter.size();
  }
}

}  // namespace pion::http
