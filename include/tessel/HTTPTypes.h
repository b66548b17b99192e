#pragma once
// The containers in which requests and responses carry headers and form fields.
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include <plinth/Strings.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/SmallBlockAllocator.h>

namespace tessel {

// The one header container of the library. Names are interned strings, so a lookup compares
// identities: "CONTENT-TYPE" and "Content-Type" are different keys, and entries are ordered by
// identity rather than alphabetically. A name may repeat; a new entry always goes behind the
// entries of the same name already there (std::multimap inserts at the upper bound), so the last
// entry of a name is the one inserted most recently. Caller headers are sent, and headers listed,
// in this order.
using HTTPHeaderMap =
    std::multimap<plinth::utility::ImmutableString, plinth::utility::ImmutableString,
                  std::less<plinth::utility::ImmutableString>,
                  plinth::utility::SmallBlockAllocator::STLAllocator<std::pair<
                      const plinth::utility::ImmutableString, plinth::utility::ImmutableString>>>;

// One field of a multipart form: sent as a text part named mName holding the bytes of mValue.
// The name is copied into the body unescaped, so it must not contain a double quote or a line
// break.
struct HTTPFormField {
  plinth::utility::ImmutableString mName;
  plinth::UTF8String mValue;
};

// The fields of a multipart form, sent in this order.
using HTTPForm = plinth::utility::SmallBlockAllocator::vector<HTTPFormField>;

// The Content-Encoding of a body. Only the exact values "gzip" and "deflate" are recognised;
// anything else (other case, surrounding text) counts as no encoding.
enum HTTPContentEncoding : std::int32_t {
  kContentEncodingNone = 0,
  kContentEncodingGZip = 1,
  kContentEncodingDeflate = 2,
};

}  // namespace tessel
