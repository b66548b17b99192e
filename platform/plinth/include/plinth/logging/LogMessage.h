#pragma once
// The log record handed to the core library's logging.
#include <boost/any.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>

#include <plinth/Export.h>
#include <plinth/logging/LogLevel.h>
#include <plinth/utility/SmallBlockAllocator.h>

namespace plinth::logging {

// A named value of a record. A text value is a plinth::UTF8String inside the any.
struct PLINTH_EXPORT LogTag {
  LogTag() = default;
  char key[32];
  boost::any value;
};

// The record's layout is shared between the library that fills records and the sink that reads
// them, so its fields and their order are fixed. Records take their memory from the small-block
// allocator. The default constructor sets only `timestamp` (not-a-date-time) and empties the tags;
// a writer fills every other field before handing the record on.
//
// Copy assignment is defined by the library that writes records (it copies the plain fields as
// bytes and deep-copies the tag values).
struct PLINTH_EXPORT LogMessage : utility::SmallBlockAllocator::Allocated<LogMessage> {
  LogMessage() : timestamp(boost::posix_time::not_a_date_time) {}
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage& other);
  ~LogMessage() = default;

  LogLevel level;
  void* stackFrames[10];
  std::int32_t line;
  char file[256];
  char function[512];
  char category[64];
  boost::posix_time::ptime timestamp;
  std::uint32_t threadID;
  char details[5120];
  std::uint8_t reserved[40];
  LogTag tags[16];
  char message[128];
};

}  // namespace plinth::logging
