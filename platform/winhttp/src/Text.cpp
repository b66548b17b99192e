#include "Text.h"

#include <cstdint>

namespace winhttp {

namespace {

void AppendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes strict UTF-8 (no overlongs, no surrogates); false at the first invalid sequence.
bool DecodeUTF8(std::string_view in, std::u16string& out) {
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    char32_t c;
    size_t n;
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      n = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      n = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      n = 3;
    } else {
      return false;
    }
    if (in.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto cb = static_cast<unsigned char>(in[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string ToUTF8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      AppendUTF8(out,
                 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUTF8(out, 0xFFFD);
    } else {
      AppendUTF8(out, u);
    }
  }
  return out;
}

std::u16string FromWire(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  if (DecodeUTF8(bytes, out)) return out;
  out.clear();
  for (const char b : bytes) out += static_cast<char16_t>(static_cast<unsigned char>(b));
  return out;
}

std::u16string_view WideView(const char16_t* text, unsigned long length) {
  if (text == nullptr) return {};
  if (length != static_cast<unsigned long>(-1) && length != 0xFFFFFFFFul) return {text, length};
  return std::u16string_view(text);
}

bool IsToken(std::u16string_view text) {
  if (text.empty()) return false;
  for (const char16_t c : text)
    if (c <= 0x20 || c >= 0x7F ||
        std::u16string_view(u"()<>@,;:\\\"/[]?={}").find(c) != std::u16string_view::npos)
      return false;
  return true;
}

}  // namespace winhttp
