#pragma once
#include <ctime>
#include <string_view>

namespace pion::http::detail {

// The time as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT", RFC 9110 section 5.6.7) for
// the Date header of every answer. Formatted once per second per thread, without the locale;
// the text stays valid until the thread's next call.
std::string_view http_date_now();

// The same for a given time (for tests).
std::string_view format_http_date(std::time_t when, char (&out)[30]);

}  // namespace pion::http::detail
