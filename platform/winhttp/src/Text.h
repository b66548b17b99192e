#pragma once
// Conversions between the UTF-16 of WinHTTP's interface and the bytes that go on the wire.
#include <string>
#include <string_view>

namespace winhttp {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUTF8(std::u16string_view text);

// UTF-8 to UTF-16 when the bytes are valid UTF-8, otherwise each byte as one Latin-1 character
// (what a header line in another single-byte encoding most likely meant).
std::u16string FromWire(std::string_view bytes);

// Length of a NUL-terminated UTF-16 text, or of the first `length` units; (DWORD)-1 means
// NUL-terminated.
std::u16string_view WideView(const char16_t* text, unsigned long length = static_cast<unsigned long>(-1));

// ASCII case-insensitive equality, for header names and schemes.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace winhttp
