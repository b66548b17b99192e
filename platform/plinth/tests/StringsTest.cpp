// Text conversion, interned strings and GUIDs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <plinth/Strings.h>
#include <plinth/utility/Guid.h>
#include <plinth/utility/ImmutableString.h>

using plinth::UTF16String;
using plinth::UTF8String;
using plinth::utility::Guid;
using plinth::utility::ImmutableString;

namespace {

// An incomplete but so far valid sequence becomes one U+FFFD, while bytes that can't belong to any
// valid sequence each get their own. E2 82 is a good start of a three-byte character, so it gives
// one replacement; C0 never starts a valid sequence, so C0 AF gives two.
TEST(Utf8To16, ConvertsValidAndReplacesInvalidInput) {
  struct Case {
    const char* name;
    std::string input;
    UTF16String expected;
  };
  // Literals such as "\xFF" "a" are split because a hex escape takes every hex digit that follows,
  // and 'a' is one. Input with a NUL inside needs an explicit length, or the string would end at
  // the NUL.
  const Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two byte", "\xC3\xA9", u"\u00E9"},
      {"three byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four byte", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded NUL", std::string("a\0b", 3), UTF16String(u"a\0b", 3)},
      {"lone continuation", "\x80", u"\uFFFD"},
      {"bad lead",
       "\xFF"
       "a",
       u"\uFFFDa"},
      {"truncated", "\xE2\x82", u"\uFFFD"},
      {"truncated then ascii",
       "\xE2\x82"
       "a",
       u"\uFFFDa"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"empty", "", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plinth::utility::UTF8to16(c.input, nullptr, nullptr), c.expected) << c.name;
  }
}

// EF BF BD is U+FFFD in UTF-8. A high surrogate without its low one is replaced alone: the unit
// after it is still converted, so D83D followed by 'a' keeps the 'a'.
TEST(Utf16To8, ConvertsValidAndReplacesUnpairedSurrogates) {
  struct Case {
    const char* name;
    UTF16String input;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", u"abc", "abc"},
      {"bmp", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high", UTF16String(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
      {"lone low", UTF16String(1, char16_t(0xDC00)) + u"x", "\xEF\xBF\xBDx"},
      {"high then ascii", UTF16String(1, char16_t(0xD83D)) + u"a",
       "\xEF\xBF\xBD"
       "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plinth::utility::UTF16to8(c.input), c.expected) << c.name;
    // The pointer and length form must agree with the string form.
    EXPECT_EQ(plinth::utility::UTF16to8(c.input.data(), c.input.size()), c.expected) << c.name;
  }
}

// Bytes above 0x7F are not decoded as UTF-8: C3 alone becomes U+FFFD. A null pointer gives an
// empty string.
TEST(AsciiToUtf16, WidensSevenBitAndReplacesTheRest) {
  EXPECT_EQ(plinth::utility::AsciiToUTF16("Hi!"), u"Hi!");
  EXPECT_EQ(plinth::utility::AsciiToUTF16("a\xC3"), u"a\uFFFD");
  EXPECT_EQ(plinth::utility::AsciiToUTF16(nullptr), u"");
}

TEST(ImmutableString, SameTextSharesOneIdentityDifferentTextsDoNot) {
  const ImmutableString a = ImmutableString::CreateDynamic("alpha-text");
  const ImmutableString b = ImmutableString::CreateDynamic(std::string("alpha-text"));
  const ImmutableString c = ImmutableString::CreateStatic("alpha-text");
  const ImmutableString d = ImmutableString::CreateDynamic("beta-text");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_NE(a, d);
  EXPECT_EQ(a.Compare("alpha-text", 10), 0);
  // The texts differ only in the tenth character, 't' before 'u'. In the next two checks one text
  // is a prefix of the other, and the shorter sorts first.
  EXPECT_LT(a.Compare("alpha-texu", 10), 0);
  EXPECT_GT(a.Compare("alpha", 5), 0);
  EXPECT_LT(a.Compare(std::string("alpha-text!")), 0);
  EXPECT_STREQ(a.c_str(), "alpha-text");
  EXPECT_EQ(a.Length(), 10u);
  EXPECT_EQ(a.ToString(), "alpha-text");
}

TEST(ImmutableString, StaticKeepsTheLiteral) {
  // The text must be interned nowhere else: an entry that already existed would keep its own
  // pointer, and the address checks below would fail.
  static const char kLiteral[] = "a literal nobody else interns 6b1f";
  const ImmutableString s = ImmutableString::CreateStatic(kLiteral);
  // Both sides are char pointers, so this compares addresses, not characters.
  EXPECT_EQ(s.GetText(), kLiteral);
  const ImmutableString copy = ImmutableString::CreateDynamic(std::string(kLiteral));
  // The copy was made from a temporary std::string, yet it shows the literal's address because s
  // still holds the entry.
  EXPECT_EQ(copy.GetText(), kLiteral);
}

// Null and empty are different values: both report IsEmpty, but only the null string has IsNull
// and identity 0.
TEST(ImmutableString, NullStringAndEmptyText) {
  const ImmutableString null;
  EXPECT_TRUE(null.IsNull());
  EXPECT_TRUE(null.IsEmpty());
  EXPECT_EQ(null.Identity(), 0u);
  EXPECT_STREQ(null.GetText(), "");
  // An address comparison: every null string shows the one shared empty text.
  EXPECT_EQ(null.GetText(), ImmutableString::sNullString);
  const ImmutableString empty = ImmutableString::CreateDynamic("");
  EXPECT_FALSE(empty.IsNull());
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_NE(empty, null);
}

TEST(ImmutableString, TextsWithNulBytesAreDistinct) {
  const ImmutableString ab = ImmutableString::CreateDynamic("a\0b", 3);
  const ImmutableString ac = ImmutableString::CreateDynamic("a\0c", 3);
  // Without a length the text ends at its NUL, so this is the one-character "a", distinct from the
  // three-character texts.
  const ImmutableString a = ImmutableString::CreateDynamic("a");
  EXPECT_NE(ab, ac);
  EXPECT_NE(ab, a);
  EXPECT_EQ(ab.Length(), 3u);
  EXPECT_EQ(ab.ToString(), std::string("a\0b", 3));
  EXPECT_EQ(ab, ImmutableString::CreateDynamic(std::string("a\0b", 3)));
  // Index 3 is just past the counted bytes, where the terminator has to be even when the text has
  // a NUL inside.
  EXPECT_EQ(ab.GetText()[3], '\0');
}

TEST(ImmutableString, CopyMoveAndAssignKeepIdentity) {
  ImmutableString a = ImmutableString::CreateDynamic("copy-move-text");
  const std::uintptr_t id = a.Identity();
  ImmutableString copy(a);
  ImmutableString moved(std::move(copy));
  EXPECT_TRUE(copy.IsNull());  // NOLINT: moved-from state is specified
  EXPECT_EQ(moved.Identity(), id);
  ImmutableString assigned;
  assigned = moved;
  // Assigning a string to itself must not drop the entry it holds.
  assigned = assigned;
  EXPECT_EQ(assigned.Identity(), id);
  ImmutableString other = ImmutableString::CreateDynamic("other");
  swap(other, assigned);
  EXPECT_EQ(other.Identity(), id);
}

TEST(ImmutableString, EntryIsFreedWithItsLastString) {
  // Counts are compared with a starting value because other strings may be alive in the process.
  const std::size_t before = ImmutableString::InternedCount();
  {
    ImmutableString s = ImmutableString::CreateDynamic("short-lived-entry");
    ImmutableString t = s;
    // Two strings share one entry, so the count rises by one, not two.
    EXPECT_EQ(ImmutableString::InternedCount(), before + 1);
  }
  EXPECT_EQ(ImmutableString::InternedCount(), before);
}

TEST(ImmutableString, ConcurrentInterningGivesOneIdentityPerText) {
  constexpr int kThreads = 8;
  constexpr int kTexts = 500;
  constexpr int kRounds = 20;
  const std::size_t before = ImmutableString::InternedCount();
  std::vector<std::vector<ImmutableString>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread appends only to its own kept[t], and the outer vector is never resized, so no
    // lock is needed.
    threads.emplace_back([t, &kept] {
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kTexts; ++i) {
          // Strings made and dropped at once race with other threads' interning.
          ImmutableString transient = ImmutableString::CreateDynamic("text-" + std::to_string(i));
          // Only the last round is kept. In the 19 rounds before it entries may lose their last
          // string while another thread is asking for the same text.
          if (round == kRounds - 1) kept[t].push_back(transient);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::uintptr_t> identities;
  for (int i = 0; i < kTexts; ++i) {
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(kept[t][i], kept[0][i]) << i;
    EXPECT_EQ(kept[0][i].ToString(), "text-" + std::to_string(i));
    // The set holds plain numbers, which keep no entry alive, so clearing kept below can bring the
    // count back to its start.
    identities.insert(kept[0][i].Identity());
  }
  EXPECT_EQ(identities.size(), std::size_t(kTexts));
  EXPECT_EQ(ImmutableString::InternedCount(), before + kTexts);
  kept.clear();
  EXPECT_EQ(ImmutableString::InternedCount(), before);
}

TEST(ImmutableString, HotTextMadeOnManyThreadsAndReleasedOnAnother) {
  const std::size_t before = ImmutableString::InternedCount();
  // Held throughout, so the entry outlives every string the threads drop.
  ImmutableString hot = ImmutableString::CreateDynamic("hot-text-held-by-main");
  constexpr int kThreads = 8;
  std::vector<std::vector<ImmutableString>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &made] {
      for (int i = 0; i < 1000; ++i) {
        ImmutableString s = ImmutableString::CreateDynamic("hot-text-held-by-main");
        // Indices 0, 3, ... 999 give 334 strings per thread, 2672 in all.
        if (i % 3 == 0) made[t].push_back(s);  // kept for the main thread to release
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& strings : made)
    for (const ImmutableString& s : strings) ASSERT_EQ(s, hot);
  made.clear();
  EXPECT_EQ(ImmutableString::InternedCount(), before + 1);
  // Replacing the last holder with a null string frees the entry.
  hot = ImmutableString();
  EXPECT_EQ(ImmutableString::InternedCount(), before);
}

TEST(Guid, TextRoundTripInEitherCase) {
  const Guid g = Guid::CreateUnique();
  EXPECT_FALSE(g.IsNull());
  const UTF8String text = g.AsUTF8String();
  ASSERT_EQ(text.size(), 36u);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[i], '-');
  // The text is in upper case; parsing accepts lower case too, as checked below.
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  EXPECT_EQ(text[14], '4');  // version 4
  EXPECT_EQ(Guid::StringToGUID(text.data(), text.size()), g);
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  EXPECT_EQ(Guid(lower), g);
  EXPECT_NE(Guid::CreateUnique(), g);
}

// GUIDs come from a per-thread reserve of random bytes: a forked child must not hand out the
// ones its parent goes on handing out.
TEST(Guid, ForkedChildMakesOtherGuidsThanItsParent) {
  Guid::CreateUnique();  // the reserve is filled now, before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const UTF8String text = Guid::CreateUnique().AsUTF8String();
    // The child reports through the pipe and its exit code, since a failed check there would not
    // reach the parent's test result.
    const bool written =
        write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // _exit leaves without running exit handlers or flushing stdio buffers copied from the parent.
    _exit(written ? 0 : 1);
  }
  // With its own write end open the parent would never see end of file, and would block in read if
  // the child died before writing.
  close(fds[1]);
  const UTF8String parent = Guid::CreateUnique().AsUTF8String();
  char buffer[36];
  std::size_t got = 0;
  // A pipe may deliver the 36 characters in pieces, so reading goes on until the buffer is full,
  // the child closes its end or read fails.
  for (ssize_t n; got < sizeof buffer && (n = read(fds[0], buffer + got, sizeof buffer - got)) > 0;)
    got += n;
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, sizeof buffer);
  EXPECT_NE(UTF8String(buffer, got), parent);
}

TEST(Guid, KnownBytesAndBadText) {
  const std::uint8_t bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                  0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  // The bytes are printed in array order, with no swapping in the first three groups.
  EXPECT_EQ(Guid(bytes).AsUTF8String(), "01234567-89AB-CDEF-1032-547698BADCFE");
  // In order: empty, one character short, one too long, a wrong separator, a digit that is not
  // hexadecimal, and braces in place of the first and last digits. The last has the right length
  // and dashes, so only the digit check can refuse it.
  const char* bad[] = {"",
                       "01234567-89AB-CDEF-1032-547698BADCF",
                       "01234567-89AB-CDEF-1032-547698BADCFEE",
                       "01234567+89AB-CDEF-1032-547698BADCFE",
                       "0123456G-89AB-CDEF-1032-547698BADCFE",
                       "{1234567-89AB-CDEF-1032-547698BADCF}"};
  for (const char* text : bad) EXPECT_TRUE(Guid(std::string(text)).IsNull()) << text;
  // The length is valid here, so the null pointer itself has to be noticed.
  EXPECT_TRUE(Guid::StringToGUID(nullptr, 36).IsNull());
  EXPECT_TRUE(Guid().IsNull());
}

TEST(Locale, DefaultIsClassic) { EXPECT_EQ(plinth::Locale::Default(), std::locale::classic()); }

}  // namespace
