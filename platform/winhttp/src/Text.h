#pragma once
// The layer's text helpers: conversions between the UTF-16 of WinHTTP's interface and the bytes
// that go on the wire, and the pieces of HTTP syntax that header handling shares.
#include <boost/beast/core/string.hpp>
#include <string>
#include <string_view>

namespace winhttp {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUTF8(std::u16string_view text);

// UTF-8 to UTF-16 when the bytes are valid UTF-8, otherwise each byte as one Latin-1 character
// (what a header line in another single-byte encoding most likely meant).
std::u16string FromWire(std::string_view bytes);

// Length of a NUL-terminated UTF-16 text, or of the first `length` units; (DWORD)-1 means
// NUL-terminated.
std::u16string_view WideView(const char16_t* text,
                             unsigned long length = static_cast<unsigned long>(-1));

// ASCII case-insensitive equality, for header names, schemes and host names.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return boost::beast::iequals({a.data(), a.size()}, {b.data(), b.size()});
}

// Optional white space around a field's name and value: space and horizontal tab only
// (RFC 9110 section 5.6.3), never the C library's wider set.
template <typename Char>
constexpr bool IsBlank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

template <typename Char>
std::basic_string_view<Char> TrimBlanks(std::basic_string_view<Char> text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether the text holds CR, LF or NUL: in a header line or a user agent each of them would end
// the line early or start another one of the caller's making.
inline bool BreaksLine(std::u16string_view text) {
  return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
}

// A token (RFC 9110 section 5.6.2): a header name or a method; not empty, visible ASCII without
// separators.
bool IsToken(std::u16string_view text);

}  // namespace winhttp
