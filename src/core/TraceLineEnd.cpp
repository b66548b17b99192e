#include "core/TraceLineEnd.h"

namespace plinth::debug {

std::ostream& TraceLineEnd(std::ostream& stream) {
  stream << "\r\n";
  stream.flush();
  return stream;
}

}  // namespace plinth::debug
