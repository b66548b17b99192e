// What a request makes of the header lines and the body handed to it, and how it finishes and
// delivers its response; no network involved.
#include <gtest/gtest.h>

#include <string>
#include <winhttp/Errors.h>

#include "FedRequest.h"
#include "tessel_test/ClientTest.h"
#include "HTTPUtilsInternal.h"
#include "InternalConstants.h"
#include "tessel/Constants.h"
#include "win/WinRequest.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

// Every line is fed with the trailing carriage return it has on the wire. Of the nine lines, "
// \r", "\r" and "" hold nothing once trimmed and add no entry, which leaves the six that the size
// check below counts. Values lose blanks at both ends but keep their case: only names are
// upper-cased.
TEST(WinRequestReceive, HeaderLinesAreTrimmedAndNamesUpperCased) {
  Fixture f;
  for (const char* line :
       {"HTTP/1.1 200 OK\r", "content-type: text/plain; Charset=X \r", "X-Empty:\r",
        "X-Blank:    \r", "   \r", "\r", "", "Name : v\r", "X-Colons: a:b:c\r"})
    f.request->Line(line);
  const auto response = f.request->Deliver();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, 200);
  // The status line has no header name, so the whole line becomes a key with a null value.
  EXPECT_EQ(response->mHeaders.count(Text("HTTP/1.1 200 OK")), 1u);
  EXPECT_TRUE(http::GetLastHeaderValue(response->mHeaders, Text("HTTP/1.1 200 OK")).IsNull());
  EXPECT_EQ(HeaderOf(response, "CONTENT-TYPE"), "text/plain; Charset=X");
  EXPECT_EQ(response->mHeaders.count(kHEADER_CONTENT_TYPE), 1u);
  // A header without a value is stored as null, just as a missing one would read, so the count on
  // the next line is what proves it was kept.
  EXPECT_TRUE(http::GetLastHeaderValue(response->mHeaders, Text("X-EMPTY")).IsNull());
  EXPECT_EQ(response->mHeaders.count(Text("X-EMPTY")), 1u);
  EXPECT_TRUE(http::GetLastHeaderValue(response->mHeaders, Text("X-BLANK")).IsNull());
  // The name is not trimmed before its colon.
  EXPECT_EQ(HeaderOf(response, "NAME "), "v");
  // Only the first colon separates name from value; later ones belong to the value.
  EXPECT_EQ(HeaderOf(response, "X-COLONS"), "a:b:c");
  // Status line, five headers, and the two the client adds.
  EXPECT_EQ(response->mHeaders.size(), 8u);
  EXPECT_EQ(HeaderCount(response, "X-TESSEL-REQUEST-DURATION"), 1u);
  EXPECT_EQ(HeaderCount(response, "X-REQUEST-ID"), 1u);
}

// The client treats its two headers differently. Its duration is added even when the server sent
// one, and being last it is the one GetDurationInMS reads, hence a result below 999999. Its
// request ID is added only when the server sent none, so "theirs" stays the single entry.
TEST(WinRequestReceive, ServerDurationStaysAndTheClientsComesLast) {
  Fixture f;
  f.request->Line("X-Tessel-Request-Duration: 999999\r");
  f.request->Line("X-Request-ID: theirs\r");
  const auto response = f.request->Deliver();
  EXPECT_EQ(HeaderCount(response, "X-TESSEL-REQUEST-DURATION"), 2u);
  EXPECT_LT(response->GetDurationInMS(), 999999u);
  EXPECT_EQ(HeaderCount(response, "X-REQUEST-ID"), 1u);
  EXPECT_EQ(HeaderOf(response, "X-REQUEST-ID"), "theirs");
}

// The wrapper is recognised from the data, so a zlib body decodes under either label. The
// encoding's value must match exactly, though: "GZIP" or a list such as "gzip, br" leaves the body
// as it came. Gzip members placed back to back decode to one joined body, and an empty member
// between them does not end it.
TEST(WinRequestReceive, BodiesByEncodingAndConfiguration) {
  const std::string plain = Sample(200000);
  // With decompression off, the body stays encoded even though the header names an encoding that
  // is otherwise decoded.
  Configuration keepEncoded;
  keepEncoded.mDecompressResponse = false;
  struct Case {
    const char* name;
    std::string encodingLine;
    std::string body;
    Configuration configuration;
    std::string expected;
  } cases[] = {
      {"gzip", "Content-Encoding: gzip\r", GZip(plain), Configuration(), plain},
      {"zlib labelled gzip", "Content-Encoding: gzip\r", ZLib(plain), Configuration(), plain},
      {"raw deflate", "Content-Encoding: deflate\r", RawDeflate(plain), Configuration(), plain},
      {"zlib labelled deflate", "Content-Encoding: deflate\r", ZLib(plain), Configuration(), plain},
      {"upper-case GZIP", "Content-Encoding: GZIP\r", GZip(plain), Configuration(), GZip(plain)},
      {"list of encodings", "Content-Encoding: gzip, br\r", GZip(plain), Configuration(),
       GZip(plain)},
      {"decompression off", "Content-Encoding: gzip\r", GZip(plain), keepEncoded, GZip(plain)},
      {"two members", "Content-Encoding: gzip\r", GZip("first") + GZip("second"), Configuration(),
       "firstsecond"},
      {"three members, one empty", "Content-Encoding: gzip\r",
       GZip(plain) + GZip("") + GZip("tail"), Configuration(), plain + "tail"},
      {"empty gzip", "Content-Encoding: gzip\r", GZip(""), Configuration(), ""},
      {"exactly four chunks", "Content-Encoding: gzip\r", GZip(Sample(4 * 65536)), Configuration(),
       Sample(4 * 65536)},
      {"several steps", "Content-Encoding: gzip\r", GZip(Sample(9 << 20)), Configuration(),
       Sample(9 << 20)},
      {"no encoding", "", plain, Configuration(), plain},
  };
  for (const Case& c : cases) {
    Fixture f(c.configuration);
    if (!c.encodingLine.empty()) f.request->Line(c.encodingLine);
    f.request->Body(c.body);
    const auto response = f.request->Deliver();
    ASSERT_TRUE(response) << c.name;
    const std::string body = BodyOf(response);
    // Bodies run up to 9 MiB, so the size is compared by value but the content only as a bool;
    // EXPECT_EQ on the strings would print both of them on a mismatch.
    EXPECT_EQ(body.size(), c.expected.size()) << c.name;
    EXPECT_TRUE(body == c.expected) << c.name;
    EXPECT_EQ(response->mStatus, 200) << c.name;
  }
}

// The body really is gzip, so if the first line decided, the 1000 plain bytes would arrive instead
// of the encoded ones.
TEST(WinRequestReceive, LastContentEncodingLineDecides) {
  const std::string plain = Sample(1000);
  Fixture f;
  f.request->Line("Content-Encoding: gzip\r");
  f.request->Line("Content-Encoding: identity\r");
  f.request->Body(GZip(plain));
  EXPECT_EQ(BodyOf(f.request->Deliver()), GZip(plain));
}

TEST(WinRequestReceive, ARedirectResponsesLengthAndEncodingDoNotApplyToTheFinalBody) {
  Fixture f;
  for (const char* line :
       {"HTTP/1.1 302 Found\r", "Content-Length: 100\r", "Content-Encoding: gzip\r",
        "HTTP/1.1 200 OK\r", "Transfer-Encoding: chunked\r"})
    f.request->Line(line);
  // If the redirect's headers still applied, these 5 bytes would fail twice over: short of the
  // declared 100, and not a gzip stream.
  f.request->Body("plain");
  const auto response = f.request->Deliver();
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_EQ(BodyOf(response), "plain");
  // Both responses' lines stay in the map, the redirect's first.
  EXPECT_EQ(HeaderOf(response, "CONTENT-LENGTH"), "100");
  EXPECT_EQ(HeaderCount(response, "HTTP/1.1 302 FOUND"), 1u);
}

// A deflate stream of `first` flushed to a byte boundary, followed by a block of the reserved
// type: inflating yields `first` and then fails.
std::string BrokenAfter(const std::string& first, int windowBits) {
  // The flush leaves the next block header at the start of a byte. Deflate reads bits from the low
  // end, so 0x07 gives a set final bit and block type 3, the reserved one. The filler after it
  // makes the failure come from that block and not from running out of input.
  return Compress(first, windowBits, Z_FULL_FLUSH) + std::string("\x07\xff\xff\xff", 4) +
         std::string(1000, 'x');
}

// The same stream with one byte changed.
std::string WithByteFlipped(std::string data, std::size_t fromEnd) {
  // fromEnd counts from 1, the last byte, and must not exceed the size. XOR with a non-zero value
  // is sure to change the byte, and data is a copy, so the caller's stream stays intact for later
  // cases.
  data[data.size() - fromEnd] = static_cast<char>(data[data.size() - fromEnd] ^ 0x55);
  return data;
}

// What a request whose body fails is delivered: status 0, the error, and the system's text for
// it in place of any part of the body.
void ExpectFailure(const boost::shared_ptr<Response>& response, std::uint32_t error,
                   const std::string& name) {
  // A fatal assertion here leaves only this helper, so the caller's loop goes on with its next
  // case.
  ASSERT_TRUE(response) << name;
  EXPECT_EQ(response->mStatus, 0) << name;
  EXPECT_EQ(response->mUnderlyingLibraryError, error) << name;
  EXPECT_TRUE(response->IsUnderlyingLibraryError()) << name;
  EXPECT_FALSE(Response::IsNetworkConnectivityError(response)) << name;
  const std::string body = BodyOf(response);
  EXPECT_FALSE(body.empty()) << name;
  // The bound tells the short error text from decoded output: a stream that breaks after 150000
  // good bytes must not deliver them.
  EXPECT_LT(body.size(), 200u) << name;
}

// Output that was decoded before the fault does not rescue a response. A gzip stream ends with a
// 4-byte CRC-32 and a 4-byte length, so cutting 8 bytes removes just those, while flipping byte 8
// or byte 1 from the end hits the one or the other. Bytes after a complete gzip member must form
// another complete member; after a deflate stream, nothing may follow. In BrokenAfter, window bits
// 31 select the gzip wrapper and -15 raw deflate.
TEST(WinRequestReceive, BodiesThatDoNotDecodeFailTheRequest) {
  const std::string plain = Sample(150000);
  const std::string gzip = GZip(plain);
  struct Case {
    const char* name;
    const char* encoding;
    std::string body;
  } cases[] = {
      {"gzip damaged in its middle", "gzip", BrokenAfter(plain, 31)},
      {"deflate damaged in its middle", "deflate", BrokenAfter(plain, -15)},
      {"gzip cut short", "gzip", gzip.substr(0, gzip.size() / 2)},
      {"gzip without its trailer", "gzip", gzip.substr(0, gzip.size() - 8)},
      {"gzip with a wrong CRC-32", "gzip", WithByteFlipped(gzip, 8)},
      {"gzip with a wrong length", "gzip", WithByteFlipped(gzip, 1)},
      {"gzip followed by garbage", "gzip", gzip + "garbage"},
      {"gzip followed by a cut member", "gzip", gzip + GZip("more").substr(0, 12)},
      {"zlib with a wrong Adler-32", "deflate", WithByteFlipped(ZLib(plain), 1)},
      {"zlib cut short", "deflate", ZLib(plain).substr(0, 1000)},
      {"raw deflate cut short", "deflate", RawDeflate(plain).substr(0, 1000)},
      {"deflate followed by more", "deflate", RawDeflate(plain) + "more"},
      {"not gzip at all", "gzip", "this is not gzip at all"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.request->Line(std::string("Content-Encoding: ") + c.encoding + "\r");
    f.request->Body(c.body);
    ExpectFailure(f.request->Deliver(), ERROR_WINHTTP_INVALID_SERVER_RESPONSE, c.name);
  }
}

// The limit is inclusive and counts decoded bytes. A run of one letter compresses to far less than
// 300000 bytes, so the compressed cases can fail only by what they inflate to.
TEST(WinRequestReceive, BodiesBeyondTheLimitFailTheRequest) {
  constexpr std::size_t kLimit = 300000;
  struct Case {
    const char* name;
    const char* encoding;  // null: none
    std::size_t size;      // of the plain body
    bool fits;
  } cases[] = {
      {"inflated to the limit", "gzip", kLimit, true},
      {"inflated one byte past it", "gzip", kLimit + 1, false},
      {"inflated far past it", "gzip", 40 * kLimit, false},
      {"deflate past it", "deflate", kLimit + 1, false},
      {"plain at the limit", nullptr, kLimit, true},
      {"plain past it", nullptr, kLimit + 1, false},
  };
  for (const Case& c : cases) {
    const std::string plain(c.size, 'z');
    Fixture f;
    f.request->Limit(kLimit);
    if (c.encoding) f.request->Line(std::string("Content-Encoding: ") + c.encoding + "\r");
    // The null check has to come first, since a null encoding cannot be compared with a string.
    f.request->Body(!c.encoding                         ? plain
                    : c.encoding == std::string("gzip") ? GZip(plain)
                                                        : ZLib(plain));
    const auto response = f.request->Deliver();
    if (c.fits) {
      ASSERT_TRUE(response) << c.name;
      EXPECT_EQ(response->mStatus, 200) << c.name;
      EXPECT_TRUE(BodyOf(response) == plain) << c.name;
    } else {
      // Passing the limit is reported with a different error from a body that does not decode.
      ExpectFailure(response, 8, c.name);
    }
  }
}

// Only a body smaller than its declared length fails: 10 bytes against "0" pass. A length without
// leading digits, such as "abc", is not checked at all. "  12xyz" is read as 12, more than the 10
// bytes received, and "-1" also counts as more than any body here supplies.
TEST(WinRequestReceive, ShortBodyFailsWithTimeoutAndSystemText) {
  struct Case {
    const char* length;
    std::string body;
    bool isShort;
  } cases[] = {
      {"20", "0123456789", true},   {"10", "0123456789", false}, {"0", "0123456789", false},
      {"abc", "0123456789", false}, {"-1", "0123456789", true},  {"  12xyz", "0123456789", true},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.request->Line(std::string("Content-Length: ") + c.length + "\r");
    f.request->Body(c.body);
    const auto response = f.request->Deliver();
    ASSERT_TRUE(response);
    if (c.isShort) {
      EXPECT_EQ(response->mStatus, 0) << c.length;
      EXPECT_EQ(response->mUnderlyingLibraryError, ERROR_WINHTTP_TIMEOUT) << c.length;
      // The 10 bytes that did arrive are replaced, not delivered as a partial body.
      EXPECT_NE(BodyOf(response), c.body) << c.length;
      EXPECT_FALSE(BodyOf(response).empty()) << c.length;  // the system's text for the time-out
    } else {
      EXPECT_EQ(response->mStatus, 200) << c.length;
      EXPECT_EQ(BodyOf(response), c.body) << c.length;
    }
  }
}

TEST(WinRequestReceive, NothingChangesOnceFinishedOrCancelled) {
  Fixture finished;
  finished.request->Line("A: 1\r");
  // Finishing and delivering are called separately here, so that a line and a body can arrive
  // between them; both must be dropped.
  finished.request->FinishResponse(static_cast<StatusCode>(200));
  finished.request->Line("B: 2\r");
  finished.request->Body("late");
  finished.request->DeliverResponse();
  auto response = finished.collector.WaitFor(finished.request->GetRequestID());
  EXPECT_EQ(HeaderCount(response, "B"), 0u);
  EXPECT_EQ(BodyOf(response), "");

  Fixture cancelled;
  cancelled.request->Line("Content-Encoding: gzip\r");
  cancelled.request->Cancel();
  // The body is ignored after the cancel, and the announced but absent gzip stream does not turn
  // the cancellation into a decoding error.
  cancelled.request->Body(GZip(Sample(1000)));
  response = cancelled.request->Deliver(kStatusCodeCancelled);
  EXPECT_EQ(response->mStatus, -1);
  EXPECT_EQ(BodyOf(response), "");
}

TEST(WinRequestReceive, ReceiverIsCalledOnce) {
  Fixture f;
  f.request->Deliver();
  // Deliver has already handed the response over, so this second delivery must not reach the
  // receiver.
  f.request->DeliverResponse();
  EXPECT_EQ(f.collector.Calls(), 1u);
}

// The first header with a non-empty value settles the result, even if that value is unusable: "0"
// gives the default 16384 and the 500 after it is not consulted. An empty value is passed over, so
// 42 is found. Negative and non-numeric values give the default too.
TEST(WinRequestReceive, ExpectedPayloadSizeFromTheFirstLengthHeaderWithAValue) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int expected;
  } cases[] = {
      {{}, 16384},
      {{{"NTCOENT-LENGTH", "100000"}}, 100000},
      {{{"UNCOMPRESSED-CONTENT-LENGTH", "0"}, {"CONTENT-LENGTH", "500"}}, 16384},
      {{{"X-UNCOMPRESSED-CONTENT-LENGTH", "700"}, {"CONTENT-LENGTH", "500"}}, 700},
      {{{"CONTENT-LENGTH", "500"}}, 500},
      {{{"CONTENT-LENGTH", "-5"}}, 16384},
      {{{"CONTENT-LENGTH", "x"}}, 16384},
      {{{"NTCOENT-LENGTH", ""}, {"CONTENT-LENGTH", "42"}}, 42},
  };
  for (const Case& c : cases) {
    HTTPHeaderMap headers;
    // The map is filled directly, without the upper-casing that Line applies, so the names in the
    // table are already in upper case.
    for (const auto& header : c.headers) headers.emplace(Text(header.first), Text(header.second));
    EXPECT_EQ(win::GetExpectedPayloadSize(headers), c.expected);
  }
}

// An empty value and a null one give the same line, with no blank after the colon.
TEST(WinRequestReceive, HeaderLineAndDecimalText) {
  EXPECT_EQ(win::MakeHeaderLine(Text("X-A"), Text("v")), "X-A: v");
  EXPECT_EQ(win::MakeHeaderLine(Text("X-A"), Text("")), "X-A:");
  EXPECT_EQ(win::MakeHeaderLine(Text("X-A"), plinth::utility::ImmutableString()), "X-A:");
  EXPECT_EQ(win::Int64ToUTF8String(0), "0");
  EXPECT_EQ(win::Int64ToUTF8String(-12), "-12");
  EXPECT_EQ(win::Int64ToUTF8String(INT64_MAX), "9223372036854775807");
}

}  // namespace
}  // namespace tessel::testing
