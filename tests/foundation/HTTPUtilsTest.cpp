// Form bodies, payload compression and the headers that go with them, header lookup and wrapped
// memory.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "HTTPUtilsInternal.h"
#include <plinth/debug/Assert.h>
#include "tessel/Constants.h"
#include "tessel/http/HTTPUtils.h"
#include "tessel_test/Text.h"

namespace {

using plinth::utility::CompressedStream;
using plinth::utility::ImmutableString;
using plinth::utility::RecycledMemory;
using Payload = boost::shared_ptr<const RecycledMemory>;
using tessel::HTTPForm;
using tessel::HTTPHeaderMap;
namespace http = tessel::http;
using tessel_test::Bytes;
using tessel_test::BytesOf;

// Checks form bodies, compression, header lookup and wrapped memory byte by byte against text
// assembled by the helpers here. Form makes the input fields, Part gives the plain bytes expected
// for one field, and kClosingLine ends the body, so an expected body is its parts followed by that
// line. Results of the stream form are gzip data and go through DecompressPayload before they are
// compared. Values lists the entries of one header including duplicates, while DialogCounter
// replaces the assertion dialog handler for as long as it lives.
const std::string kBoundaryLine = "------------------tessel-boundary";  // "--" and the boundary
// Has to follow kBoundaryLine, because strings at namespace scope are initialised in the order of
// their definitions. The 33 bytes of the boundary line, two dashes and the line break make 37.
const std::string kClosingLine = kBoundaryLine + "--\r\n";

// Inserts name and value as given, so a caller passes the name in its percent-encoded form. The
// fixed text takes 123 bytes; a one-byte name and a one-byte value therefore give 125.
std::string Part(const std::string& name, const std::string& value) {
  return kBoundaryLine + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n" + value + "\r\n";
}

// 4100 bytes: the long run makes the data shrink well, and the different ending would expose
// output that was cut short.
std::string Compressible() { return std::string(4096, 'x') + "tail"; }

// Takes C strings, so a name or value stops at its first NUL; a test that needs an embedded NUL
// fills the form itself.
HTTPForm Form(std::initializer_list<std::pair<const char*, const char*>> fields) {
  HTTPForm form;
  for (const auto& field : fields)
    form.push_back({ImmutableString::CreateDynamic(field.first), field.second});
  return form;
}

// Returns the matching entries in the map's order, which shows duplicates that GetLastHeaderValue
// would hide.
std::vector<std::string> Values(const HTTPHeaderMap& headers, const ImmutableString& name) {
  std::vector<std::string> values;
  const auto range = headers.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) values.push_back(it->second.ToString());
  return values;
}

// Counts assertion dialogs; sets the site's flag on the dialog numbered `disableAt`.
class DialogCounter {
 public:
  // The installed handler captures `this`, so the object must stay where it is until its
  // destructor has put the previous handler back.
  explicit DialogCounter(int disableAt) : mDisableAt(disableAt) {
    mPrevious = plinth::debug::SetAssertDialogHandler(
        [this](bool& disabled, const char* condition, const char* message, const char*, int,
               const char* function, bool isAssertion) {
          ++mCount;
          // Joins the arguments into one string so that a test can compare them all at once:
          // condition, message, function and kind, separated by bars.
          mLast = std::string(condition) + "|" + message + "|" + function +
                  (isAssertion ? "|assertion" : "|log");
          // mCount already includes the current dialog, so numbering starts at 1 and a `disableAt`
          // of 0 never sets the flag.
          if (mCount == mDisableAt) disabled = true;
          return false;
        });
  }
  // Counters that overlap must be destroyed in reverse order, or a handler of a destroyed counter
  // would be put back.
  ~DialogCounter() { plinth::debug::SetAssertDialogHandler(mPrevious); }
  int Count() const { return mCount; }
  const std::string& Last() const { return mLast; }

 private:
  int mDisableAt;
  int mCount = 0;
  std::string mLast;
  plinth::debug::AssertDialogHandler mPrevious;
};

TEST(FormBody, OneFieldIsTheExact162Bytes) {
  HTTPHeaderMap headers;
  const Payload body = http::ConvertFormToPayload(Form({{"a", "1"}}), headers);
  const std::string expected = Part("a", "1") + kClosingLine;
  // 125 bytes for the part and 37 for the closing line. The literal number checks the helpers
  // themselves, which the comparison below relies on.
  ASSERT_EQ(expected.size(), 162u);
  EXPECT_EQ(BytesOf(body), expected);
  EXPECT_EQ(
      Values(headers, tessel::kHEADER_CONTENT_TYPE),
      std::vector<std::string>{"multipart/form-data; boundary=----------------tessel-boundary"});
  EXPECT_EQ(http::GetContentTypeForForm(), headers.begin()->second);
}

// "zeta" before "alpha" would be swapped by any sorting. The line break inside the second value is
// sent as it is, unlike one in a name.
TEST(FormBody, FieldsBecomePartsInFormOrder) {
  HTTPHeaderMap headers;
  const Payload body =
      http::ConvertFormToPayload(Form({{"zeta", "last?"}, {"alpha", "line\r\nbreak"}}), headers);
  EXPECT_EQ(BytesOf(body), Part("zeta", "last?") + Part("alpha", "line\r\nbreak") + kClosingLine);
}

TEST(FormBody, EmptyFormIsTheClosingLineAndStillSetsTheHeader) {
  HTTPHeaderMap headers;
  const Payload body = http::ConvertFormToPayload(HTTPForm(), headers);
  EXPECT_EQ(BytesOf(body), kClosingLine);
  EXPECT_EQ(body->Size(), 37u);
  EXPECT_EQ(headers.count(tessel::kHEADER_CONTENT_TYPE), 1u);
}

// The form adds its entry without replacing the host's, and a reader that takes the last value
// gets the one that names the boundary.
TEST(FormBody, ExistingContentTypeStaysAndTheFormsEntryComesLast) {
  HTTPHeaderMap headers;
  headers.emplace(tessel::kHEADER_CONTENT_TYPE, tessel::kHEADER_CONTENT_TYPE_TEXT_PLAIN);
  http::ConvertFormToPayload(Form({{"a", "1"}}), headers);
  EXPECT_EQ(Values(headers, tessel::kHEADER_CONTENT_TYPE),
            (std::vector<std::string>{"text/plain", http::kFormContentType.ToString()}));
  EXPECT_EQ(http::GetLastHeaderValue(headers, tessel::kHEADER_CONTENT_TYPE),
            http::kFormContentType);
}

// A name or content type cannot end its part's header lines early: the quote that ends the name
// and the line breaks (and NUL, where parsers cut lines) are percent-encoded, as HTML forms and
// curl do. The reservation covers the encoded name.
TEST(FormBody, QuotesAndLineBreaksInNamesArePercentEncoded) {
  // Both members are std::string, since the case with an embedded NUL needs its length of 3
  // stated. The percent sign in the last case is passed through unchanged.
  struct Case {
    std::string name;
    std::string sent;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b", "a%22b"},
      {"a\r\nContent-Type: evil", "a%0D%0AContent-Type: evil"},
      {"\"; filename=\"x", "%22; filename=%22x"},
      {std::string("a\0b", 3), "a%00b"},
      {"\n\r\"", "%0A%0D%22"},
      {"100% sure", "100% sure"},
  };
  for (const Case& c : cases) {
    // Filled by hand because Form() would cut the name at the NUL.
    HTTPForm form;
    form.push_back({ImmutableString::CreateDynamic(c.name), "v"});
    HTTPHeaderMap headers;
    const Payload body = http::ConvertFormToPayload(form, headers);
    EXPECT_EQ(BytesOf(body), Part(c.sent, "v") + kClosingLine) << c.sent;
    // Fixed part text, encoded name, the one-byte value and the closing line. For a"b the name is
    // sent as five bytes, which gives 123 + 5 + 1 + 37 = 166.
    EXPECT_EQ(body->Size(), 123u + c.sent.size() + 1u + 37u) << c.sent;
  }
}

TEST(FormBody, LineBreaksInAPartsContentTypeArePercentEncoded) {
  http::FormBuffer buffer;
  const std::string name = "n\"", type = "text/plain\r\nX-Evil: 1; q=\"x\"", data = "d";
  // Only reinterprets the string's own bytes, so the string has to outlive the call that uses the
  // pointer.
  const auto u = [](const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
  };
  // The quote is encoded in the name, which it would end, but kept in the content type, where only
  // the line breaks are replaced.
  http::AppendFormPart(buffer, u(name), name.size(), u(type), type.size(), data.data(), 1);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()),
            kBoundaryLine +
                "\r\nContent-Disposition: form-data; name=\"n%22\"\r\nContent-Type: "
                "text/plain%0D%0AX-Evil: 1; q=\"x\"\r\n\r\nd\r\n");
  // Equality shows that the space was computed from the encoded lengths: the quote grows from one
  // byte to three and the line break from two to six.
  EXPECT_EQ(buffer.capacity(), buffer.size());

  // The stream form writes the same part.
  auto stream = boost::make_shared<CompressedStream>();
  http::AppendFormPart(*stream, u(name), name.size(), u(type), type.size(), data.data(), 1);
  Payload inflated;
  ASSERT_TRUE(
      http::DecompressPayload(http::CompleteForm(stream), tessel::kContentEncodingGZip, inflated));
  // CompleteForm ended the stream, while the buffer was never completed, so the closing line is
  // added on this side only.
  EXPECT_EQ(BytesOf(inflated), std::string(buffer.begin(), buffer.end()) + kClosingLine);
}

// Data that holds the usual boundary would end its part there and start one of the data's
// making: such a form gets a random boundary that no data holds, named in its content type.
TEST(FormBody, DataHoldingTheBoundaryGetsAnotherOne) {
  // The value contains a full boundary line and a part header, so under the usual boundary a
  // parser would see an additional field called "admin".
  const std::string forged =
      "x\r\n" + kBoundaryLine + "\r\nContent-Disposition: form-data; name=\"admin\"\r\n\r\n1";
  const HTTPForm form = Form({{"a", "1"}, {"b", forged.c_str()}});
  HTTPHeaderMap headers;
  const std::string body = BytesOf(http::ConvertFormToPayload(form, headers));
  const std::string type =
      http::GetLastHeaderValue(headers, tessel::kHEADER_CONTENT_TYPE).ToString();
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(type.substr(0, prefix.size()), prefix);
  // The boundary is random, so the test reads it from the header and builds the expected body from
  // it.
  const std::string boundary = type.substr(prefix.size());
  EXPECT_NE(boundary, http::kFormBoundary.ToString());
  EXPECT_LE(boundary.size(), 70u);  // RFC 2046's limit
  EXPECT_EQ(forged.find(boundary), std::string::npos);
  const std::string line = "--" + boundary;
  // Does what Part does, but with the boundary chosen for this form.
  const auto part = [&line](const std::string& name, const std::string& value) {
    return line + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\n" + value + "\r\n";
  };
  // One body has one boundary, so the harmless field and the closing line use the new one too. The
  // forged value itself is sent unaltered.
  EXPECT_EQ(body, part("a", "1") + part("b", forged) + line + "--\r\n");

  // Two such forms get different boundaries; data that only comes close keeps the usual one.
  HTTPHeaderMap again;
  http::ConvertFormToPayload(form, again);
  EXPECT_NE(http::GetLastHeaderValue(again, tessel::kHEADER_CONTENT_TYPE).ToString(), type);
  HTTPHeaderMap close;
  // The usual line without its last character: 32 of 33 bytes match, which is not enough to end a
  // part.
  const std::string near = kBoundaryLine.substr(0, kBoundaryLine.size() - 1);
  http::ConvertFormToPayload(Form({{"a", near.c_str()}}), close);
  EXPECT_EQ(http::GetLastHeaderValue(close, tessel::kHEADER_CONTENT_TYPE), http::kFormContentType);
}

TEST(FormBody, PartGrowsTheBufferToExactlyItsSizeAndKeepsAReservation) {
  http::FormBuffer buffer;
  const std::string name = "n", type = "t", data = "d";
  const auto u = [](const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  };
  http::AppendFormPart(buffer, u(name), 1, u(type), 1, data.data(), 1);
  EXPECT_EQ(buffer.capacity(), buffer.size());  // no geometric growth

  // Each part here takes 99 bytes, 96 of fixed text and one each for name, type and data, so the
  // second fits well within the extra 1000.
  buffer.reserve(buffer.size() + 1000);
  const char* before = buffer.data();
  http::AppendFormPart(buffer, u(name), 1, u(type), 1, data.data(), 1);
  // An unchanged address proves that appending did not reallocate.
  EXPECT_EQ(buffer.data(), before);  // the reservation held the part
}

TEST(FormBody, PartBeyondTheVectorsMaximumThrowsLengthError) {
  http::FormBuffer buffer;
  // The data alone reaches max_size(), so the fixed text pushes the part past it. The pointers are
  // null, hence the size has to be refused before any copying.
  EXPECT_THROW(http::AppendFormPart(buffer, nullptr, 0, nullptr, 0, nullptr, buffer.max_size()),
               std::length_error);
  // Lengths whose sum wraps around are refused the same way, before anything is read.
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  // The maximum plus 2 wraps around to 1, so a plain sum of the lengths would look small enough.
  EXPECT_THROW(http::AppendFormPart(buffer, nullptr, huge, nullptr, 2, nullptr, 0),
               std::length_error);
  EXPECT_TRUE(buffer.empty());
}

// A form to which no part was ever added still needs a valid ending, so a missing buffer gives the
// same 37 bytes as an empty form.
TEST(FormBody, NullBufferCompletesAsTheClosingLine) {
  boost::shared_ptr<http::FormBuffer> buffer;
  EXPECT_EQ(BytesOf(http::CompleteForm(buffer)), kClosingLine);
}

TEST(FormBody, CompletedBufferIsThePayloadWithoutCopy) {
  boost::shared_ptr<http::FormBuffer> buffer = boost::make_shared<http::FormBuffer>();
  http::AppendFormPart(*buffer, tessel::HTTPFormField{ImmutableString::CreateDynamic("a"), "1"});
  const Payload body = http::CompleteForm(buffer);
  // The vector's address is read after CompleteForm, because appending the closing line may have
  // moved its storage.
  EXPECT_EQ(reinterpret_cast<const char*>(body->Buffer()), buffer->data());
  EXPECT_EQ(BytesOf(body), Part("a", "1") + kClosingLine);
}

// The stream form builds the same body, gzip-compressed, with the headers that describe it.
TEST(FormStream, BuildsTheSameBodyCompressed) {
  const HTTPForm form = Form({{"a", "1"}, {"b", "two"}});
  HTTPHeaderMap plainHeaders;
  const std::string plain = BytesOf(http::ConvertFormToPayload(form, plainHeaders));

  auto stream = boost::make_shared<CompressedStream>();
  // The stream overload takes the part's content type explicitly; passing the default one is what
  // makes the result equal to the plain body.
  for (const tessel::HTTPFormField& field : form)
    http::AppendFormPart(
        *stream, reinterpret_cast<const unsigned char*>(field.mName.GetText()),
        field.mName.Length(),
        reinterpret_cast<const unsigned char*>(http::kFormDefaultPartContentType.GetText()),
        http::kFormDefaultPartContentType.Length(), field.mValue.data(), field.mValue.size());
  HTTPHeaderMap headers;
  http::UpdateHeadersForCompressedPayload(headers);
  EXPECT_EQ(http::GetLastHeaderValue(headers, tessel::kHEADER_CONTENT_TYPE),
            http::kFormContentType);
  EXPECT_EQ(http::GetLastHeaderValue(headers, tessel::kHEADER_CONTENT_ENCODING),
            tessel::kHEADERVALUE_GZIP);

  Payload inflated;
  // Starts as a value other than the expected one, so the check below proves that the call wrote
  // it.
  tessel::HTTPContentEncoding encoding = tessel::kContentEncodingNone;
  ASSERT_TRUE(http::DecompressPayload(http::CompleteForm(stream), headers, encoding, inflated));
  EXPECT_EQ(encoding, tessel::kContentEncodingGZip);
  EXPECT_EQ(BytesOf(inflated), plain);
}

// Lengths that do not fit the stream's 32-bit pushes are refused before anything is read, so
// the pointers here are never touched; sums that would wrap around 64 bits count too.
TEST(FormStream, RefusesPartsBeyond32BitsWithTheDialogUntilSuppressed) {
  const std::size_t max32 = std::numeric_limits<std::uint32_t>::max();
  const std::size_t maxSize = std::numeric_limits<std::size_t>::max();
  // The second dialog sets the flag, so the third refusal must happen without a dialog.
  DialogCounter dialogs(/*disableAt=*/2);
  auto stream = boost::make_shared<CompressedStream>();

  // One byte of name plus the largest 32-bit value is already one too many, even before the fixed
  // text is counted.
  http::AppendFormPart(*stream, nullptr, 1, nullptr, 0, nullptr, max32);
  EXPECT_EQ(dialogs.Count(), 1);
  // The second field is empty because the assertion carries no message.
  EXPECT_EQ(dialogs.Last(), "FALSE||tessel::http::AppendFormPart|assertion");
  http::AppendFormPart(*stream, nullptr, maxSize, nullptr, 1, nullptr, 0);  // wraps to 0
  EXPECT_EQ(dialogs.Count(), 2);  // this dialog set the site's flag
  // Each length fits 32 bits by itself; only their sum does not. The refusal still takes place
  // with the dialog off, or the null pointers would be read.
  http::AppendFormPart(*stream, nullptr, max32, nullptr, max32, nullptr, max32);
  EXPECT_EQ(dialogs.Count(), 2);  // silent from now on

  // Nothing was pushed: the stream holds only what comes next.
  const std::string value = "v";
  http::AppendFormPart(
      *stream, reinterpret_cast<const unsigned char*>("a"), 1,
      reinterpret_cast<const unsigned char*>(http::kFormDefaultPartContentType.GetText()),
      http::kFormDefaultPartContentType.Length(), value.data(), value.size());
  Payload inflated;
  ASSERT_TRUE(
      http::DecompressPayload(http::CompleteForm(stream), tessel::kContentEncodingGZip, inflated));
  // Exactly one part comes out, so none of the three refused calls left a partial header in the
  // stream.
  EXPECT_EQ(BytesOf(inflated), Part("a", "v") + kClosingLine);
}

// Unlike a null buffer, which still yields the closing line, a null stream yields a null payload.
TEST(FormStream, NullStreamCompletesAsNoPayload) {
  boost::shared_ptr<CompressedStream> stream;
  EXPECT_FALSE(http::CompleteForm(stream));
}

TEST(Compression, AddsTheEncodingHeaderOnlyForANewObject) {
  const Payload big = Bytes(Compressible());
  HTTPHeaderMap headers;
  const Payload compressed = http::CompressPayloadAndUpdateHeaders(big, headers);
  // Fatal, since the size comparison below dereferences the result.
  ASSERT_TRUE(compressed);
  EXPECT_NE(compressed, big);
  EXPECT_LT(compressed->Size(), big->Size());
  EXPECT_EQ(Values(headers, tessel::kHEADER_CONTENT_ENCODING), std::vector<std::string>{"gzip"});

  Payload inflated;
  tessel::HTTPContentEncoding encoding = tessel::kContentEncodingNone;
  ASSERT_TRUE(http::DecompressPayload(compressed, headers, encoding, inflated));
  EXPECT_EQ(encoding, tessel::kContentEncodingGZip);
  EXPECT_EQ(BytesOf(inflated), Compressible());

  // Too small to gain: the core library hands back the input itself, and no header is added.
  for (const Payload& unchanged : {Bytes("ab"), Payload()}) {
    HTTPHeaderMap none;
    // For the null payload this compares null with null: nothing goes in, nothing comes out and
    // the headers stay empty.
    EXPECT_EQ(http::CompressPayloadAndUpdateHeaders(unchanged, none), unchanged);
    EXPECT_TRUE(none.empty());
  }
}

TEST(Decompression, OnlyExactLowerCaseValuesAreEncodings) {
  const Payload body = Bytes("not compressed at all");
  // Variants in case, spacing, parameters or alias do not count as known encodings. They are no
  // error either: the call succeeds and hands the body through.
  for (const char* value : {"GZIP", "Gzip", " gzip", "gzip;q=1", "x-gzip", "DEFLATE", ""}) {
    SCOPED_TRACE(value);
    HTTPHeaderMap headers;
    headers.emplace(tessel::kHEADER_CONTENT_ENCODING, ImmutableString::CreateDynamic(value));
    Payload out;
    // Preset to gzip, so that finding kContentEncodingNone afterwards shows the call resets it.
    tessel::HTTPContentEncoding encoding = tessel::kContentEncodingGZip;
    EXPECT_TRUE(http::DecompressPayload(body, headers, encoding, out));
    EXPECT_EQ(encoding, tessel::kContentEncodingNone);
    EXPECT_EQ(out, body);  // the very object, not a copy
  }
}

TEST(Decompression, MissingHeaderIsNoEncoding) {
  const Payload body = Bytes("plain");
  HTTPHeaderMap headers;
  EXPECT_TRUE(http::GetLastHeaderValue(headers, tessel::kHEADER_CONTENT_ENCODING).IsNull());
  Payload out;
  // Preset to another value for the same reason: a missing header must overwrite it.
  tessel::HTTPContentEncoding encoding = tessel::kContentEncodingDeflate;
  EXPECT_TRUE(http::DecompressPayload(body, headers, encoding, out));
  EXPECT_EQ(encoding, tessel::kContentEncodingNone);
  EXPECT_EQ(out, body);
}

TEST(Decompression, LastEncodingEntryDecides) {
  Payload deflated;
  ASSERT_TRUE(plinth::utility::CompressRecycledMemory(
      Bytes(Compressible()), plinth::utility::kCompressionFlavorDeflate, deflated));
  HTTPHeaderMap headers;
  headers.emplace(tessel::kHEADER_CONTENT_ENCODING, tessel::kHEADERVALUE_GZIP);
  // The payload really is deflate data, so choosing the first entry would try to read it as gzip
  // and the call would fail.
  headers.emplace(tessel::kHEADER_CONTENT_ENCODING, tessel::kHEADERVALUE_DEFLATE);
  Payload out;
  tessel::HTTPContentEncoding encoding = tessel::kContentEncodingNone;
  ASSERT_TRUE(http::DecompressPayload(deflated, headers, encoding, out));
  EXPECT_EQ(encoding, tessel::kContentEncodingDeflate);
  EXPECT_EQ(BytesOf(out), Compressible());
}

TEST(Decompression, CorruptDataFails) {
  for (tessel::HTTPContentEncoding encoding :
       {tessel::kContentEncodingGZip, tessel::kContentEncodingDeflate}) {
    SCOPED_TRACE(encoding);
    Payload out;
    // The first two bytes are those that open a gzip stream, so the gzip run gets past a bare
    // signature check and has to fail on what follows.
    EXPECT_FALSE(
        http::DecompressPayload(Bytes("\x1f\x8b garbage that is not deflate"), encoding, out));
  }
}

// Input and output are one variable, so the compressed data must stay alive until it has been read
// completely; clearing the output first would release it.
TEST(Decompression, OutMayBeThePayloadVariableItself) {
  Payload payload = http::CompressPayload(Bytes(Compressible()));
  ASSERT_TRUE(http::DecompressPayload(payload, tessel::kContentEncodingGZip, payload));
  EXPECT_EQ(BytesOf(payload), Compressible());
}

TEST(HeaderLookup, ReturnsTheMostRecentlyInsertedValue) {
  const ImmutableString name = ImmutableString::CreateDynamic("X-ONE");
  HTTPHeaderMap headers;
  // Entries with other names are inserted before and after the pair, so the result depends on the
  // name and not on a position in the map.
  headers.emplace(ImmutableString::CreateDynamic("X-OTHER"), tessel::kMETHOD_GET);
  headers.emplace(name, tessel::kMETHOD_PUT);
  headers.emplace(name, tessel::kMETHOD_POST);
  headers.emplace(ImmutableString::CreateDynamic("X-THIRD"), tessel::kMETHOD_HEAD);
  EXPECT_EQ(http::GetLastHeaderValue(headers, name), tessel::kMETHOD_POST);
  // Lookup is by exact spelling, so the lower-case name finds nothing and the result is a null
  // string.
  EXPECT_TRUE(http::GetLastHeaderValue(headers, ImmutableString::CreateDynamic("x-one")).IsNull());
}

// Both cases give a null payload, so a caller has to test the pointer before using it.
TEST(WrappedMemory, EmptyOrNullVectorGivesNoPayload) {
  EXPECT_FALSE(tessel::MakeRecycledMemory(boost::shared_ptr<std::vector<char>>()));
  EXPECT_FALSE(tessel::MakeRecycledMemory(boost::make_shared<std::vector<char>>()));
}

TEST(WrappedMemory, PointsIntoTheVectorAndKeepsItAlive) {
  auto vector = boost::make_shared<std::vector<std::uint16_t>>(std::vector<std::uint16_t>{1, 2, 3});
  // Watches the vector without owning it, so expired() reports when the last owner is gone.
  const boost::weak_ptr<std::vector<std::uint16_t>> watch = vector;
  const std::uint16_t* data = vector->data();
  Payload payload = tessel::MakeRecycledMemory(vector);
  // From here on the payload is the only owner; its pointer would dangle if it did not hold the
  // vector.
  vector.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(payload->Buffer(), reinterpret_cast<const std::uint8_t*>(data));
  // The size is in bytes, not elements: three 2-byte values make 6.
  EXPECT_EQ(payload->Size(), 3 * sizeof(std::uint16_t));
  // Dropping the payload must free the vector, which shows that no other reference was kept.
  payload.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(ToUTF8String, CopiesEveryByte) {
  // A null string converts to empty text.
  EXPECT_EQ(tessel::ToUTF8String(ImmutableString()), "");
  // The explicit length keeps all three bytes; without it the constructor would stop at the NUL
  // and the test would prove nothing.
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(tessel::ToUTF8String(ImmutableString::CreateDynamic(withNul)), withNul);
}

}  // namespace
