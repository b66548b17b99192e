#pragma once
// The proxy-settings query that the proxy processor sends over orrerybridge, and the reading of
// its reply.
#include <boost/optional.hpp>

#include <plinth/Strings.h>
#include <plinth/serialization/VariantObject.h>
#include <plinth/utility/ImmutableString.h>

namespace tessel::http {

// The name of the query, whose one property "url" holds the request's URL as UTF-8 text.
extern const plinth::utility::ImmutableString kQueryProxySettingsRequest;
// The name of its reply, with the optional UTF-8 text properties "proxyHost", "proxyPort",
// "proxyUser" and "proxyPassword".
extern const plinth::utility::ImmutableString kQueryProxySettingsResponse;

// A reply as received: each field empty unless the reply carried it.
struct ProxySettings {
  plinth::UTF8String mHost;
  plinth::UTF8String mPort;
  plinth::UTF8String mUser;
  plinth::UTF8String mPassword;
};

// Fills `settings` from the reply, also when it carries none of the four properties. Leaves it
// empty when the reply cannot be read (a property that is not UTF-8 text): the whole reply is
// then ignored. Other properties do not matter.
void ParseProxySettings(const plinth::serialization::VariantObject& reply,
                        boost::optional<ProxySettings>& settings);

}  // namespace tessel::http
