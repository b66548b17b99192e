#pragma once
// Property objects: the bodies of messages.
#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>
#include <map>

#include <plinth/Export.h>
#include <plinth/Strings.h>

namespace plinth::serialization {

// An ordered map from property name to a shared value.
using VariantObject = std::map<UTF8String, boost::shared_ptr<boost::any>>;

// Adds or replaces the property `key` of the VariantObject held in `object`. Throws
// boost::bad_any_cast when `object` does not hold a VariantObject.
PLINTH_EXPORT void AddToObject(boost::any& object, const UTF8String& key, const boost::any& value);
// Whether `object` has the property; `inherit` is reserved for nested objects and ignored.
PLINTH_EXPORT bool ObjectHasProperty(const VariantObject& object, const UTF8String& key,
                                     bool inherit);
// The property's value, or null when absent.
PLINTH_EXPORT boost::shared_ptr<boost::any> GetVariantInObject(const VariantObject& object,
                                                               const UTF8String& key);

}  // namespace plinth::serialization
