// Taking absolute URLs apart by their first "://", ':' and '/'.
#include "tessel/URL.h"

#include <boost/lexical_cast.hpp>
#include <cstring>

#include "HTTPUtilsInternal.h"
#include "tessel/Constants.h"

namespace tessel {

using plinth::UTF8String;
using plinth::utility::ImmutableString;

namespace {

// The position of the first separator in `url`, or npos.
std::size_t FindSeparator(const UTF8String& url) {
  return url.find(kURI_SCHEME_SEPARATOR.GetText(), 0, kURI_SCHEME_SEPARATOR.Length());
}

ImmutableString Part(const UTF8String& url, std::size_t begin, std::size_t end) {
  return ImmutableString::CreateDynamic(url.data() + begin, end - begin);
}

// Reads the port text up to its first NUL byte with boost::lexical_cast's rules (one optional
// sign, decimal digits, 32 bits); text that does not read leaves `port` as it was.
void ReadPort(const UTF8String& url, std::size_t begin, std::size_t end,
              boost::optional<unsigned int>& port) {
  const char* text = url.data() + begin;
  const void* nul = std::memchr(text, '\0', end - begin);
  const std::size_t length = nul ? static_cast<const char*>(nul) - text : end - begin;
  try {
    port = boost::lexical_cast<unsigned int>(text, length);
  } catch (const boost::bad_lexical_cast&) {
  }
}

}  // namespace

void DisassembleURL(const ImmutableString& url, ImmutableString& scheme, ImmutableString& host,
                    boost::optional<unsigned int>& port, boost::optional<ImmutableString>& path) {
  const UTF8String s = ToUTF8String(url);
  const std::size_t separator = FindSeparator(s);
  if (separator == UTF8String::npos || separator == 0) return;

  scheme = Part(s, 0, separator);

  const std::size_t hostBegin = separator + kURI_SCHEME_SEPARATOR.Length();
  const std::size_t colon = s.find(':', hostBegin);
  const std::size_t slash = s.find('/', hostBegin);
  const std::size_t hostEnd = slash == UTF8String::npos ? s.size() : slash;

  // npos is beyond every position, so a missing ':' or '/' needs no case of its own.
  if (colon >= slash) {
    host = Part(s, hostBegin, hostEnd);
  } else {
    host = Part(s, hostBegin, colon);
    ReadPort(s, colon + 1, hostEnd, port);
  }

  if (slash != UTF8String::npos) path = Part(s, slash + 1, s.size());
}

bool IsValidURL(const ImmutableString& url, const ImmutableString& expectedScheme) {
  const UTF8String s = ToUTF8String(url);
  const std::size_t separator = FindSeparator(s);
  if (separator == UTF8String::npos || separator == 0) return false;
  if (separator + kURI_SCHEME_SEPARATOR.Length() == s.size()) return false;
  if (expectedScheme.Length() == 0) return true;
  return expectedScheme.Compare(s.data(), separator) == 0;
}

}  // namespace tessel
