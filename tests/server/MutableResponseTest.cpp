// MutableResponse: how it starts, which headers it adds, and what a copy shares.
#include <gtest/gtest.h>

#include "ServerTestSupport.h"

namespace tessel::http::server::test {
namespace {

// Follows one response from its unset state through refused and accepted headers to a copy.
TEST(MutableResponseTest, StartsUnsetAndAddsOnlyCompleteHeaders) {
  MutableResponse response;
  EXPECT_EQ(response.mStatus, -2);
  EXPECT_TRUE(response.mHeaders.empty());
  EXPECT_FALSE(response.mPayload);
  EXPECT_EQ(response.mUnderlyingLibraryError, 0u);
  // A header needs both a name and a value; with either one empty the call adds nothing.
  response.AddHeader(Text(""), Text("v"));
  response.AddHeader(Text("N"), Text(""));
  EXPECT_TRUE(response.mHeaders.empty());
  response.AddHeader(Text("N"), Text("1"));
  response.AddHeader(Text("N"), Text("2"));
  ASSERT_EQ(response.mHeaders.size(), 2u);
  // The map keeps equal names in the order they were added, so the second entry holds "2".
  EXPECT_EQ(std::next(response.mHeaders.begin())->second, Text("2")) << "a repeat goes behind";
  response.SetPayload(Bytes("body"));
  MutableResponse copy(response);
  EXPECT_EQ(copy.mHeaders.size(), 2u);
  EXPECT_EQ(copy.mPayload, response.mPayload) << "the payload is shared";
}

}  // namespace
}  // namespace tessel::http::server::test
