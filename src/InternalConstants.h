#pragma once
// Header names the library reads but does not export. The WinHTTP back end tries them, in this
// order and before CONTENT-LENGTH, to learn how much room a response body needs. The first is
// "NTCOENT-LENGTH" (a name some proxies use when they hide the length), not "CONTENT-LENGTH".
#include <plinth/utility/ImmutableString.h>

namespace tessel {

extern const plinth::utility::ImmutableString kHEADER_NTCOENT_LENGTH;  // "NTCOENT-LENGTH"
extern const plinth::utility::ImmutableString
    kHEADER_UNCOMPRESSED_CONTENT_LENGTH;  // "UNCOMPRESSED-CONTENT-LENGTH"
extern const plinth::utility::ImmutableString
    kHEADER_XUNCOMPRESSED_CONTENT_LENGTH;  // "X-UNCOMPRESSED-CONTENT-LENGTH"

}  // namespace tessel
