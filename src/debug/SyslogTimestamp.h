#pragma once
// The TIMESTAMP field of syslog messages.
#include <boost/date_time/posix_time/ptime.hpp>

#include <plinth/Strings.h>

namespace tessel::debug {

// ISO 8601 in UTC: "YYYY-MM-DDTHH:MM:SS", then ".uuuuuu" only when the microseconds are not
// zero, then "Z".
plinth::UTF8String FormatSyslogTimestamp(const boost::posix_time::ptime& time);
// The field for the current moment (UTC, microsecond clock).
plinth::UTF8String MakeSyslogTimestamp();

}  // namespace tessel::debug
