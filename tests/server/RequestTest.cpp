// Request: the getters over a parsed request, copies, and the methods it names.
#include <gtest/gtest.h>

#include "DispatchFixture.h"
#include "ServerTestSupport.h"
#include "tessel/Constants.h"

namespace tessel::http::server::test {
namespace {

using plinth::utility::ImmutableString;

// Sends raw requests to the fixture's port and then examines the Request that LastRequest() hands
// back. The exchange has to finish first, since LastRequest() reports on what the service has
// already received. One test reads every part of a single rich request, the other sends a series
// that differs in the method.
TEST_F(Dispatch, RequestGettersReadTheParsedRequest) {
  const std::string wire =
      "POST /s/sub?alpha=1&beta=two+words&alpha=3 HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: text/plain\r\nX-Empty:\r\nX-Mixed-Case: Value\r\nContent-Length: 5\r\n"
      "Connection: close\r\n\r\nhello";
  ASSERT_EQ(ParseReply(RawExchange(port, wire)).status, 200);
  const boost::shared_ptr<Request> request = LastRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->GetMethod(), kMETHOD_POST);
  EXPECT_EQ(request->GetResource(), Text("/s/sub"));
  EXPECT_EQ(request->GetHeaderValue(Text("content-type")), Text("text/plain"));
  EXPECT_EQ(request->GetHeaderValue(Text("X-MIXED-CASE")), Text("Value"));
  // Through this getter an empty header and an absent one look the same: both come back null.
  EXPECT_TRUE(request->GetHeaderValue(Text("X-Empty")).IsNull()) << "an empty value";
  EXPECT_TRUE(request->GetHeaderValue(Text("X-Absent")).IsNull());
  EXPECT_TRUE(request->GetHeaderValue(ImmutableString()).IsNull());
  const tessel::HTTPHeaderMap headers = request->GetHeaders();
  EXPECT_EQ(headers.count(Text("X-Mixed-Case")), 1u) << "names keep the client's case";
  // Field names are found whatever their case, and alpha=1 wins over the later alpha=3.
  EXPECT_EQ(request->GetFormValue(Text("ALPHA")), "1") << "the first of several";
  EXPECT_EQ(request->GetFormValue(Text("beta")), "two words");
  EXPECT_EQ(request->GetFormValue(Text("gamma")), "");
  // The marker text shows that a failed lookup leaves the caller's string alone.
  std::string value = "untouched";
  EXPECT_FALSE(request->GetFormValue(Text("gamma"), value));
  EXPECT_FALSE(request->GetFormValue(ImmutableString(), value));
  EXPECT_EQ(value, "untouched");
  EXPECT_TRUE(request->GetFormValue(Text("beta"), value));
  EXPECT_EQ(value, "two words");
  const tessel::HTTPForm form = request->GetFormW();
  // Repeated names stay separate entries: alpha, beta, alpha.
  ASSERT_EQ(form.size(), 3u);
  EXPECT_EQ(form[0].mName, Text("alpha"));
  const auto payload = request->GetPayload();
  ASSERT_TRUE(payload);
  EXPECT_EQ(BytesOf(payload), "hello");
  EXPECT_FALSE(request->GetRegexMatch());

  // A copy answers the same, also after the request is done and the server forgets it.
  const Request copy(*request);
  EXPECT_EQ(copy.GetRequestID(), request->GetRequestID());
  EXPECT_FALSE(copy.GetRequestID().IsNull());
  EXPECT_EQ(copy.GetFormValue(Text("beta")), "two words");
  EXPECT_EQ(copy.GetPayload()->Size(), 5u);
}

TEST_F(Dispatch, MethodsMapToTheConstantsOrTheirOwnText) {
  const struct {
    const char* method;
    // Null marks a method without a constant in this table; for it the text alone is compared.
    // GETX begins like GET and must still keep its own text.
    const ImmutableString* constant;
  } cases[] = {
      {"GET", &kMETHOD_GET}, {"HEAD", &kMETHOD_HEAD},     {"POST", &kMETHOD_POST},
      {"PUT", &kMETHOD_PUT}, {"DELETE", &kMETHOD_DELETE}, {"PATCH", nullptr},
      {"GETX", nullptr},     {"PROPFIND", nullptr},
  };
  for (const auto& c : cases) {
    RawGet(port, "/s", c.method);
    const auto request = LastRequest();
    ASSERT_TRUE(request) << c.method;
    const ImmutableString method = request->GetMethod();
    EXPECT_EQ(method.ToString(), c.method);
    if (c.constant) {
      EXPECT_EQ(method, *c.constant);
    }
    EXPECT_FALSE(request->GetPayload()) << "no body";
  }
  // PROPFIND is the last row of the table, so it is the request remembered now.
  EXPECT_EQ(LastRequest()->GetMethod(), Text("PROPFIND"));
}

}  // namespace
}  // namespace tessel::http::server::test
