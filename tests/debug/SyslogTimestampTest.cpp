// The syslog timestamp: UTC, with a fraction only when there are microseconds.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "debug/SyslogTimestamp.h"

namespace {

TEST(SyslogTimestamp, FractionOnlyWhenThereAreMicroseconds) {
  using namespace boost::posix_time;
  const ptime whole(boost::gregorian::date(2027, 1, 2), hours(3) + minutes(4) + seconds(5));
  EXPECT_EQ(tessel::debug::FormatSyslogTimestamp(whole), "2027-01-02T03:04:05Z");
  // The fraction has six digits, filled with zeros from the left, so 12 microseconds give .000012.
  // The largest fraction, 999999, must stay within second 05 and not be rounded up to second 06.
  EXPECT_EQ(tessel::debug::FormatSyslogTimestamp(whole + microseconds(12)),
            "2027-01-02T03:04:05.000012Z");
  EXPECT_EQ(tessel::debug::FormatSyslogTimestamp(whole + microseconds(999999)),
            "2027-01-02T03:04:05.999999Z");
}

}  // namespace
