#pragma once
// Text types of the core library and the conversions between them.
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

#include <plinth/Export.h>

namespace plinth {

// UTF-8 bytes. Every text of the library is UTF-8.
using UTF8String = std::string;
// UTF-16 code units; used only at the platform's wide-character calls and for the client's name.
using UTF16String = std::u16string;

using UTF8StringStream = std::stringstream;
using oUTF8StringStream = std::ostringstream;

// The locale used to trim and compare texts: the classic "C" locale, so results never depend on
// the process's environment.
struct PLINTH_EXPORT Locale {
  static const std::locale& Default();
};

}  // namespace plinth

namespace plinth::utility {

// Real UTF-8 -> UTF-16 conversion. Invalid or truncated sequences become U+FFFD; never undefined
// behaviour. The two pointer arguments are reserved and must be null: they exist so that callers
// can state "no error report wanted" the way the platform's API asks for it.
PLINTH_EXPORT UTF16String UTF8to16(const UTF8String& text, const void* reserved1 = nullptr,
                                   const void* reserved2 = nullptr);
// Real UTF-16 -> UTF-8 conversion; unpaired surrogates become U+FFFD.
PLINTH_EXPORT UTF8String UTF16to8(const UTF16String& text);
PLINTH_EXPORT UTF8String UTF16to8(const char16_t* text, std::size_t length);
// Widens 7-bit text; bytes above 0x7F become U+FFFD.
PLINTH_EXPORT UTF16String AsciiToUTF16(const char* text);

}  // namespace plinth::utility
