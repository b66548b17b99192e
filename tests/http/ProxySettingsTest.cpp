/*
 * Pins down how a reply of the settings service becomes an optional settings object, and the
 * message names used to ask for it. The optional carries the verdict: engaged, perhaps with empty
 * fields, means the reply was usable, and disengaged means it must be ignored as a whole. Each
 * parser test calls the function directly, without a broker.
 */
#include "http/ProxySettings.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "tessel_test/Text.h"

namespace tessel::http {
namespace {

using plinth::UTF8String;
using plinth::serialization::VariantObject;
using tessel_test::TextValue;

TEST(ParseProxySettings, ReadsTheFourTextPropertiesAndIgnoresOthers) {
  const VariantObject reply = {{"proxyHost", TextValue("h")},
                               {"proxyPort", TextValue("1")},
                               {"proxyUser", TextValue("u")},
                               {"proxyPassword", TextValue("p")},
                               {"somethingElse", TextValue("x")}};
  boost::optional<ProxySettings> settings;
  ParseProxySettings(reply, settings);
  ASSERT_TRUE(settings);
  EXPECT_EQ("h", settings->mHost);
  EXPECT_EQ("1", settings->mPort);
  EXPECT_EQ("u", settings->mUser);
  EXPECT_EQ("p", settings->mPassword);
}

// A key with a null pointer is treated like an absent key. The result is engaged but empty, which
// differs from the disengaged result for a value of the wrong type.
TEST(ParseProxySettings, EngagesEmptySettingsForAReplyWithoutTheKeys) {
  boost::optional<ProxySettings> settings;
  ParseProxySettings(VariantObject{{"proxyHost", boost::shared_ptr<boost::any>()}}, settings);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->mHost.empty());
  EXPECT_TRUE(settings->mPort.empty());
  EXPECT_TRUE(settings->mUser.empty());
  EXPECT_TRUE(settings->mPassword.empty());
}

TEST(ParseProxySettings, PropertyOfAnotherTypeSpoilsTheWholeReply) {
  for (const char* key : {"proxyHost", "proxyPort", "proxyUser", "proxyPassword"}) {
    SCOPED_TRACE(key);
    // Valid neighbours stand beside the bad value to show that nothing of them is kept. For
    // proxyHost and proxyUser the assignment overwrites a good text; for the other two it adds a
    // key.
    VariantObject reply = {{"proxyHost", TextValue("h")}, {"proxyUser", TextValue("u")}};
    reply[key] = boost::make_shared<boost::any>(42);
    // Starts engaged, so the test fails if the parser merely leaves its output alone instead of
    // clearing it.
    boost::optional<ProxySettings> settings = ProxySettings();
    ParseProxySettings(reply, settings);
    EXPECT_FALSE(settings);
  }
  boost::optional<ProxySettings> settings;
  ParseProxySettings(VariantObject{{"proxyPort", boost::make_shared<boost::any>()}}, settings);
  EXPECT_FALSE(settings) << "a property holding nothing is not text either";
}

// The names are written out in full because both ends of the broker must agree on the exact text.
// Comparing the constants with themselves would let a change slip through.
TEST(ProxySettingsMessages, NamesAreTheProductsOwn) {
  EXPECT_EQ(0, kQueryProxySettingsRequest.Compare(
                   UTF8String("orrery.HostMessage.kitvault.service.QueryProxySettingsRequest")));
  EXPECT_EQ(0, kQueryProxySettingsResponse.Compare(
                   UTF8String("orrery.HostMessage.kitvault.service.QueryProxySettingsResponse")));
}

}  // namespace
}  // namespace tessel::http
