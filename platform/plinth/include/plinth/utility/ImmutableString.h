#pragma once
// Interned, reference-counted, immutable text.
#include <cstddef>
#include <functional>
#include <string>

#include <plinth/Export.h>
#include <plinth/Strings.h>

namespace plinth::utility {

// One identity per text among live strings: two strings with the same bytes share one interned
// entry, whose address is the identity. Equality and ordering compare identities, never text, so
// they cost one pointer comparison. The interning table is sharded so that threads interning
// different texts do not contend, and an entry is freed when its last string goes. (A thread
// that interns a text again and again, while another string of it lives, keeps a few references
// to it in a per-thread cache so that it need not write the shared count; such an entry goes
// when that thread next finds it unused, or ends. At most 64 entries per thread are kept.)
//
// The null string (default constructed) has identity 0, the text sNullString ("") and length 0.
// Every string, the null one included, has a NUL-terminated text.
class PLINTH_EXPORT ImmutableString {
 public:
  struct Entry;  // interned entry; opaque to users

  static const char* const sNullString;

  // Keeps a pointer to the literal (it lives for the process) when the text is new.
  static ImmutableString CreateStatic(const char* literal);
  static ImmutableString CreateStatic(const char* literal, std::size_t length);
  // Copies the bytes; they may contain NULs.
  static ImmutableString CreateDynamic(const char* text);
  static ImmutableString CreateDynamic(const char* text, std::size_t length);
  static ImmutableString CreateDynamic(const UTF8String& text);

  ImmutableString() noexcept = default;
  ImmutableString(const ImmutableString& other) noexcept;
  ImmutableString(ImmutableString&& other) noexcept;
  ImmutableString& operator=(const ImmutableString& other) noexcept;
  ImmutableString& operator=(ImmutableString&& other) noexcept;
  ~ImmutableString();

  void swap(ImmutableString& other) noexcept;

  // NUL-terminated text.
  const char* GetText() const noexcept { return mText; }
  const char* c_str() const noexcept { return mText; }
  std::size_t Length() const noexcept { return mLength; }
  // A copy of the bytes.
  UTF8String ToString() const { return UTF8String(mText, mLength); }
  bool IsEmpty() const noexcept { return mLength == 0; }
  bool IsNull() const noexcept { return mEntry == nullptr; }
  // The address of the interned entry; 0 for the null string.
  std::uintptr_t Identity() const noexcept { return reinterpret_cast<std::uintptr_t>(mEntry); }

  // Compares the text with other bytes like memcmp then length: 0 when equal.
  int Compare(const char* text, std::size_t length) const noexcept;
  int Compare(const UTF8String& text) const noexcept { return Compare(text.data(), text.size()); }
  int Compare(const ImmutableString& other) const noexcept {
    return Compare(other.mText, other.mLength);
  }

  friend bool operator==(const ImmutableString& a, const ImmutableString& b) noexcept {
    return a.mEntry == b.mEntry;
  }
  friend bool operator!=(const ImmutableString& a, const ImmutableString& b) noexcept {
    return a.mEntry != b.mEntry;
  }
  friend bool operator<(const ImmutableString& a, const ImmutableString& b) noexcept {
    return a.Identity() < b.Identity();
  }

  // Number of live interned entries in the process (for tests and diagnostics). Entries that
  // only the calling thread's cache still held are released first; those held only by other
  // threads' caches are counted until those threads let them go.
  static std::size_t InternedCount();

 private:
  explicit ImmutableString(Entry* entry) noexcept;

  Entry* mEntry = nullptr;
  const char* mText = sNullString;
  std::size_t mLength = 0;
};

inline void swap(ImmutableString& a, ImmutableString& b) noexcept { a.swap(b); }

}  // namespace plinth::utility

template <>
struct std::hash<plinth::utility::ImmutableString> {
  std::size_t operator()(const plinth::utility::ImmutableString& s) const noexcept {
    return std::hash<std::uintptr_t>()(s.Identity());
  }
};
