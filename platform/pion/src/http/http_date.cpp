/*
 * Turns a time into GMT date text, and keeps the current second's text in thread-local storage so
 * that threads share nothing and need no lock.
 */
#include "http_date.hpp"

#include <cstdio>

namespace pion::http::detail {

std::string_view format_http_date(std::time_t when, char (&out)[30]) {
  static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&when, &utc);
  // A four-digit year gives 29 characters, which with the terminating null fill the 30 bytes
  // exactly.
  const int n = std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                              kDays[utc.tm_wday % 7], utc.tm_mday, kMonths[utc.tm_mon % 12],
                              utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string_view(out, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string_view http_date_now() {
  thread_local std::time_t tSecond = -1;
  thread_local char tText[30];
  thread_local std::string_view tView;
  const std::time_t now = std::time(nullptr);
  // A new second overwrites tText in place, beneath any view returned earlier on this thread.
  if (now != tSecond) {
    tSecond = now;
    tView = format_http_date(now, tText);
  }
  return tView;
}

}  // namespace pion::http::detail
