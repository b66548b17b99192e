#pragma once
// Taking an absolute URL apart and checking its form.
//
// Both functions split on the first "://" and on the first ':' and '/' after it, and do nothing
// more: no percent-decoding, no validation of host, port or path.
#include <boost/optional.hpp>

#include <plinth/utility/ImmutableString.h>
#include "tessel/Export.h"

namespace tessel {

// Splits `url` into scheme (before "://"), host (up to the first ':' or '/'), port (the text
// between a ':' and the first '/', when it reads as an unsigned 32-bit number; no 16-bit range
// check) and path (everything behind the first '/', without that '/'; empty when the URL ends
// there). Each out argument is written only when its part is found and otherwise keeps what the
// caller put there, so the caller can preset defaults. A URL without "://", or with it at the
// very start, leaves every out argument alone. Never throws from its own parsing.
TESSEL_EXPORT void DisassembleURL(const plinth::utility::ImmutableString& url,
                                  plinth::utility::ImmutableString& scheme,
                                  plinth::utility::ImmutableString& host,
                                  boost::optional<unsigned int>& port,
                                  boost::optional<plinth::utility::ImmutableString>& path);

// True when `url` has a non-empty scheme, "://" and at least one byte behind it, and the scheme is
// exactly `expectedScheme` (byte for byte); an empty or null `expectedScheme` accepts any scheme.
TESSEL_EXPORT bool IsValidURL(const plinth::utility::ImmutableString& url,
                              const plinth::utility::ImmutableString& expectedScheme);

}  // namespace tessel
