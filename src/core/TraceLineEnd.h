#pragma once
// The end of every trace line and of every dialog message built in a stream.
#include <ostream>

namespace plinth::debug {

// Writes "\r\n" and flushes: the core library's trace output expects each line to arrive whole
// and ended by CR LF.
std::ostream& TraceLineEnd(std::ostream& stream);

}  // namespace plinth::debug
