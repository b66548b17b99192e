// The WinHTTP back end end to end against a scripted loopback server: what goes on the wire,
// what the receiver gets, and the request's life in the processor (cancel, replace, shutdown).
#include <gtest/gtest.h>

#include <atomic>
#include <plinth/config/Client.h>
#include <plinth/debug/DebugDatabase.h>
#include <string>
#include <vector>
#include <winhttp/Errors.h>

#include "tessel_test/Capture.h"
#include "tessel_test/ClientTest.h"
#include "tessel_test/ScriptedServer.h"
#include "tessel/Client.h"
#include "tessel/Constants.h"
#include "tessel/http/HTTPUtils.h"
#include "tessel/http/RequestID.h"
#include "win/WinHTTPProcessor.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

using plinth::utility::Guid;
using Answer = ScriptedServer::Answer;

Answer Ok(const std::string& body, std::vector<std::string> headers = {}) {
  return Answer{ScriptedServer::Response("200 OK", headers, body)};
}

using WinHTTPProcessorTest = ProcessorTest;

TEST_F(WinHTTPProcessorTest, GetSendsDefaultHeadersFirstAndDeliversTheAnswer) {
  ScriptedServer server([](const ReceivedRequest&) {
    return Ok("hello", {"content-type: text/plain", "X-Twice: 1", "X-Twice: 2"});
  });
  HTTPHeaderMap headers;
  headers.emplace(Text("X-Caller"), Text("yes"));
  headers.emplace(Text("X-Empty"), Text(""));
  const auto response = Get(server.Url("/path?b=1"), {}, headers);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_EQ(BodyOf(response), "hello");
  EXPECT_EQ(response->mUnderlyingLibraryError, 0u);
  EXPECT_EQ(HeaderOf(response, "CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(HeaderCount(response, "X-TWICE"), 2u);
  EXPECT_EQ(HeaderOf(response, "X-TWICE"), "2");
  EXPECT_EQ(HeaderCount(response, "HTTP/1.1 200 OK"), 1u);
  EXPECT_EQ(HeaderCount(response, "X-TESSEL-REQUEST-DURATION"), 1u);
  EXPECT_LT(response->GetDurationInMS(), 60000u);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const ReceivedRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/path?b=1");
  EXPECT_EQ(sent.Header("Accept-Charset"), "UTF-8");
  EXPECT_EQ(sent.Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(sent.Header("User-Agent"), "MyHost/1.2beta");
  EXPECT_FALSE(sent.HasHeader("Accept"));
  EXPECT_FALSE(sent.HasHeader("Expect"));
  EXPECT_EQ(sent.Header("X-Caller"), "yes");
  EXPECT_TRUE(sent.HasHeader("X-Empty"));
  EXPECT_EQ(sent.Header("X-Empty"), "");
  // The value that was sent is the one the response carries, and it names this request.
  const std::string requestID = sent.Header("X-Request-ID");
  EXPECT_EQ(HeaderOf(response, "X-REQUEST-ID"), requestID);
  EXPECT_EQ(requestID.substr(0, 7), "tessel-");
  EXPECT_EQ(requestID.substr(44, 36), tessel::GetProcessUniqueID().AsUTF8String());
}

TEST_F(WinHTTPProcessorTest, EveryMethodWithItsBody) {
  ScriptedServer server([](const ReceivedRequest& request) {
    return Ok(request.method + ":" + request.body + ":" + request.Header("Content-Length"));
  });
  const std::string url = server.Url("/m");
  const auto body = Bytes("payload");
  auto& p = *mProcessor;
  const ResponseReceiver receiver = mCollector.Receiver();
  struct Case {
    const char* expected;
    std::function<bool(const Guid&)> call;
  } cases[] = {
      {"GET::", [&](const Guid& id) { return p.GET(id, receiver, Text(url), {}, {}); }},
      {"DELETE::", [&](const Guid& id) { return p.DEL(id, receiver, Text(url), {}, {}); }},
      {"PUT:payload:7",
       [&](const Guid& id) { return p.PUT(id, receiver, Text(url), body, {}, {}); }},
      {"POST:payload:7",
       [&](const Guid& id) { return p.POST(id, receiver, Text(url), body, {}, {}); }},
      {"PATCH:payload:7",
       [&](const Guid& id) { return p.PATCH(id, receiver, Text(url), body, {}, {}); }},
      {"POST::0",
       [&](const Guid& id) { return p.POST(id, receiver, Text(url), Bytes(""), {}, {}); }},
  };
  for (const Case& c : cases) {
    const Guid id = Guid::CreateUnique();
    ASSERT_TRUE(c.call(id)) << c.expected;
    EXPECT_EQ(BodyOf(mCollector.WaitFor(id)), c.expected);
  }
  // HEAD: the answer's length is not checked when no body byte arrives.
  ScriptedServer head([](const ReceivedRequest&) {
    return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"};
  });
  const Guid id = Guid::CreateUnique();
  ASSERT_TRUE(p.HEAD(id, receiver, Text(head.Url("/")), {}, {}));
  const auto response = mCollector.WaitFor(id);
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_FALSE(response->mPayload);
  EXPECT_EQ(head.Requests().at(0).method, "HEAD");
}

TEST_F(WinHTTPProcessorTest, FormsGoOutAsMultipartBodies) {
  ScriptedServer server([](const ReceivedRequest&) { return Ok(""); });
  HTTPForm form{{Text("a"), "1"}, {Text("b"), "two words"}};
  HTTPHeaderMap headers;
  headers.emplace(Text("X-Caller"), Text("kept"));
  HTTPHeaderMap expectedHeaders;
  const auto expectedBody = http::ConvertFormToPayload(form, expectedHeaders);
  const std::string expected = BytesOf(expectedBody);
  for (bool put : {false, true}) {
    const Guid id = Guid::CreateUnique();
    const bool accepted = put ? mProcessor->PUTForm(id, mCollector.Receiver(),
                                                    Text(server.Url("/f")), form, headers, {})
                              : mProcessor->POSTForm(id, mCollector.Receiver(),
                                                     Text(server.Url("/f")), form, headers, {});
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(mCollector.WaitFor(id));
  }
  EXPECT_EQ(headers.size(), 1u);  // the caller's map is not changed
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].method, i == 0 ? "POST" : "PUT");
    EXPECT_EQ(requests[i].Header("CONTENT-TYPE"),
              "multipart/form-data; boundary=----------------tessel-boundary");
    EXPECT_EQ(requests[i].Header("X-Caller"), "kept");
    EXPECT_EQ(requests[i].body, expected);
  }
}

TEST_F(WinHTTPProcessorTest, CallerHeadersReplaceDefaultsAndTheLastOfANameWins) {
  ScriptedServer server([](const ReceivedRequest&) { return Ok(""); });
  HTTPHeaderMap headers;
  headers.emplace(kHEADER_USER_AGENT, Text("Mine/1"));
  headers.emplace(Text("X-Dup"), Text("first"));
  headers.emplace(Text("X-Dup"), Text("second"));
  ASSERT_TRUE(Get(server.Url("/"), {}, headers));
  const ReceivedRequest sent = server.Requests().at(0);
  EXPECT_EQ(sent.Header("User-Agent"), "Mine/1");
  EXPECT_EQ(sent.Header("X-Dup"), "second");
  std::size_t userAgents = 0;
  for (const std::string& line : sent.headerLines)
    if (line.rfind("User-Agent", 0) == 0 || line.rfind("USER-AGENT", 0) == 0) ++userAgents;
  EXPECT_EQ(userAgents, 1u);
}

TEST_F(WinHTTPProcessorTest, ServerCredentialsAreSentOnlyForUserColonPassword) {
  ScriptedServer server([](const ReceivedRequest& request) {
    if (request.Header("Authorization").empty())
      return Answer{ScriptedServer::Response("401 Unauthorized",
                                             {"WWW-Authenticate: Basic realm=\"t\""}, "")};
    return Ok(request.Header("Authorization"));
  });
  struct Case {
    const char* credentials;
    std::string expected;  // the Authorization header the server saw, empty for none
  } cases[] = {
      {"user:pass", "Basic dXNlcjpwYXNz"},
      {"  user : pass  ", "Basic dXNlcjpwYXNz"},
      {"user::pass", "Basic dXNlcjpwYXNz"},
      {"user", ""},
      {"user:pa:ss", ""},
  };
  for (const Case& c : cases) {
    Configuration configuration;
    configuration.mCredentials = boost::make_shared<plinth::UTF8String>(c.credentials);
    const auto response = Get(server.Url("/secret"), configuration);
    ASSERT_TRUE(response) << c.credentials;
    if (c.expected.empty()) {
      EXPECT_EQ(response->mStatus, 401) << c.credentials;
    } else {
      EXPECT_EQ(response->mStatus, 200) << c.credentials;
      EXPECT_EQ(BodyOf(response), c.expected) << c.credentials;
    }
  }
}

TEST_F(WinHTTPProcessorTest, TransportFailuresGiveStatusZeroAndTheSystemText) {
  // A port nobody listens on: the server is gone before the request.
  std::string refusedUrl;
  {
    refusedUrl = ScriptedServer([](const ReceivedRequest&) { return Ok(""); }).Url("/");
  }
  struct Case {
    std::string url;
    std::uint32_t error;
  } cases[] = {
      {refusedUrl, ERROR_WINHTTP_CANNOT_CONNECT},
      {"http://no-such-host.invalid/", ERROR_WINHTTP_NAME_NOT_RESOLVED},
  };
  for (const Case& c : cases) {
    const auto response = Get(c.url);
    ASSERT_TRUE(response) << c.url;
    EXPECT_EQ(response->mStatus, 0) << c.url;
    EXPECT_EQ(response->mUnderlyingLibraryError, c.error) << c.url;
    EXPECT_FALSE(BodyOf(response).empty()) << c.url;
    EXPECT_TRUE(response->IsUnderlyingLibraryError());
    EXPECT_TRUE(Response::IsNetworkConnectivityError(response));
  }
}

TEST_F(WinHTTPProcessorTest, InvalidRequestsAreRefusedAndTheirReceiversNeverCalled) {
  ScriptedServer server([](const ReceivedRequest&) { return Ok(""); });
  const ResponseReceiver receiver = mCollector.Receiver();
  EXPECT_FALSE(mProcessor->GET(Guid(), receiver, Text(server.Url("/")), {}, {}));
  EXPECT_FALSE(
      mProcessor->GET(Guid::CreateUnique(), receiver, plinth::utility::ImmutableString(), {}, {}));
  EXPECT_FALSE(
      mProcessor->GET(Guid::CreateUnique(), ResponseReceiver(), Text(server.Url("/")), {}, {}));
  const std::string port = std::to_string(server.Port());
  const std::string url = server.Url("/");
  const std::string urls[] = {
      "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/x",
      "data:text/plain,x", "http://", "", "http:///path", "http:/x", "http:x", "://127.0.0.1/",
      "http://127.0.0.1:0/", "http://127.0.0.1:65536/", "http://127.0.0.1:99999999/",
      "http://127.0.0.1:-1/", "http://127.0.0.1:8o/", "http://[::1/", "http://[::1]x/",
      "http://" + std::string(256, 'a') + "/", "http://%31%32%37.0.0.1:" + port + "/",
      "http://127.0.0.1 :" + port + "/", "http://a b/",
      // Line breaks, NUL and tabs anywhere: a URL must never put lines of its own on the wire.
      url + "\r\nX-Injected: 1", url + "x\nX-Injected: 1", url + "x\rX", url + "x\tX",
      std::string("http://127.0.0.1\0.evil/", 24), url + std::string("a\0b", 3),
      "http://127.0.0.1\r\nX-Injected: 1:" + port + "/",
      "http://user\r\nX-Injected: 1@127.0.0.1:" + port + "/"};
  for (const std::string& bad : urls)
    EXPECT_FALSE(mProcessor->GET(Guid::CreateUnique(), receiver,
                                 plinth::utility::ImmutableString::CreateDynamic(bad), {}, {}))
        << bad;
  // A header that cannot go on the wire as given refuses the request, rather than sending it
  // without the header or with another one made of it.
  struct Header {
    std::string name, value;
  };
  const Header headers[] = {{"X-Evil", "a\r\nX-Injected: 1"},
                            {"X-Evil", "a\nX-Injected: 1"},
                            {"X-Evil", "a\r"},
                            {"X-Evil", std::string("a\0b", 3)},
                            {"X-Evil: X-Injected", "1"},
                            {"", "no name"},
                            {"X Evil", "1"},
                            {"X-Evil ", "1"},
                            {"X-Evil\r\nX-Injected", "1"},
                            {std::string("X-Evil\0", 7), "1"},
                            {"X-\xC3\xA9", "1"},
                            // Framing that is not the body's: the server would read the next
                            // request as this body.
                            {"CONTENT-LENGTH", "3"},
                            {"TRANSFER-ENCODING", "chunked"}};
  for (const Header& header : headers) {
    HTTPHeaderMap evil;
    evil.emplace(plinth::utility::ImmutableString::CreateDynamic(header.name),
                 plinth::utility::ImmutableString::CreateDynamic(header.value));
    EXPECT_FALSE(mProcessor->GET(Guid::CreateUnique(), receiver, Text(url), evil, {}))
        << header.name << ": " << header.value;
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(mCollector.Calls(), 0u);
  // What is sound goes out as given: a tab inside a value, a value with a colon.
  HTTPHeaderMap fine;
  fine.emplace(Text("X-Tab"), Text("a\tb"));
  fine.emplace(Text("X-Colon"), Text("a: b"));
  ASSERT_TRUE(Get(url, {}, fine));
  EXPECT_EQ(server.Requests().at(0).Header("X-Tab"), "a\tb");
  EXPECT_EQ(server.Requests().at(0).Header("X-Colon"), "a: b");
}

TEST_F(WinHTTPProcessorTest, UserInformationInTheURLIsNeitherSentNorUsed) {
  ScriptedServer server([](const ReceivedRequest&) { return Ok(""); });
  const std::string port = std::to_string(server.Port());
  const auto response = Get("http://user:secret@127.0.0.1:" + port + "/p");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, 200);
  const ReceivedRequest sent = server.Requests().at(0);
  EXPECT_EQ(sent.target, "/p");
  EXPECT_EQ(sent.Header("Host"), "127.0.0.1:" + port);
  EXPECT_FALSE(sent.HasHeader("Authorization"));
  EXPECT_EQ(sent.text.find("secret"), std::string::npos) << sent.text;
}

TEST_F(WinHTTPProcessorTest, AClientNameWithLineBreaksGivesAUserAgentWithout) {
  plinth::config::SetClientName(u"My\r\nX-Injected: 1\tHost");
  const auto processor = win::CreateWinHTTPProcessor();
  SetTestClientName();
  ScriptedServer server([](const ReceivedRequest&) { return Ok(""); });
  const Guid id = Guid::CreateUnique();
  ASSERT_TRUE(processor->GET(id, mCollector.Receiver(), Text(server.Url("/")), {}, {}));
  ASSERT_TRUE(mCollector.WaitFor(id));
  processor->Shutdown();
  const ReceivedRequest sent = server.Requests().at(0);
  EXPECT_EQ(sent.Header("User-Agent"), "MyX-Injected:1Host/1.2beta");
  EXPECT_FALSE(sent.HasHeader("X-Injected"));
}

TEST_F(WinHTTPProcessorTest, AResponseNamingAnotherRequestRaisesTheAssertionOnly) {
  const std::string otherID = http::MakeRequestIDHeaderValue(Guid::CreateUnique()).ToString();
  ScriptedServer server(
      [&](const ReceivedRequest&) { return Ok("fine", {"X-Request-ID: " + otherID}); });
  DialogCapture capture;
  const auto response = Get(server.Url("/"));
  std::vector<Dialog> dialogs;
  for (const Dialog& dialog : capture.Dialogs())
    if (dialog.function == "tessel::win::WinRequest::ReceiveHeader" && dialog.isAssertion &&
        dialog.condition.find("RequestIDHeaderIsWrong") != std::string::npos)
      dialogs.push_back(dialog);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_EQ(BodyOf(response), "fine");
  EXPECT_EQ(HeaderOf(response, "X-REQUEST-ID"), otherID);
  EXPECT_EQ(HeaderCount(response, "X-REQUEST-ID"), 1u);
  ASSERT_EQ(dialogs.size(), 1u);
  const std::string& message = dialogs[0].message;
  EXPECT_EQ(
      message.rfind("We have received a mismatch HTTP response. See W#3675910. RequestID: ", 0),
      0u);
  EXPECT_NE(message.find(", Received: " + otherID + "\r\n"), std::string::npos);
}

TEST_F(WinHTTPProcessorTest, RedirectsAreFollowedForGetOnly) {
  ScriptedServer server([](const ReceivedRequest& request) {
    if (request.target == "/from")
      return Answer{ScriptedServer::Response("302 Found", {"Location: /to", "X-Hop: first"}, "")};
    return Ok("arrived", {"X-Hop: second"});
  });
  auto response = Get(server.Url("/from"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, 200);
  EXPECT_EQ(BodyOf(response), "arrived");
  EXPECT_EQ(HeaderCount(response, "HTTP/1.1 302 FOUND"), 1u);
  EXPECT_EQ(HeaderCount(response, "X-HOP"), 2u);
  EXPECT_EQ(HeaderOf(response, "X-HOP"), "second");

  Configuration noRedirects;
  noRedirects.mFollowRedirects = false;
  response = Get(server.Url("/from"), noRedirects);
  EXPECT_EQ(response->mStatus, 302);

  const Guid id = Guid::CreateUnique();
  ASSERT_TRUE(
      mProcessor->POST(id, mCollector.Receiver(), Text(server.Url("/from")), Bytes("x"), {}, {}));
  EXPECT_EQ(mCollector.WaitFor(id)->mStatus, 302);
}

TEST_F(WinHTTPProcessorTest, CancelDeliversMinusOneOnceAndLateCancelsDoNothing) {
  ScriptedServer server([](const ReceivedRequest& request) -> Answer {
    if (request.target == "/never") return Answer{};
    return Ok("done");
  });
  const Guid id = Guid::CreateUnique();
  ASSERT_TRUE(mProcessor->GET(id, mCollector.Receiver(), Text(server.Url("/never")), {}, {}));
  ASSERT_TRUE(server.WaitForRequests(1));
  mProcessor->TryToCancelRequest(id);
  mProcessor->TryToCancelRequest(id);
  const auto response = mCollector.WaitFor(id);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->mStatus, -1);
  EXPECT_EQ(HeaderCount(response, "X-TESSEL-REQUEST-DURATION"), 1u);
  EXPECT_EQ(HeaderCount(response, "X-REQUEST-ID"), 1u);

  const Guid done = Guid::CreateUnique();
  ASSERT_TRUE(mProcessor->GET(done, mCollector.Receiver(), Text(server.Url("/done")), {}, {}));
  ASSERT_TRUE(mCollector.WaitFor(done));
  mProcessor->TryToCancelRequest(done);
  mProcessor->TryToCancelRequest(Guid::CreateUnique());
  // Whatever was still to come has come by the time Shutdown returns.
  mProcessor->Shutdown();
  EXPECT_EQ(mCollector.CallsFor(id), 1u);
  EXPECT_EQ(mCollector.CallsFor(done), 1u);
}

TEST_F(WinHTTPProcessorTest, ALaterRequestWithTheSameIdentifierTakesThePlaceOfTheEarlier) {
  std::atomic<int> seen{0};
  ScriptedServer server([&](const ReceivedRequest& request) -> Answer {
    ++seen;
    if (request.target == "/first") return Answer{};  // the first never gets an answer
    return Ok("second");
  });
  const Guid id = Guid::CreateUnique();
  ResponseRecorder first;
  ASSERT_TRUE(mProcessor->GET(id, first.Receiver(), Text(server.Url("/first")), {}, {}));
  ASSERT_TRUE(server.WaitForRequests(1));
  ASSERT_TRUE(mProcessor->GET(id, mCollector.Receiver(), Text(server.Url("/second")), {}, {}));
  const auto response = mCollector.WaitFor(id);
  ASSERT_TRUE(response);
  EXPECT_EQ(BodyOf(response), "second");
  mProcessor->Shutdown();
  EXPECT_EQ(first.Calls(), 0u);
  EXPECT_EQ(mCollector.Calls(), 1u);
}

TEST_F(WinHTTPProcessorTest, ShutdownDeliversMinusOneToEachRequestInFlightBeforeItReturns) {
  ScriptedServer server([](const ReceivedRequest&) { return Answer{}; });
  std::vector<Guid> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(Guid::CreateUnique());
    ASSERT_TRUE(mProcessor->GET(ids.back(), mCollector.Receiver(), Text(server.Url("/")), {}, {}));
  }
  ASSERT_TRUE(server.WaitForRequests(3));
  mProcessor->Shutdown();
  EXPECT_EQ(mCollector.Calls(), 3u);
  for (const Guid& id : ids) {
    ASSERT_EQ(mCollector.CallsFor(id), 1u);
    const auto response = mCollector.WaitFor(id);
    EXPECT_EQ(response->mStatus, -1);
    EXPECT_EQ(HeaderCount(response, "X-TESSEL-REQUEST-DURATION"), 1u);
    EXPECT_EQ(HeaderCount(response, "X-REQUEST-ID"), 1u);
  }
  mProcessor->Shutdown();
  EXPECT_EQ(mCollector.Calls(), 3u);
  // Refused from now on, and nothing else runs on the executor.
  EXPECT_FALSE(
      mProcessor->GET(Guid::CreateUnique(), mCollector.Receiver(), Text(server.Url("/")), {}, {}));
  EXPECT_FALSE(mProcessor->ExecuteAsync([] {}, 0));
  EXPECT_EQ(mCollector.Calls(), 3u);
}

TEST_F(WinHTTPProcessorTest, ReceiversRunOnTheExecutorAndMayCallTheClientAgain) {
  ScriptedServer server([](const ReceivedRequest&) { return Ok("x"); });
  std::atomic<bool> onExecutor{false};
  const Guid second = Guid::CreateUnique();
  auto processor = mProcessor;
  ResponseRecorder& collector = mCollector;
  const std::string url = server.Url("/");
  ResponseReceiver chained = [&, processor](const Guid&, const boost::shared_ptr<Response>&) {
    onExecutor = processor->IsExecutorThread();
    processor->GET(second, collector.Receiver(), Text(url), {}, {});
  };
  ASSERT_TRUE(mProcessor->GET(Guid::CreateUnique(), chained, Text(url), {}, {}));
  ASSERT_TRUE(mCollector.WaitFor(second));
  EXPECT_TRUE(onExecutor.load());
  EXPECT_FALSE(mProcessor->IsExecutorThread());
}

TEST_F(WinHTTPProcessorTest, GzipBodiesAreInflatedOrPassedThrough) {
  const std::string plain(100000, 'z');
  const std::string gzip = BytesOf(http::CompressPayload(Bytes(plain)));
  ScriptedServer server(
      [&](const ReceivedRequest&) { return Ok(gzip, {"Content-Encoding: gzip"}); });
  EXPECT_TRUE(BodyOf(Get(server.Url("/"))) == plain);
  Configuration raw;
  raw.mDecompressResponse = false;
  EXPECT_TRUE(BodyOf(Get(server.Url("/"), raw)) == gzip);
}

TEST_F(WinHTTPProcessorTest, OneConnectionHandlePerHostAndPortWithTheHostsCaseKept) {
  auto& processor = static_cast<win::WinHTTPProcessor&>(*mProcessor);
  const win::WinHTTPHandle session = processor.GetSession();
  ASSERT_TRUE(session);
  const auto a = processor.GetConnection(session, u"localhost", 80);
  EXPECT_TRUE(a);
  EXPECT_EQ(processor.GetConnection(session, u"localhost", 80), a);
  EXPECT_NE(processor.GetConnection(session, u"LOCALHOST", 80), a);
  EXPECT_NE(processor.GetConnection(session, u"localhost", 81), a);
  // Shutdown empties the cache and lets the session go; shares held elsewhere stay valid.
  mProcessor->Shutdown();
  EXPECT_FALSE(processor.GetSession());
  EXPECT_TRUE(a);
}

}  // namespace
}  // namespace tessel::testing
