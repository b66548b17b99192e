// With "tessel.debug.DisableCertificateValidationForDebugging" set to "true" before the first
// request, a server with a self-signed certificate answers; the switch is read once per process,
// so this runs in a process of its own.
#include <gtest/gtest.h>

#include <plinth/debug/DebugDatabase.h>

#include "tessel_test/ClientTest.h"
#include "tessel_test/Peers.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

constexpr const char* kKey = "tessel.debug.DisableCertificateValidationForDebugging";

class InsecureTest : public ProcessorTest {
 protected:
  static void SetUpTestSuite() {
    ProcessorTest::SetUpTestSuite();
    plinth::debug::DebugDatabase::Instance().SetEntry(kKey, "true");
  }
};

TEST_F(InsecureTest, SelfSignedCertificateIsAcceptedAndTheSwitchIsReadOnce) {
  TESSEL_START_PEER(nginx, tessel_test::Nginx::Shared());
  auto response = Get(nginx->HttpsUrl("/hello.txt"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_EQ(BodyOf(response), "Hello, world!\n");
  plinth::debug::DebugDatabase::Instance().SetEntry(kKey, "false");
  EXPECT_EQ(Get(nginx->HttpsUrl("/to-http"))->mStatus, 302);  // never from https to http
  EXPECT_EQ(Get(nginx->HttpsUrl("/hello.txt"))->mStatus, 200);
}

}  // namespace
}  // namespace tessel::testing
