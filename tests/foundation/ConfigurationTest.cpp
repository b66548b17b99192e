// Per-request options: defaults and copying.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "tessel/Configuration.h"

namespace {

// Pins the values of a default Configuration and what its copy constructor and assignment do with
// each member.
TEST(Configuration, DefaultsToNoCredentialsDecompressionAndRedirectsOnNoProxy) {
  const tessel::Configuration configuration;
  EXPECT_FALSE(configuration.mCredentials);
  EXPECT_FALSE(configuration.mSpareFlag);
  EXPECT_TRUE(configuration.mDecompressResponse);
  EXPECT_TRUE(configuration.mFollowRedirects);
  EXPECT_TRUE(configuration.mProxy.mProxyUser.empty());
  EXPECT_TRUE(configuration.mProxy.mProxyPassword.empty());
  EXPECT_TRUE(configuration.mProxy.mProxyServer.empty());
}

// The flags and proxy texts are set to differ from the defaults, so a member that a copy forgot
// would show.
TEST(Configuration, CopiesShareTheCredentialTextAndCopyTheRest) {
  tessel::Configuration original;
  original.mCredentials = boost::make_shared<plinth::UTF8String>("user:secret");
  original.mSpareFlag = true;
  original.mDecompressResponse = false;
  original.mFollowRedirects = false;
  original.mProxy.mProxyUser = "pu";
  original.mProxy.mProxyPassword = "pp";
  original.mProxy.mProxyServer = "proxy:3128";

  const tessel::Configuration copy(original);
  tessel::Configuration assigned;
  assigned = original;
  // `&copy` already points to const and `&assigned` does not, so the cast gives the list a single
  // type.
  for (const tessel::Configuration* c :
       {&copy, static_cast<const tessel::Configuration*>(&assigned)}) {
    EXPECT_EQ(c->mCredentials, original.mCredentials);  // the same string object
    EXPECT_TRUE(c->mSpareFlag);
    EXPECT_FALSE(c->mDecompressResponse);
    EXPECT_FALSE(c->mFollowRedirects);
    EXPECT_EQ(c->mProxy.mProxyUser, "pu");
    EXPECT_EQ(c->mProxy.mProxyPassword, "pp");
    EXPECT_EQ(c->mProxy.mProxyServer, "proxy:3128");
  }

  // Changing the original after the copy was made shows that the proxy text is not shared.
  original.mProxy.mProxyServer = "changed";
  EXPECT_EQ(copy.mProxy.mProxyServer, "proxy:3128");

  // Assigning an object to itself must keep its members: an assignment that released its
  // credentials before reading the source would lose them here.
  tessel::Configuration& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.mProxy.mProxyServer, "proxy:3128");
  EXPECT_EQ(*assigned.mCredentials, "user:secret");
}

}  // namespace
