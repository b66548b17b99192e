#pragma once
// Short ways for tests to turn plain strings into the core library's texts, byte buffers and
// property values, and back.
#include <boost/any.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <algorithm>
#include <string>

#include <plinth/Strings.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>

namespace tessel_test {

// An interned string with a copy of `text`.
inline plinth::utility::ImmutableString Text(const std::string& text) {
  return plinth::utility::ImmutableString::CreateDynamic(text);
}

// A text value, as property objects and log tags hold them.
inline boost::shared_ptr<boost::any> TextValue(const std::string& text) {
  return boost::make_shared<boost::any>(plinth::UTF8String(text));
}

// The text of a text value.
inline const plinth::UTF8String& TextOf(const boost::any& value) {
  return *boost::any_cast<plinth::UTF8String>(&value);
}

// A buffer with a copy of `bytes`.
inline boost::shared_ptr<const plinth::utility::RecycledMemory> Bytes(const std::string& bytes) {
  boost::shared_ptr<plinth::utility::RecycledMemory> memory =
      plinth::utility::RecycledMemory::Create(bytes.size());
  std::copy(bytes.begin(), bytes.end(), memory->Buffer());
  return memory;
}

// The bytes a buffer holds; none for no buffer.
inline std::string BytesOf(const boost::shared_ptr<const plinth::utility::RecycledMemory>& memory) {
  if (!memory || memory->Size() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(memory->Buffer()), memory->Size());
}

}  // namespace tessel_test
