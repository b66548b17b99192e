#pragma once
// 16-byte identifiers.
#include <cstdint>
#include <cstring>

#include <plinth/Export.h>
#include <plinth/Strings.h>

namespace plinth::utility {

// A GUID: 16 bytes, all zero is the null GUID. Its text form is 36 upper-case hexadecimal
// characters with hyphens (8-4-4-4-12), in the byte order of the 16 bytes.
class PLINTH_EXPORT Guid {
 public:
  Guid() noexcept { std::memset(mBytes, 0, sizeof mBytes); }
  explicit Guid(const std::uint8_t (&bytes)[16]) noexcept { std::memcpy(mBytes, bytes, 16); }
  // Parses text with StringToGUID; bad text gives the null GUID.
  Guid(const char* text, std::size_t length) noexcept : Guid(StringToGUID(text, length)) {}
  explicit Guid(const UTF8String& text) noexcept : Guid(text.data(), text.size()) {}

  // A new random GUID from the kernel's CSPRNG (version 4 layout).
  static Guid CreateUnique();
  // Reads 36 characters of text form, either case; anything else gives the null GUID.
  static Guid StringToGUID(const char* text, std::size_t length) noexcept;

  UTF8String AsUTF8String() const;
  bool IsNull() const noexcept;
  const std::uint8_t* Bytes() const noexcept { return mBytes; }

  // The two halves as little-endian signed 64-bit numbers; ordering compares the first, then the
  // second.
  std::int64_t LowHalf() const noexcept { return Half(0); }
  std::int64_t HighHalf() const noexcept { return Half(8); }

  friend bool operator==(const Guid& a, const Guid& b) noexcept {
    return std::memcmp(a.mBytes, b.mBytes, 16) == 0;
  }
  friend bool operator!=(const Guid& a, const Guid& b) noexcept { return !(a == b); }
  friend bool operator<(const Guid& a, const Guid& b) noexcept {
    if (a.LowHalf() != b.LowHalf()) return a.LowHalf() < b.LowHalf();
    return a.HighHalf() < b.HighHalf();
  }

 private:
  std::int64_t Half(int offset) const noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | mBytes[offset + i];
    return static_cast<std::int64_t>(v);
  }

  std::uint8_t mBytes[16];
};

}  // namespace plinth::utility
