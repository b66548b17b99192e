#pragma once
// The pieces of the HTTP utilities that only the library itself uses: the form-body texts, the
// header lookup, wrapping foreign bytes into a payload, and copying an interned string's bytes.
#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <plinth/Strings.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>
#include "tessel/HTTPTypes.h"

namespace tessel::http {

// The pieces a multipart form body is made of (see tessel/http/HTTPUtils.h for the layout).
extern const plinth::utility::ImmutableString kFormBoundary;  // "----------------tessel-boundary"
extern const plinth::utility::ImmutableString
    kFormContentType;  // "multipart/form-data; boundary=" + boundary
extern const plinth::utility::ImmutableString
    kFormPartDisposition;  // "\r\nContent-Disposition: form-data; name=\""
extern const plinth::utility::ImmutableString kFormPartContentType;  // "\"\r\nContent-Type: "
extern const plinth::utility::ImmutableString kFormDashes;           // "--"
extern const plinth::utility::ImmutableString kCRLF;                 // "\r\n"
extern const plinth::utility::ImmutableString
    kFormDefaultPartContentType;                          // "text/plain; charset=\"utf-8\""
extern const plinth::utility::ImmutableString kCRLFCRLF;  // "\r\n\r\n"

// The value of the most recently inserted entry named `name`; the null string when there is none.
plinth::utility::ImmutableString GetLastHeaderValue(const HTTPHeaderMap& headers,
                                                    const plinth::utility::ImmutableString& name);

}  // namespace tessel::http

namespace tessel {

// Turns `count` bytes at `bytes`, which `owner` holds, into a payload without copying; the payload
// keeps `owner` alive until it is released.
template <class Owner>
boost::shared_ptr<const plinth::utility::RecycledMemory> MakeRecycledMemory(
    const boost::shared_ptr<Owner>& owner, const void* bytes, std::size_t count) {
  boost::shared_ptr<plinth::utility::RecycledMemory> memory =
      plinth::utility::RecycledMemory::Create(0);
  memory->Free();
  boost::shared_ptr<void> keeper =
      boost::const_pointer_cast<typename std::remove_const<Owner>::type>(owner);
  memory->Wrap(static_cast<std::uint8_t*>(const_cast<void*>(bytes)), count, std::move(keeper));
  return memory;
}

// The whole content of a shared byte vector as a payload; null for a null or empty vector.
template <class T, class Allocator>
boost::shared_ptr<const plinth::utility::RecycledMemory> MakeRecycledMemory(
    const boost::shared_ptr<std::vector<T, Allocator>>& vector) {
  if (!vector || vector->empty()) return boost::shared_ptr<const plinth::utility::RecycledMemory>();
  return MakeRecycledMemory(vector, vector->data(), vector->size() * sizeof(T));
}

// A new UTF-8 string holding exactly the bytes of `text` (empty for the null string).
inline plinth::UTF8String ToUTF8String(const plinth::utility::ImmutableString& text) {
  return plinth::UTF8String(text.GetText(), text.Length());
}

}  // namespace tessel
