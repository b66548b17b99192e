#pragma once
// Making log records and their tag values. The core library declares the record; this library
// supplies how records are allocated and how text tags are stored.
#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include <plinth/logging/LogMessage.h>

namespace plinth::logging {

// A default-constructed record whose record and reference counts share one block of the
// small-block allocator. Null only when that allocation fails, so a log site can give up quietly
// instead of throwing out of the code it reports on.
boost::shared_ptr<LogMessage> MakeLogMessage();

// The value of a text tag: a plinth::UTF8String holding the bytes of `text` up to its first NUL,
// which is all a reader of the record can see of a C-string field anyway.
boost::any MakeTagValue(const std::string& text);

}  // namespace plinth::logging
