#include "debug/SyslogTimestamp.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>

namespace tessel::debug {

plinth::UTF8String FormatSyslogTimestamp(const boost::posix_time::ptime& time) {
  const boost::gregorian::date day = time.date();
  const boost::posix_time::time_duration clock = time.time_of_day();
  const long micros = static_cast<long>(clock.fractional_seconds() * 1000000 /
                                        boost::posix_time::time_duration::ticks_per_second());
  char text[40];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d",
                             static_cast<int>(day.year()), static_cast<int>(day.month()),
                             static_cast<int>(day.day()), static_cast<int>(clock.hours()),
                             static_cast<int>(clock.minutes()), static_cast<int>(clock.seconds()));
  if (micros != 0) length += std::snprintf(text + length, sizeof text - length, ".%06ld", micros);
  length += std::snprintf(text + length, sizeof text - length, "Z");
  return plinth::UTF8String(text, length);
}

plinth::UTF8String MakeSyslogTimestamp() {
  return FormatSyslogTimestamp(boost::posix_time::microsec_clock::universal_time());
}

}  // namespace tessel::debug
