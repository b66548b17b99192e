#pragma once
// Protocol text the library reads and writes (header lines, credentials, syslog fields) is ASCII:
// its white space and letter case are the C locale's, whatever locale the host has set.

#include <string_view>

namespace tessel::core {

// What isspace reports in the C locale: space, \t, \n, \v, \f, \r. For char and char16_t.
template <class Char>
constexpr bool IsCSpace(Char c) {
  return c == Char(' ') || (c >= Char('\t') && c <= Char('\r'));
}

// A control character: C0, or DEL. For char and char16_t.
template <class Char>
constexpr bool IsControl(Char c) {
  return static_cast<unsigned>(c) < 0x20u || c == Char(0x7F);
}

// A character of a token (RFC 9110 section 5.6.2): a header name is one or more of them.
constexpr bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}

constexpr char ToUpperASCII(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace tessel::core
