// What a request makes of the header lines and the body handed to it, and how it finishes and
// delivers its response; no network involved.
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/make_shared.hpp>
#include <string>

#include "ClientTestSupport.h"
#include "HTTPUtilsInternal.h"
#include "InternalConstants.h"
#include "tessel/Constants.h"
#include "win/GZipInflater.h"
#include "win/WinRequest.h"

namespace tessel::testing {
namespace {

using plinth::utility::Guid;

// A request whose response a test feeds and delivers by hand.
class FedRequest : public win::GETWinRequest {
 public:
  FedRequest(const Configuration& configuration, const ResponseReceiver& receiver)
      : GETWinRequest(configuration, Guid::CreateUnique(), receiver, Text("http://127.0.0.1/"),
                      HTTPHeaderMap(), nullptr) {}

  void Line(const std::string& line) { ReceiveHeader(line.data(), line.size()); }
  void Body(const std::string& body) { ReceivePayload(body.data(), body.size()); }
  // Only the status is set, as if a cancellation had arrived between two pieces of input;
  // finishing and delivering stay with the test.
  void Cancel() { mStatus.store(kStatusCodeCancelled); }

  // Finishes with `status` and delivers; returns what the receiver got.
  boost::shared_ptr<Response> Deliver(StatusCode status = static_cast<StatusCode>(200)) {
    // Finishing settles the status and body that DeliverResponse then hands over, so it has to
    // come first. A test that needs something to happen between the two calls them itself.
    FinishResponse(status);
    DeliverResponse();
    return mCollector->WaitFor(mRequestID);
  }

  std::size_t ReservedBytes() const { return mReceivedBytes ? mReceivedBytes->capacity() : 0; }

  // Not owned. Fixture sets it after construction, and Deliver must not be called before that.
  Collector* mCollector = nullptr;
};

struct Fixture {
  explicit Fixture(Configuration configuration = Configuration())
      : request(boost::make_shared<FedRequest>(configuration, collector.Receiver())) {
    request->mCollector = &collector;
  }
  // Declared before `request` because members are built in this order: the request's constructor
  // takes the collector's receiver. The collector is also destroyed after the fixture's reference
  // to the request.
  Collector collector;
  boost::shared_ptr<FedRequest> request;
};

// windowBits chooses the wrapper as well as the window. Z_FINISH completes the stream, while
// another flush value leaves it without an end, which BrokenAfter uses.
std::string Compress(const std::string& data, int windowBits, int flush = Z_FINISH) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  // deflate is called only once, so the buffer must hold the whole output from the start; it is
  // cut to total_out afterwards.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, flush);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}
// In zlib, 15 is the largest window with a zlib header, 16 more asks for a gzip header instead,
// and a negative value writes no header at all.
std::string GZip(const std::string& data) { return Compress(data, 31); }
std::string ZLib(const std::string& data) { return Compress(data, 15); }
std::string RawDeflate(const std::string& data) { return Compress(data, -15); }

// Gives the same letters from 'a' to 'g' on each run, and a longer sample starts with the shorter
// one. The multiplication wraps at 32 bits, which is defined for unsigned values. The first state
// is 3554416254; shifted by 16 it is 54236, which 7 divides evenly, so the text starts with 'a'.
std::string Sample(std::size_t size) {
  std::string text;
  text.reserve(size);
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>('a' + (state >> 16) % 7);
  }
  return text;
}

TEST(WinRequestReceive, HeaderLinesAreTrimmedAndNamesUpperCased) {
  Fixture f;
  // The three lines with nothing but blanks or a carriage return, or nothing at all, leave no
  // entry. A line without a colon, such as the status line, becomes a name with a null value.
  for (const char* line : {"HTTP/1.1 200 OK\r", "content-type: text/plain; Charset=X \r",
                           "X-Empty:\r", "X-Blank:    \r", "   \r", "\r", "", "Name : v\r",
                           "X-Colons: a:b:c\r"})
    f.request->Line(line);
  const auto response = f.request->Deliver();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_EQ(response->mHeaders.count(Text("HTTP/1.1 200 OK")), 1u);
  EXPECT_TRUE(http::GetLastHeaderValue(response->mHeaders, Text("HTTP/1.1 200 OK")).IsNull());
  EXPECT_EQ(HeaderOf(response, "CONTENT-TYPE"), "text/plain; Charset=X");
  EXPECT_EQ(response->mHeaders.count(kHEADER_CONTENT_TYPE), 1u);
  // An empty value is stored as null, so only count() shows that the header was there.
  EXPECT_TRUE(http::GetLastHeaderValue(response->mHeaders, Text("X-EMPTY")).IsNull());
  EXPECT_EQ(response->mHeaders.count(Text("X-EMPTY")), 1u);
  EXPECT_TRUE(http::GetLastHeaderValue(response->mHeaders, Text("X-BLANK")).IsNull());
  // The name is not trimmed before its colon.
  EXPECT_EQ(HeaderOf(response, "NAME "), "v");
  // Only the first colon separates name and value.
  EXPECT_EQ(HeaderOf(response, "X-COLONS"), "a:b:c");
  // Status line, five headers, and the two the client adds.
  EXPECT_EQ(response->mHeaders.size(), 8u);
  EXPECT_EQ(HeaderCount(response, "X-TESSEL-REQUEST-DURATION"), 1u);
  EXPECT_EQ(HeaderCount(response, "X-REQUEST-ID"), 1u);
}

TEST(WinRequestReceive, ServerDurationStaysAndTheClientsComesLast) {
  Fixture f;
  f.request->Line("X-Tessel-Request-Duration: 999999\r");
  f.request->Line("X-Request-ID: theirs\r");
  const auto response = f.request->Deliver();
  EXPECT_EQ(HeaderCount(response, "X-TESSEL-REQUEST-DURATION"), 2u);
  // The duration is read from the last such header, the client's own; reading the server's would
  // give 999999.
  EXPECT_LT(response->GetDurationInMS(), 999999u);
  // The request identifier is treated differently from the duration: the client adds its own only
  // when the server sent none.
  EXPECT_EQ(HeaderCount(response, "X-REQUEST-ID"), 1u);
  EXPECT_EQ(HeaderOf(response, "X-REQUEST-ID"), "theirs");
}

// The encoding must be exactly "gzip" or "deflate"; "GZIP" or a list leaves the body as received.
// "gzip" also takes a zlib stream, but "deflate" takes only a raw one, so zlib data under that
// label yields an empty body. Inflating ends with the first gzip member. The sample of 4 * 65536
// bytes ends exactly on a 64 KiB border, and the one of 9 << 20 bytes is 9437184 long.
TEST(WinRequestReceive, BodiesByEncodingAndConfiguration) {
  const std::string plain = Sample(200000);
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
      {"zlib labelled deflate", "Content-Encoding: deflate\r", ZLib(plain), Configuration(), ""},
      {"upper-case GZIP", "Content-Encoding: GZIP\r", GZip(plain), Configuration(), GZip(plain)},
      {"list of encodings", "Content-Encoding: gzip, br\r", GZip(plain), Configuration(),
       GZip(plain)},
      {"decompression off", "Content-Encoding: gzip\r", GZip(plain), keepEncoded, GZip(plain)},
      {"two members", "Content-Encoding: gzip\r", GZip("first") + GZip("second"), Configuration(),
       "first"},
      {"exactly four chunks", "Content-Encoding: gzip\r", GZip(Sample(4 * 65536)),
       Configuration(), Sample(4 * 65536)},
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
    EXPECT_EQ(body.size(), c.expected.size()) << c.name;
    // Compared inside EXPECT_TRUE so that a failure does not print bodies of up to several
    // megabytes; the size check above gives the useful number.
    EXPECT_TRUE(body == c.expected) << c.name;
    // Holds for the undecodable zlib case too: a failed inflate does not change the status.
    EXPECT_EQ(response->mStatus, 200) << c.name;
  }
}

// "identity" comes after "gzip" and replaces it, so the compressed bytes are delivered as they
// came.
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
  for (const char* line : {"HTTP/1.1 302 Found\r", "Content-Length: 100\r",
                           "Content-Encoding: gzip\r", "HTTP/1.1 200 OK\r",
                           "Transfer-Encoding: chunked\r"})
    f.request->Line(line);
  // These 5 bytes would be short against the redirect's 100 and would inflate to nothing as gzip.
  // Status 200 and the text "plain" show that the second status line cleared both settings.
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
  // The full flush ends on a byte boundary, so the decoder reads the first damaged byte from its
  // lowest bit as a new block header. Without the flush those bits would fall into the middle of
  // the sample's data.
  return Compress(first, windowBits, Z_FULL_FLUSH) + std::string("\x07\xff\xff\xff", 4) +
         std::string(1000, 'x');
}

TEST(WinRequestReceive, CorruptStreamKeepsWhatInflatedBeforeTheDamage) {
  const std::string first = Sample(150000);
  for (const char* encoding : {"gzip", "deflate"}) {
    Fixture f;
    f.request->Line(std::string("Content-Encoding: ") + encoding + "\r");
    // The wrapper has to suit the label: 31 gives gzip, and -15 the raw stream that "deflate"
    // expects. With the wrong one, inflating would fail at the start and not after the sample.
    f.request->Body(BrokenAfter(first, encoding == std::string("gzip") ? 31 : -15));
    const std::string body = BodyOf(f.request->Deliver());
    EXPECT_EQ(body.size(), first.size()) << encoding;
    EXPECT_TRUE(body == first) << encoding;
  }

  Fixture garbage;
  garbage.request->Line("Content-Encoding: gzip\r");
  // This fails at the gzip header, before any output, so the body is empty; the status stays 200
  // as for other damaged streams.
  garbage.request->Body("this is not gzip at all");
  const auto response = garbage.request->Deliver();
  EXPECT_EQ(BodyOf(response), "");
  EXPECT_EQ(response->mStatus, 200);
}

// A body is short when fewer bytes arrive than the header declares; more than declared is
// accepted, as with "0". Text without a leading number, such as "abc", switches the check off,
// while "  12xyz" is read as 12 and makes 10 bytes short. "-1" counts as short as well.
TEST(WinRequestReceive, ShortBodyFailsWithTimeoutAndSystemText) {
  struct Case {
    const char* length;
    std::string body;
    bool isShort;
  } cases[] = {
      {"20", "0123456789", true},  {"10", "0123456789", false}, {"0", "0123456789", false},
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
      // 12002 is WinHTTP's timeout error. The bytes received so far are not delivered; the error's
      // text takes their place.
      EXPECT_EQ(response->mUnderlyingLibraryError, 12002u) << c.length;
      EXPECT_NE(BodyOf(response), c.body) << c.length;
      EXPECT_FALSE(BodyOf(response).empty()) << c.length;  // the system's text for 12002
    } else {
      EXPECT_EQ(response->mStatus, 200) << c.length;
      EXPECT_EQ(BodyOf(response), c.body) << c.length;
    }
  }
}

TEST(WinRequestReceive, NothingChangesOnceFinishedOrCancelled) {
  Fixture finished;
  finished.request->Line("A: 1\r");
  // Called apart from delivery so that the header and body below arrive in between, where they
  // must be dropped.
  finished.request->FinishResponse(static_cast<StatusCode>(200));
  finished.request->Line("B: 2\r");
  finished.request->Body("late");
  finished.request->DeliverResponse();
  auto response = finished.collector.WaitFor(finished.request->GetRequestID());
  EXPECT_EQ(HeaderCount(response, "B"), 0u);
  EXPECT_EQ(BodyOf(response), "");

  Fixture cancelled;
  cancelled.request->Line("Content-Encoding: gzip\r");
  // The cancellation falls between header and body, so the gzip data is ignored and the response
  // ends with an empty body and status -1.
  cancelled.request->Cancel();
  cancelled.request->Body(GZip(Sample(1000)));
  response = cancelled.request->Deliver(kStatusCodeCancelled);
  EXPECT_EQ(response->mStatus, -1);
  EXPECT_EQ(BodyOf(response), "");
}

// Deliver has already handed the response over, so the second DeliverResponse must do nothing.
TEST(WinRequestReceive, ReceiverIsCalledOnce) {
  Fixture f;
  f.request->Deliver();
  f.request->DeliverResponse();
  EXPECT_EQ(f.collector.Calls(), 1u);
}

// The first length header that has a value decides, even if that value is unusable: "0" gives the
// default of 16384 although CONTENT-LENGTH says 500. An empty value is passed over, so the last
// case reaches 42. Negative and non-numeric values give the default as well.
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
    for (const auto& header : c.headers) headers.emplace(Text(header.first), Text(header.second));
    EXPECT_EQ(win::GetExpectedPayloadSize(headers), c.expected);
  }
}

TEST(WinRequestReceive, HeaderLineAndDecimalText) {
  EXPECT_EQ(win::MakeHeaderLine(Text("X-A"), Text("v")), "X-A: v");
  // An empty value and a null one both give the name and colon without the blank that otherwise
  // follows.
  EXPECT_EQ(win::MakeHeaderLine(Text("X-A"), Text("")), "X-A:");
  EXPECT_EQ(win::MakeHeaderLine(Text("X-A"), plinth::utility::ImmutableString()), "X-A:");
  EXPECT_EQ(win::Int64ToUTF8String(0), "0");
  EXPECT_EQ(win::Int64ToUTF8String(-12), "-12");
  // The largest 64-bit value shows that nothing is narrowed to 32 bits on the way.
  EXPECT_EQ(win::Int64ToUTF8String(INT64_MAX), "9223372036854775807");
}

// The data is valid gzip, yet Decompress returns false: the encoding given to the constructor
// decides, not what the bytes look like.
TEST(GZipInflater, NotReadyForNoEncoding) {
  Fixture f;
  win::GZipInflater inflater(kContentEncodingNone, 16384);
  const std::string data = GZip("x");
  EXPECT_FALSE(inflater.Decompress(*f.request, data.data(), static_cast<std::uint32_t>(data.size())));
}

}  // namespace
}  // namespace tessel::testing
