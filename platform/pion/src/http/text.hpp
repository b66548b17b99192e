#pragma once
// The layer's text helpers for HTTP syntax: blanks are space and horizontal tab (RFC 9110's
// OWS), hex digits are ASCII, whatever the locale.
#include <cstddef>
#include <string_view>

namespace pion::http::detail {

inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
inline bool is_decimal(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_hex(char c) noexcept {
  return is_decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// RFC 9110's tchar: the bytes of a token (a method, a field name, a chunk extension name).
inline bool is_tchar(char c) noexcept {
  return is_decimal(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
// The value of a hex digit; is_hex(c) must hold.
inline unsigned hex_value(char c) noexcept {
  return is_decimal(c) ? static_cast<unsigned>(c - '0')
                       : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// The first position at or after `i` that is not a blank. `View` is std::string_view or Beast's
// string_view, which the parser's fields come in.
template <class View>
std::size_t skip_blanks(View s, std::size_t i) noexcept {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

// `s` without leading and trailing blanks.
template <class View>
View trim_blanks(View s) noexcept {
  s.remove_prefix(skip_blanks(s, 0));
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace pion::http::detail
