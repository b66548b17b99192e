#pragma once
// Protocol text the library reads and writes (header lines, credentials, syslog fields) is ASCII:
// its white space and letter case are the C locale's, whatever locale the host has set.

namespace tessel::core {

// What isspace reports in the C locale: space, \t, \n, \v, \f, \r. For char and char16_t.
template <class Char>
constexpr bool IsCSpace(Char c) {
  return c == Char(' ') || (c >= Char('\t') && c <= Char('\r'));
}

constexpr char ToUpperASCII(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace tessel::core
