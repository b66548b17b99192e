// The response's construction, text accessors and failure classification.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>
#include <winhttp/Errors.h>

#include <plinth/debug/Trace.h>
#include <plinth/debug/TraceHandler.h>
#include "tessel_test/Capture.h"
#include "tessel_test/Text.h"
#include "tessel/Constants.h"
#include "tessel/Response.h"

namespace {

using plinth::utility::ImmutableString;
using plinth::utility::RecycledMemory;
using Payload = boost::shared_ptr<const RecycledMemory>;
using tessel::HTTPHeaderMap;
using tessel::Response;
using tessel_test::Bytes;

boost::shared_ptr<Response> Make(int status, std::uint32_t error, HTTPHeaderMap headers = {},
                                 Payload payload = Payload()) {
  return boost::make_shared<Response>(static_cast<tessel::StatusCode>(status), headers, payload,
                                      error);
}

HTTPHeaderMap Durations(std::initializer_list<const char*> values) {
  HTTPHeaderMap headers;
  for (const char* value : values)
    headers.emplace(tessel::kHEADER_XTESSEL_REQUEST_DURATION,
                    ImmutableString::CreateDynamic(value));
  return headers;
}

TEST(Response, TakesHeadersAndBodyOver) {
  HTTPHeaderMap headers = Durations({"5"});
  Payload payload = Bytes("body");
  const RecycledMemory* body = payload.get();
  const Response response(static_cast<tessel::StatusCode>(201), headers, payload, 12);
  EXPECT_TRUE(headers.empty());
  EXPECT_FALSE(payload);
  EXPECT_EQ(response.mStatus, 201);
  EXPECT_EQ(response.mPayload.get(), body);
  EXPECT_EQ(response.mHeaders.size(), 1u);
  EXPECT_EQ(response.GetUnderlyingLibraryError(), 12u);
  EXPECT_FALSE(response.IsUnderlyingLibraryError());

  const Response copy(response);
  EXPECT_EQ(copy.mPayload, response.mPayload);  // the body is shared
  EXPECT_EQ(copy.mHeaders, response.mHeaders);
}

TEST(Response, DurationReadsTheLastEntryLikeStrtoull) {
  struct Case {
    std::initializer_list<const char*> values;
    std::uint64_t ms;
  };
  const Case cases[] = {
      {{}, 0},
      {{""}, 0},
      {{"abc"}, 0},
      {{"12abc"}, 12},
      {{"  42"}, 42},
      {{"7", "1500"}, 1500},
      {{"99999999999999999999999"}, UINT64_MAX},
      {{"-1"}, UINT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Make(200, 0, Durations(c.values))->GetDurationInMS(), c.ms)
        << (c.values.size() ? *(c.values.end() - 1) : "(none)");
  }
}

TEST(Response, HeadersListAsBracedGroupsInMapOrder) {
  HTTPHeaderMap headers;
  headers.emplace(tessel::kHEADER_CONTENT_LENGTH, ImmutableString::CreateDynamic("5"));
  headers.emplace(tessel::kHEADER_XREQUEST_ID, ImmutableString::CreateDynamic(""));
  const bool lengthFirst = tessel::kHEADER_CONTENT_LENGTH < tessel::kHEADER_XREQUEST_ID;
  const std::string length = "{CONTENT-LENGTH : 5}", id = "{X-REQUEST-ID : }";
  EXPECT_EQ(Make(200, 0, headers)->GetHeadersAsUTF8String(),
            lengthFirst ? length + id : id + length);
  EXPECT_EQ(Make(200, 0)->GetHeadersAsUTF8String(), "");
}

TEST(Response, PayloadTextKeepsEveryByte) {
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(Make(200, 0, {}, Bytes(withNul))->GetPayloadAsUTF8String(), withNul);
  EXPECT_EQ(Make(200, 0)->GetPayloadAsUTF8String(), "");
  EXPECT_EQ(Make(200, 0, {}, Bytes(""))->GetPayloadAsUTF8String(), "");
}

TEST(Response, ShortenedPayloadCutsAfter306Bytes) {
  std::string body;
  for (int i = 0; i < 400; ++i) body.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(Make(200, 0)->GetShortenedPayloadAsUTF8String(), "");
  EXPECT_EQ(Make(200, 0, {}, Bytes(""))->GetShortenedPayloadAsUTF8String(), "");
  EXPECT_EQ(Make(200, 0, {}, Bytes(body.substr(0, 306)))->GetShortenedPayloadAsUTF8String(),
            body.substr(0, 306));
  const std::string cut =
      Make(200, 0, {}, Bytes(body.substr(0, 307)))->GetShortenedPayloadAsUTF8String();
  EXPECT_EQ(cut, body.substr(0, 300) + " <...>");
  EXPECT_EQ(cut.size(), 306u);
}

TEST(Response, BadSSLCACertNeedsStatusZeroAndSecureFailure) {
  EXPECT_FALSE(Response::IsBadSSLCACert(boost::shared_ptr<Response>()));
  EXPECT_TRUE(Response::IsBadSSLCACert(Make(0, ERROR_WINHTTP_SECURE_FAILURE)));
  EXPECT_FALSE(Response::IsBadSSLCACert(Make(200, ERROR_WINHTTP_SECURE_FAILURE)));
  EXPECT_FALSE(Response::IsBadSSLCACert(Make(0, ERROR_WINHTTP_TIMEOUT)));
  EXPECT_TRUE(Make(0, ERROR_WINHTTP_SECURE_FAILURE)->IsUnderlyingLibraryError());
}

class ConnectivityTrace : public ::testing::Test {
 protected:
  void SetUp() override { plinth::debug::SetTraceEnabled("tessel", 9); }
  void TearDown() override { plinth::debug::ClearTraceSettings(); }
  tessel_test::TraceCapture mCapture;
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(ConnectivityTrace, ClassifiesByErrorAndTracesEveryStatusZero) {
  struct Case {
    int status;
    std::uint32_t error;
    bool connectivity;
    bool traced;
  };
  const Case cases[] = {
      {0, ERROR_WINHTTP_CANNOT_CONNECT, true, true},
      {0, ERROR_WINHTTP_TIMEOUT, true, true},
      {0, ERROR_WINHTTP_NAME_NOT_RESOLVED, true, true},
      {0, ERROR_WINHTTP_SECURE_FAILURE, false, true},
      {0, 0, false, true},
      {404, ERROR_WINHTTP_CANNOT_CONNECT, false, false},
      {-1, ERROR_WINHTTP_CANNOT_CONNECT, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " / " + std::to_string(c.error));
    const std::size_t before = mCapture.Lines().size();
    EXPECT_EQ(Response::IsNetworkConnectivityError(Make(c.status, c.error)), c.connectivity);
    const std::vector<std::string> lines = mCapture.Lines();
    ASSERT_EQ(lines.size(), before + (c.traced ? 1 : 0));
    if (c.traced) {
      const std::string& line = lines.back();
      EXPECT_NE(line.find("<tessel> <9> "), std::string::npos) << line;
      EXPECT_TRUE(EndsWith(line, "IsNetworkConnectivityError(): UnderlyingLibraryError is " +
                                     std::to_string(c.error) + "\r\n"))
          << line;
    }
  }
  EXPECT_FALSE(Response::IsNetworkConnectivityError(boost::shared_ptr<Response>()));
}

TEST_F(ConnectivityTrace, ErrorIsTracedAsASignedNumber) {
  Response::IsNetworkConnectivityError(Make(0, 0xFFFFFFFFu));
  ASSERT_FALSE(mCapture.Lines().empty());
  EXPECT_TRUE(EndsWith(mCapture.Lines().back(), "is -1\r\n"));
}

TEST_F(ConnectivityTrace, NothingIsTracedBelowLevel9) {
  plinth::debug::SetTraceEnabled("tessel", 8);
  EXPECT_TRUE(Response::IsNetworkConnectivityError(Make(0, ERROR_WINHTTP_CANNOT_CONNECT)));
  EXPECT_TRUE(mCapture.Lines().empty());
}

}  // namespace
