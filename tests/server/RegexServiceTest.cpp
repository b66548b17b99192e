// RegexService: routing by regular expression, its match, and its fallback to the not-found
// service.
#include <gtest/gtest.h>

#include <mutex>

#include "ServerTestSupport.h"

namespace tessel::http::server::test {
namespace {

// A service that answers with its name and remembers the match of the last request, and the
// request itself: the match points into the request's resource text.
struct MatchRecorder {
  std::mutex mutex;
  boost::shared_ptr<Request> request;
  boost::optional<Request::RegexMatch> match;
  std::string resource;

  boost::shared_ptr<Service> Make(const std::string& name) {
    return MakeService([this, name](const boost::shared_ptr<Request>& request,
                                    const boost::shared_ptr<MutableResponse>& response,
                                    const ResponseCallback& done) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        this->request = request;
        match = request->GetRegexMatch();
        resource = request->GetResource().ToString();
      }
      response->SetPayload(Bytes(name));
      done(response);
    });
  }
};

class RegexRouting : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()); }
  Reply Get(const std::string& target) { return RawGet(server.GetPort(), target); }
  void Register(const std::string& expression, const std::string& name,
                boost::regex::flag_type flags = boost::regex::normal) {
    auto service = recorder.Make(name);
    ASSERT_TRUE(server.RegisterService(boost::regex(expression, flags), service)) << expression;
  }

  Server server{0, true};
  MatchRecorder recorder;
};

TEST_F(RegexRouting, MatchesTheWholeResourceAsReceived) {
  Register("/a", "exact a");
  Register("/a/", "a with slash");
  Register("/user/([0-9]+)", "user");
  const struct {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/a", 200, "exact a"},    {"/a/", 200, "a with slash"}, {"/a/b", 404, nullptr},
      {"/user/42", 200, "user"}, {"/user/42x", 404, nullptr},  {"/xuser/42", 404, nullptr},
  };
  for (const auto& c : cases) {
    const Reply reply = Get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (c.body) {
      EXPECT_EQ(reply.body, c.body) << c.target;
    }
  }
  Get("/user/1234?q=5");
  std::lock_guard<std::mutex> lock(recorder.mutex);
  ASSERT_TRUE(recorder.match);
  EXPECT_EQ((*recorder.match)[0].str(), "/user/1234");
  EXPECT_EQ((*recorder.match)[1].str(), "1234");
}

TEST_F(RegexRouting, PathsClaimBeforeExpressionsAndRepeatsAreRefused) {
  Register("/p.*", "regex");
  auto path = MakeTextService("path");
  ASSERT_TRUE(server.RegisterService(Text("/path"), path));
  auto again = MakeTextService("again");
  EXPECT_FALSE(server.RegisterService(boost::regex("/p.*"), again)) << "same text and flags";
  EXPECT_TRUE(server.RegisterService(boost::regex("/p.*", boost::regex::icase), again))
      << "same text, other flags: another entry";
  auto root = MakeTextService("root");
  EXPECT_FALSE(server.RegisterService(Text("/"), root)) << "the root belongs to the expressions";
  EXPECT_EQ(Get("/path/x").body, "path");
  EXPECT_EQ(Get("/pony").body, "regex") << "the first registration keeps the text";
}

TEST_F(RegexRouting, OverlappingExpressionsGoToTheFirstAndAreReported) {
  ReportCapture capture;
  Register("/ab", "ab");
  Register("/a.*", "a-any");
  Register("/a[b]", "a-class");
  // Table order is by text: "/a.*" < "/a[b]" < "/ab".
  EXPECT_EQ(Get("/ab").body, "a-any");
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_TRUE(recorder.match);
    EXPECT_EQ((*recorder.match)[0].str(), "/ab");
  }
  const auto dialogs = capture.Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].condition, "!service");
  EXPECT_TRUE(dialogs[0].isAssertion);
  EXPECT_EQ(dialogs[0].function, "tessel::http::server::RegexService::FulfillResource");
  EXPECT_EQ(dialogs[0].message,
            "Multiple matching regex services! /a.* and /a[b] matched the URL /ab\r\n");
  EXPECT_EQ(dialogs[1].message,
            "Multiple matching regex services! /a.* and /ab matched the URL /ab\r\n");
}

// Long resources (the head allows up to 64 KiB) against the expressions users register. Boost's
// matcher is not recursive and bounds its own memory and steps: where it gives up, the request
// is answered 500 and reported, as a service that threw; the server goes on serving.
TEST_F(RegexRouting, LongResourcesAreMatchedOrAnswered500WithinBounds) {
  ReportCapture capture;
  Register("/api/(.*)", "api");
  Register("/d/(\\w+/)*\\w+", "words");
  Register("/(a|b)*", "alternation");
  const auto repeat = [](const std::string& piece, std::size_t times) {
    std::string text = "/";
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  const struct {
    std::string target;
    int status;
    const char* body;
  } cases[] = {
      {"/api/" + std::string(60 * 1024, 'x'), 200, "api"},
      {"/d" + repeat("w/", 30 * 1024) + "w", 200, "words"},
      {repeat("ab", 512), 200, "alternation"},
      {repeat("ab", 30 * 1024), 500, ""},  // the matcher runs out of its own stack
      {"/api/after", 200, "api"},
  };
  for (const auto& c : cases) {
    const Reply reply = Get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target.size();
    EXPECT_EQ(reply.body, c.body) << c.target.size();
  }
  std::size_t reported = 0;
  for (const auto& record : capture.Records()) {
    if (record.category == "tessel::Server") {
      ++reported;
      EXPECT_EQ(record.message, "Caught an exception while fulfilling a resource");
    }
  }
  EXPECT_EQ(reported, 1u);
}

TEST_F(RegexRouting, UnmatchedResourcesGoToTheNotFoundServiceWithoutAMatch) {
  Register("/only", "only");
  EXPECT_EQ(Get("/other").status, 404);
  auto custom = recorder.Make("custom not found");
  server.RegisterNotFoundService(custom);
  EXPECT_EQ(Get("/other").body, "custom not found") << "as the regex service's fallback";
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_FALSE(recorder.match);
    EXPECT_EQ(recorder.resource, "/other");
  }
  // A target the root key does not claim goes to the not-found service directly.
  const Reply reply = ParseReply(
      RawExchange(server.GetPort(), "OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(reply.body, "custom not found");
}

}  // namespace
}  // namespace tessel::http::server::test
