#include "http/ProxySettings.h"

#include <boost/any.hpp>
#include <exception>

#include "StaticInitOrder.h"

namespace tessel::http {

using plinth::UTF8String;
using plinth::utility::ImmutableString;

const ImmutableString kQueryProxySettingsRequest TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("orrery.HostMessage.kitvault.service.QueryProxySettingsRequest");
const ImmutableString kQueryProxySettingsResponse TESSEL_CONSTANT_INIT =
    ImmutableString::CreateStatic("orrery.HostMessage.kitvault.service.QueryProxySettingsResponse");

void ParseProxySettings(const plinth::serialization::VariantObject& reply,
                        boost::optional<ProxySettings>& settings) {
  static const struct {
    const char* mKey;
    UTF8String ProxySettings::*mField;
  } kProperties[] = {
      {"proxyHost", &ProxySettings::mHost},
      {"proxyPort", &ProxySettings::mPort},
      {"proxyUser", &ProxySettings::mUser},
      {"proxyPassword", &ProxySettings::mPassword},
  };
  try {
    ProxySettings parsed;
    for (const auto& property : kProperties) {
      const UTF8String key(property.mKey);
      if (!plinth::serialization::ObjectHasProperty(reply, key, false)) continue;
      const boost::shared_ptr<boost::any> value =
          plinth::serialization::GetVariantInObject(reply, key);
      if (value) parsed.*property.mField = boost::any_cast<const UTF8String&>(*value);
    }
    settings = std::move(parsed);
  } catch (const std::exception&) {
    // Above all boost::bad_any_cast: a property holds something other than text.
    settings = boost::none;
  }
}

}  // namespace tessel::http
