// The gzip inflater of received bodies.
#include <gtest/gtest.h>

#include <string>

#include "FedRequest.h"
#include "tessel_test/ClientTest.h"
#include "win/GZipInflater.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

TEST(GZipInflater, NotReadyForNoEncoding) {
  Fixture f;
  // The data below is valid gzip, so the refusal comes from the encoding given here: without one
  // the inflater reports kCorrupt and produces no output.
  win::GZipInflater inflater(kContentEncodingNone, 16384);
  const std::string data = GZip("x");
  EXPECT_EQ(inflater.Decompress(*f.request, data.data(), static_cast<std::uint32_t>(data.size())),
            win::GZipInflater::Result::kCorrupt);
  EXPECT_EQ(inflater.OutputSize(), 0u);
}

}  // namespace
}  // namespace tessel::testing
