// Takes arbitrary bytes apart as a URL. Besides crashes it checks that the parts found are the
// URL's own bytes: scheme and "://" open the URL, and the host follows them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tessel/tessel.h"

using plinth::utility::ImmutableString;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ImmutableString url =
      ImmutableString::CreateDynamic(reinterpret_cast<const char*>(data), size);

  ImmutableString scheme, host;
  boost::optional<unsigned int> port;
  boost::optional<ImmutableString> path;
  tessel::DisassembleURL(url, scheme, host, port, path);

  const bool valid = tessel::IsValidURL(url, ImmutableString());
  const bool validHttp = tessel::IsValidURL(url, tessel::kURI_SCHEME_HTTP);
  if (validHttp && !valid) std::abort();

  if (!scheme.IsNull()) {
    const std::size_t prefix = scheme.Length() + tessel::kURI_SCHEME_SEPARATOR.Length();
    if (scheme.Length() == 0 || prefix > size) std::abort();
    if (std::memcmp(data, scheme.GetText(), scheme.Length()) != 0) std::abort();
    if (std::memcmp(data + scheme.Length(), "://", 3) != 0) std::abort();
    if (host.Length() > size - prefix) std::abort();
    if (std::memcmp(data + prefix, host.GetText(), host.Length()) != 0) std::abort();
    if (valid != (prefix < size)) std::abort();
  } else if (!host.IsNull() || port || path) {
    std::abort();
  }
  return 0;
}
