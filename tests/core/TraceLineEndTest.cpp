// The trace line end: one CRLF, then a flush.
#include <gtest/gtest.h>

#include <sstream>

#include "core/TraceLineEnd.h"

namespace {

TEST(TraceLineEnd, AppendsOneLineEndAndFlushes) {
  std::ostringstream stream;
  stream << "text" << plinth::debug::TraceLineEnd;
  EXPECT_EQ(stream.str(), "text\r\n");
}

}  // namespace
