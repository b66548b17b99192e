// UTF-8 <-> UTF-16 conversion and the library's locale.
#include <plinth/Strings.h>

namespace plinth {

// Converts text between UTF-8 and UTF-16 one code point at a time: the source encoding is decoded
// to a code point, which an append helper then writes in the other encoding. Malformed input does
// not fail a conversion but turns into U+FFFD, so the output is well formed. The ASCII conversion
// needs no decoding and maps byte by byte. The default locale is the classic one, independent of
// the global locale.
const std::locale& Locale::Default() {
  static const std::locale classic = std::locale::classic();
  return classic;
}

}  // namespace plinth

namespace plinth::utility {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i past what was consumed. A malformed sequence
// (bad lead byte, missing or bad continuation, overlong form, surrogate, beyond U+10FFFF)
// consumes its maximal valid prefix and yields U+FFFD.
char32_t DecodeUTF8(const unsigned char* text, std::size_t size, std::size_t& i) {
  const unsigned char lead = text[i++];
  if (lead < 0x80) return lead;
  int extra;
  char32_t cp;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  // C0 and C1 could only start overlong forms and 80 to BF are continuation bytes, so they all end
  // in the last branch as bad leads.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
    // U+0800, the smallest code point that needs three bytes, is E0 A0 80; a lower second byte
    // would be overlong.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // excludes surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
    // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the four-byte range.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= size) return kReplacement;
    const unsigned char c = text[i];
    // The offending byte is not consumed, as it may start the next character: E2 82 41 gives
    // U+FFFD and then "A".
    if (c < low || c > high) return kReplacement;
    // Only the first continuation byte has a narrowed range.
    low = 0x80;
    high = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
    ++i;
  }
  return cp;
}

void AppendUTF16(UTF16String& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // For example, U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the
    // pair D83D DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUTF8(UTF8String& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

UTF16String UTF8to16(const UTF8String& text, const void*, const void*) {
  UTF16String out;
  // Enough for any input: a decoded sequence gives no more UTF-16 units than it had bytes (four
  // bytes make a pair).
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) AppendUTF16(out, DecodeUTF8(bytes, text.size(), i));
  return out;
}

UTF8String UTF16to8(const char16_t* text, std::size_t length) {
  UTF8String out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate without its low half is replaced alone; the unit after it is then read on
      // its own.
      if (i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUTF8(out, cp);
  }
  return out;
}

UTF8String UTF16to8(const UTF16String& text) { return UTF16to8(text.data(), text.size()); }

// A null pointer gives an empty string, and each byte from 0x80 up becomes one U+FFFD.
UTF16String AsciiToUTF16(const char* text) {
  UTF16String out;
  if (text == nullptr) return out;
  for (; *text != '\0'; ++text) {
    const auto c = static_cast<unsigned char>(*text);
    out.push_back(c < 0x80 ? static_cast<char16_t>(c) : static_cast<char16_t>(kReplacement));
  }
  return out;
}

}  // namespace plinth::utility
