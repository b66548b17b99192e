// Property objects.
#include <plinth/serialization/VariantObject.h>

namespace plinth::serialization {

// Adds and finds values in a property object, which maps keys to shared values. Adding stores a
// fresh copy and replaces what the key held; it throws boost::bad_any_cast if `object` holds
// another type.
void AddToObject(boost::any& object, const UTF8String& key, const boost::any& value) {
  VariantObject& properties = boost::any_cast<VariantObject&>(object);
  properties[key] = boost::shared_ptr<boost::any>(new boost::any(value));
}

bool ObjectHasProperty(const VariantObject& object, const UTF8String& key, bool) {
  return object.find(key) != object.end();
}

// Returns the stored pointer itself, so changes made through it show in the object; null when the
// key is missing.
boost::shared_ptr<boost::any> GetVariantInObject(const VariantObject& object,
                                                 const UTF8String& key) {
  const auto found = object.find(key);
  return found == object.end() ? boost::shared_ptr<boost::any>() : found->second;
}

}  // namespace plinth::serialization
