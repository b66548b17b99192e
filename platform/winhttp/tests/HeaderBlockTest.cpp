// The header store and the response-head queries on their own, without a socket.
#include "HeaderBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "winhttp/winhttp.h"

namespace winhttp {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Replaces a present header and adds an absent one. It differs from REPLACE alone in two rows
// below: an empty value is kept instead of removing the header, and an absent name is added
// instead of refused.
constexpr DWORD kAddOrReplace = WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE;

// One call of AddHeaderLine: the list it starts from, the line and modifiers, and the result
// expected. An error of 0 means the line was taken.
struct AddCase {
  const char* name;
  Lines before;
  const char16_t* line;
  DWORD modifiers;
  DWORD error;
  Lines after;  // unchanged when the line is refused
};

// Compares the whole list after each call, not just the header touched, so order, duplicates and
// the case of names are checked too. The refused rows also prove that a failing call leaves the
// list as it was.
TEST(HeaderBlock, AddHeaderLineFollowsTheModifiers) {
  const Lines one = {{"X-A", "1"}};
  const AddCase cases[] = {
      {"add to none", {}, u"X-A: 1", WINHTTP_ADDREQ_FLAG_ADD, 0, one},
      {"blanks trimmed, case kept",
       {},
       u" \tX-Mixed-Case \t:\t v a l \t",
       WINHTTP_ADDREQ_FLAG_ADD,
       0,
       {{"X-Mixed-Case", "v a l"}}},
      {"add keeps a duplicate",
       one,
       u"x-a: 2",
       WINHTTP_ADDREQ_FLAG_ADD,
       0,
       {{"X-A", "1"}, {"x-a", "2"}}},
      {"add if new refuses a present name", one, u"x-a: 2", WINHTTP_ADDREQ_FLAG_ADD_IF_NEW,
       ERROR_WINHTTP_HEADER_ALREADY_EXISTS, one},
      {"add if new adds an absent one",
       one,
       u"X-B: 2",
       WINHTTP_ADDREQ_FLAG_ADD_IF_NEW,
       0,
       {{"X-A", "1"}, {"X-B", "2"}}},
      {"coalesce with comma",
       one,
       u"X-A: 2",
       WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA,
       0,
       {{"X-A", "1, 2"}}},
      {"coalesce with semicolon",
       one,
       u"X-A: 2",
       WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON,
       0,
       {{"X-A", "1; 2"}}},
      {"coalesce adds an absent one", {}, u"X-A: 1", WINHTTP_ADDREQ_FLAG_COALESCE, 0, one},
      {"replace takes the new name's case",
       one,
       u"x-a: 2",
       WINHTTP_ADDREQ_FLAG_REPLACE,
       0,
       {{"x-a", "2"}}},
      {"replace with no value removes", one, u"X-A:", WINHTTP_ADDREQ_FLAG_REPLACE, 0, {}},
      {"replace and add keeps an empty value", one, u"X-A:", kAddOrReplace, 0, {{"X-A", ""}}},
      {"replace of an absent name", one, u"X-B: 2", WINHTTP_ADDREQ_FLAG_REPLACE,
       ERROR_WINHTTP_HEADER_NOT_FOUND, one},
      {"replace or add of an absent name",
       one,
       u"X-B: 2",
       kAddOrReplace,
       0,
       {{"X-A", "1"}, {"X-B", "2"}}},
      {"CR refused", {}, u"X-A: 1\rX-B: 2", WINHTTP_ADDREQ_FLAG_ADD, ERROR_INVALID_PARAMETER, {}},
      {"LF refused", {}, u"X-A: 1\nX-B: 2", WINHTTP_ADDREQ_FLAG_ADD, ERROR_INVALID_PARAMETER, {}},
      {"CRLF at the end refused",
       {},
       u"X-A: 1\r\n",
       WINHTTP_ADDREQ_FLAG_ADD,
       ERROR_INVALID_PARAMETER,
       {}},
      {"empty refused", {}, u"", WINHTTP_ADDREQ_FLAG_ADD, ERROR_INVALID_PARAMETER, {}},
      {"no colon", {}, u"X-A 1", WINHTTP_ADDREQ_FLAG_ADD, ERROR_WINHTTP_INVALID_HEADER, {}},
      {"empty name", {}, u" : 1", WINHTTP_ADDREQ_FLAG_ADD, ERROR_WINHTTP_INVALID_HEADER, {}},
      {"separator in the name",
       {},
       u"X(A): 1",
       WINHTTP_ADDREQ_FLAG_ADD,
       ERROR_WINHTTP_INVALID_HEADER,
       {}},
      {"blank inside the name",
       {},
       u"X A: 1",
       WINHTTP_ADDREQ_FLAG_ADD,
       ERROR_WINHTTP_INVALID_HEADER,
       {}},
      {"non-ASCII name",
       {},
       u"X-\u00e9: 1",
       WINHTTP_ADDREQ_FLAG_ADD,
       ERROR_WINHTTP_INVALID_HEADER,
       {}},
      {"non-ASCII value as UTF-8",
       {},
       u"X-A: caf\u00e9",
       WINHTTP_ADDREQ_FLAG_ADD,
       0,
       {{"X-A", "caf\xC3\xA9"}}},
  };
  for (const AddCase& c : cases) {
    // A copy for each row, since the call edits the list in place and `one` is the start of many
    // rows.
    HeaderList headers = c.before;
    EXPECT_EQ(AddHeaderLine(headers, c.line, c.modifiers), c.error) << c.name;
    EXPECT_EQ(headers, c.after) << c.name;
  }
  // The NUL is inside the text's length, so it is not where a C string would end.
  HeaderList headers;
  // The length 13 is 6 units, the NUL and 6 more. Without it the view would stop at the NUL and
  // hold "X-A: 1", a line that is accepted.
  EXPECT_EQ(
      AddHeaderLine(headers, std::u16string_view(u"X-A: 1\0X-B: 2", 13), WINHTTP_ADDREQ_FLAG_ADD),
      static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(headers.empty());
}

// Shared by the query tests, and each line has a purpose: a reason phrase with spaces, one name
// twice in different case, blanks around a value, the Latin-1 byte E9, and an empty value. The
// rows below depend on the order of the two cookies.
const ResponseHead kHead{200,
                         "HTTP/1.1 200 Fine And Dandy\r\n"
                         "Content-Type: text/plain\r\n"
                         "Set-Cookie: a=1\r\n"
                         "X-Thing:  \tspaced\t \r\n"
                         "set-cookie: b=2\r\n"
                         "X-Latin: caf\xE9\r\n"
                         "X-Empty:\r\n"
                         "\r\n"};

// Builds the form WINHTTP_QUERY_RAW_HEADERS answers in, with a NUL after each line, the last
// included: {u"a", u"b"} gives 4 units, a, NUL, b, NUL. The expected text must keep its NULs, so
// it is a std::u16string and not a C string.
std::u16string NulEnded(std::initializer_list<std::u16string_view> lines) {
  std::u16string text;
  for (const auto line : lines) text.append(line).push_back(u'\0');
  return text;
}

// One call of QueryHead. `index` goes in as the occurrence wanted and `nextIndex` is what it must
// hold afterwards: one more when a named header was found, unchanged on failure and for
// status-line or raw-block queries.
struct QueryCase {
  const char* name;
  DWORD level;
  const char16_t* header;  // for WINHTTP_QUERY_CUSTOM
  DWORD index;
  DWORD error;
  std::u16string value;
  DWORD nextIndex;
};

// The Set-Cookie rows show how a caller walks through duplicates: index 0 gives "a=1" and becomes
// 1, index 1 gives "b=2" and becomes 2, and index 2 finds nothing and stays 2.
TEST(HeaderBlock, QueryHeadAnswersEachLevel) {
  const QueryCase cases[] = {
      {"status code", WINHTTP_QUERY_STATUS_CODE, nullptr, 0, 0, u"200", 0},
      {"status text keeps its spaces", WINHTTP_QUERY_STATUS_TEXT, nullptr, 0, 0, u"Fine And Dandy",
       0},
      {"version", WINHTTP_QUERY_VERSION, nullptr, 0, 0, u"HTTP/1.1", 0},
      {"content type", WINHTTP_QUERY_CONTENT_TYPE, nullptr, 0, 0, u"text/plain", 1},
      {"absent named header", WINHTTP_QUERY_LOCATION, nullptr, 0, ERROR_WINHTTP_HEADER_NOT_FOUND,
       u"", 0},
      {"custom, any case, trimmed", WINHTTP_QUERY_CUSTOM, u"x-THING", 0, 0, u"spaced", 1},
      {"custom, first of two", WINHTTP_QUERY_CUSTOM, u"Set-Cookie", 0, 0, u"a=1", 1},
      {"custom, second of two", WINHTTP_QUERY_CUSTOM, u"Set-Cookie", 1, 0, u"b=2", 2},
      {"custom, past the last", WINHTTP_QUERY_CUSTOM, u"Set-Cookie", 2,
       ERROR_WINHTTP_HEADER_NOT_FOUND, u"", 2},
      {"custom, empty value", WINHTTP_QUERY_CUSTOM, u"X-Empty", 0, 0, u"", 1},
      {"custom, Latin-1 bytes widened", WINHTTP_QUERY_CUSTOM, u"X-Latin", 0, 0, u"caf\u00e9", 1},
      {"custom without a name", WINHTTP_QUERY_CUSTOM, nullptr, 0, ERROR_INVALID_PARAMETER, u"", 0},
      {"unknown level", WINHTTP_QUERY_MIME_VERSION, nullptr, 0, ERROR_WINHTTP_INVALID_QUERY_REQUEST,
       u"", 0},
      {"raw block as a number", WINHTTP_QUERY_RAW_HEADERS_CRLF | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
       0, ERROR_WINHTTP_INVALID_QUERY_REQUEST, u"", 0},
      {"raw block, NUL separated", WINHTTP_QUERY_RAW_HEADERS, nullptr, 0, 0,
       NulEnded({u"HTTP/1.1 200 Fine And Dandy", u"Content-Type: text/plain", u"Set-Cookie: a=1",
                 u"X-Thing:  \tspaced\t ", u"set-cookie: b=2", u"X-Latin: caf\u00e9", u"X-Empty:"}),
       0},
  };
  for (const QueryCase& c : cases) {
    // Empty for each row, so that no row is answered from a block kept by the one before.
    std::u16string wide;
    DWORD index = c.index;
    std::u16string text;
    // Just a view, so the strings handed to QueryHead have to live until the value has been
    // compared.
    std::u16string_view value;
    EXPECT_EQ(QueryHead(kHead, wide, c.level, c.header, index, text, value), c.error) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(index, c.nextIndex) << c.name;
  }
}

TEST(HeaderBlock, RawBlockIsTheHeadAsReceivedAndKeptForTheNextQuery) {
  std::u16string wide, text;
  DWORD index = 0;
  std::u16string_view value;
  ASSERT_EQ(QueryHead(kHead, wide, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, index, text, value),
            0u);
  // The head unit for unit, with byte E9 widened to U+00E9 and the closing empty line kept.
  const std::u16string expected =
      u"HTTP/1.1 200 Fine And Dandy\r\nContent-Type: text/plain\r\nSet-Cookie: a=1\r\n"
      u"X-Thing:  \tspaced\t \r\nset-cookie: b=2\r\nX-Latin: caf\u00e9\r\nX-Empty:\r\n\r\n";
  EXPECT_EQ(value, expected);
  EXPECT_EQ(wide, expected);
  // The answer is the kept block itself: the only copy made is the one into the caller's buffer.
  EXPECT_EQ(value.data(), wide.data());
  // A kept block answers the next query as it is.
  wide = u"kept\r\n\r\n";
  // `wide` now differs from kHead, so getting its text back proves that the head was not converted
  // again.
  ASSERT_EQ(QueryHead(kHead, wide, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, index, text, value),
            0u);
  EXPECT_EQ(value, u"kept\r\n\r\n");
}

// "X-Thin" is a prefix of "X-Thing" and must not match it. An empty name finds nothing, and an
// empty value still counts as found, so the result and the value are checked separately.
TEST(HeaderBlock, FindHeaderPicksTheIndexthLineOfThatName) {
  const struct {
    const char* name;
    DWORD index;
    bool found;
    const char* value;
  } cases[] = {
      {"set-cookie", 0, true, "a=1"},
      {"SET-COOKIE", 1, true, "b=2"},
      {"Set-Cookie", 2, false, ""},
      {"X-Thing", 0, true, "spaced"},
      {"X-Empty", 0, true, ""},
      {"X-Thin", 0, false, ""},
      {"", 0, false, ""},
  };
  for (const auto& c : cases) {
    std::string value;
    EXPECT_EQ(FindHeader(kHead.raw, c.name, c.index, value), c.found) << c.name << " " << c.index;
    EXPECT_EQ(value, c.value) << c.name << " " << c.index;
  }
  // The status line is never taken for a header line, even with a colon in its text.
  std::string value;
  // Split at its first colon, this status line would yield exactly the name asked for, so the
  // search has to start after it.
  EXPECT_FALSE(FindHeader("HTTP/1.1 200 Note: fine\r\n\r\n", "HTTP/1.1 200 Note", 0, value));
}

// One call of WriteQueryAnswer, whose length is read as the room and then overwritten, in bytes
// both times.
struct WriteCase {
  const char* name;
  std::u16string value;
  bool number;
  DWORD room;  // bytes; 0 also means no buffer at all
  DWORD error;
  DWORD length;  // after the call
};

// For text the length means two things: "abc" needs 8 bytes with its NUL, which is what a refusal
// reports, but success reports 6 without it. A number takes 4 bytes in either case, and 4294967295
// is the largest that fits.
TEST(HeaderBlock, WriteQueryAnswerAsksForRoomFirst) {
  const WriteCase cases[] = {
      {"text fits", u"abc", false, 8, 0, 6},
      {"text, room for all but the NUL", u"abc", false, 6, ERROR_INSUFFICIENT_BUFFER, 8},
      {"text, no buffer", u"abc", false, 0, ERROR_INSUFFICIENT_BUFFER, 8},
      {"empty text", u"", false, 2, 0, 0},
      {"number", u"404", true, 4, 0, 4},
      {"number, no room", u"404", true, 3, ERROR_INSUFFICIENT_BUFFER, 4},
      {"number, largest", u"4294967295", true, 4, 0, 4},
      {"number beyond 32 bits", u"4294967296", true, 4, ERROR_WINHTTP_INVALID_QUERY_REQUEST, 4},
      {"number with letters", u"12a", true, 4, ERROR_WINHTTP_INVALID_QUERY_REQUEST, 4},
      {"empty number", u"", true, 4, ERROR_WINHTTP_INVALID_QUERY_REQUEST, 4},
  };
  for (const WriteCase& c : cases) {
    char16_t buffer[8];
    // Filled with a non-zero unit, so that the NUL which ends the text compared below must have
    // been written by the call.
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    DWORD length = c.room;
    EXPECT_EQ(WriteQueryAnswer(c.value, c.number, c.room == 0 ? nullptr : buffer, length), c.error)
        << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    // A refused row has no answer in the buffer to compare.
    if (c.error != 0) continue;
    if (c.number) {
      DWORD n = 0;
      // The buffer is an array of char16_t, so the DWORD is copied out instead of being read
      // through a cast pointer.
      std::memcpy(&n, buffer, sizeof n);
      EXPECT_EQ(std::to_string(n), std::string(c.value.begin(), c.value.end())) << c.name;
    } else {
      EXPECT_EQ(std::u16string(buffer), c.value) << c.name;
    }
  }
}

}  // namespace
}  // namespace winhttp
