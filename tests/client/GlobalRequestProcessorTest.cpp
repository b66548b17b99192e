// The exported client functions and the process-wide processor, in a process of their own: the
// tests run in order, from a process that has made no processor and named no client yet.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tessel_test/Capture.h"
#include "tessel_test/ClientTest.h"
#include "tessel_test/ScriptedServer.h"
#include "client/GlobalRequestProcessor.h"
#include "tessel/Client.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

using plinth::utility::Guid;
using Answer = ScriptedServer::Answer;

// The reply body is method, blank, User-Agent value, blank, request body. A GET with no agent and
// no body comes back as "GET  " with two blanks, and a PUT of "data" as "PUT  data"; the expected
// strings below depend on this layout.
ScriptedServer::RequestScript Echo() {
  return [](const ReceivedRequest& request) {
    return Answer{ScriptedServer::Response(
        "200 OK", {}, request.method + " " + request.Header("User-Agent") + " " + request.body)};
  };
}

// The flag it reads belongs to the whole process, so this test has to stay ahead of those that
// send a request.
TEST(GlobalClient, ShutdownAsTheFirstCallMakesNoProcessor) {
  tessel::Shutdown();
  EXPECT_FALSE(http::GlobalRequestProcessorWasCreated());
}

// The host has named no client: the processor raises its assertion once, when it is made, and
// sends no user agent.
TEST(GlobalClient, ThreadsArrivingTogetherShareOneProcessor) {
  // If a test that names the client ran first, no assertion would be raised and the dialog count
  // below would be 0. The test that sets names therefore comes last.
  ASSERT_FALSE(plinth::config::IsClientNameInitialized());
  DialogCapture capture;
  ScriptedServer server(Echo());
  ResponseRecorder collector;
  const Guid first = Guid::CreateUnique(), second = Guid::CreateUnique();
  // Each thread writes only its own slot, and the slots are read after both joins, so no lock is
  // needed.
  const Guid* seen[2] = {nullptr, nullptr};
  std::thread a([&] {
    EXPECT_TRUE(tessel::GET(first, collector.Receiver(), Text(server.Url("/a")), {}, {}));
    seen[0] = &tessel::GetProcessUniqueID();
  });
  std::thread b([&] {
    EXPECT_TRUE(tessel::GET(second, collector.Receiver(), Text(server.Url("/b")), {}, {}));
    seen[1] = &tessel::GetProcessUniqueID();
  });
  a.join();
  b.join();
  std::vector<Dialog> dialogs;
  // Dialogs with other conditions are left out, so the count covers just this assertion. One
  // dialog for two racing first calls shows that the processor was made once.
  for (const Dialog& dialog : capture.Dialogs())
    if (dialog.condition == "plinth::config::IsClientNameInitialized()") dialogs.push_back(dialog);
  EXPECT_EQ(dialogs.size(), 1u);
  // EXPECT_EQ lets the test go on after a failure, and back() on an empty vector would be
  // undefined.
  if (!dialogs.empty()) {
    EXPECT_EQ(dialogs.back().message, "HubClient: Client name has not been initialized\r\n");
    EXPECT_EQ(dialogs.back().function, "tessel::`anonymous-namespace'::DetermineUserAgent");
  }
  EXPECT_TRUE(http::GlobalRequestProcessorWasCreated());
  EXPECT_EQ(*seen[0], *seen[1]);
  EXPECT_FALSE(seen[0]->IsNull());
  EXPECT_EQ(tessel::GetProcessUniqueID(), *seen[0]);
  EXPECT_EQ(http::GetGlobalRequestProcessor()->GetProcessUniqueID(), *seen[0]);
  EXPECT_EQ(BodyOf(collector.WaitFor(first)), "GET  ");
  EXPECT_EQ(BodyOf(collector.WaitFor(second)), "GET  ");
  for (const auto& request : server.Requests()) EXPECT_FALSE(request.HasHeader("User-Agent"));
}

TEST(GlobalClient, EveryExportedFunctionReachesTheProcessWideProcessor) {
  ScriptedServer server(Echo());
  ResponseRecorder collector;
  const auto url = Text(server.Url("/"));
  const auto body = Bytes("data");
  const HTTPForm form{{Text("f"), "v"}};
  // expectedStart is compared as a prefix, because a form body goes on after the start of its
  // boundary line.
  struct Case {
    const char* expectedStart;
    std::function<bool(const Guid&)> call;
  } cases[] = {
      {"GET", [&](const Guid& id) { return tessel::GET(id, collector.Receiver(), url, {}, {}); }},
      {"HEAD", [&](const Guid& id) { return tessel::HEAD(id, collector.Receiver(), url, {}, {}); }},
      {"DELETE",
       [&](const Guid& id) { return tessel::DEL(id, collector.Receiver(), url, {}, {}); }},
      {"PUT  data",
       [&](const Guid& id) { return tessel::PUT(id, collector.Receiver(), url, body, {}, {}); }},
      {"POST  data",
       [&](const Guid& id) { return tessel::POST(id, collector.Receiver(), url, body, {}, {}); }},
      {"PUT  ------------------tessel-boundary",
       [&](const Guid& id) {
         return tessel::PUTForm(id, collector.Receiver(), url, form, {}, {});
       }},
      {"POST  ------------------tessel-boundary",
       [&](const Guid& id) {
         return tessel::POSTForm(id, collector.Receiver(), url, form, {}, {});
       }},
      {"PATCH  data",
       [&](const Guid& id) {
         // PATCH is called on the processor object itself, while the other cases go through the
         // exported functions.
         return http::GetGlobalRequestProcessor()->PATCH(id, collector.Receiver(), url, body, {},
                                                         {});
       }},
  };
  for (const Case& c : cases) {
    const Guid id = Guid::CreateUnique();
    ASSERT_TRUE(c.call(id)) << c.expectedStart;
    const auto response = collector.WaitFor(id);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->mStatus, 200);
    // A HEAD response has no body for the client to read, so its status is the only thing
    // compared.
    if (std::string(c.expectedStart) != "HEAD") {
      EXPECT_EQ(BodyOf(response).rfind(c.expectedStart, 0), 0u) << BodyOf(response);
    }
  }
  // Cancelling an identifier that is not in flight does nothing.
  tessel::TryToCancelRequest(Guid::CreateUnique());
  // One call for each of the eight cases; the cancellation above adds none.
  EXPECT_EQ(collector.Calls(), 8u);
}

TEST(GlobalClient, AfterShutdownEveryRequestIsRefused) {
  // An Answer without bytes makes the server hold the connection open, so the request stays in
  // flight until Shutdown ends it.
  ScriptedServer server([](const ReceivedRequest&) { return Answer{}; });
  ResponseRecorder collector;
  const Guid pending = Guid::CreateUnique();
  ASSERT_TRUE(tessel::GET(pending, collector.Receiver(), Text(server.Url("/")), {}, {}));
  // Without this wait, Shutdown could run before the request had reached the server.
  ASSERT_TRUE(server.WaitForRequests(1));
  const Guid before = tessel::GetProcessUniqueID();
  tessel::Shutdown();
  // The count is read without waiting, so Shutdown must have delivered the pending request, with
  // status -1, before it returned.
  EXPECT_EQ(collector.CallsFor(pending), 1u);
  EXPECT_EQ(collector.WaitFor(pending)->mStatus, -1);
  EXPECT_FALSE(
      tessel::GET(Guid::CreateUnique(), collector.Receiver(), Text(server.Url("/")), {}, {}));
  EXPECT_FALSE(tessel::POST(Guid::CreateUnique(), collector.Receiver(), Text(server.Url("/")),
                            Bytes("x"), {}, {}));
  // `before` is a copy taken ahead of the shutdown, so this compares values and not one object
  // with itself.
  EXPECT_EQ(tessel::GetProcessUniqueID(), before);
  tessel::Shutdown();
  // The total stays at the one cancelled request: the refused requests and the second Shutdown do
  // not call the receiver.
  EXPECT_EQ(collector.Calls(), 1u);
}

TEST(GlobalClient, TheUserAgentIsTheClientNameAndVersionWithoutBlanks) {
  ScriptedServer server(Echo());
  struct Case {
    const char16_t* name;
    const char16_t* version;
    const char* userAgent;
  } cases[] = {
      {u"My Host", u"", "MyHost"},
      {u"My Host", u"1.2 beta", "MyHost/1.2beta"},
      {u" A  B ", u" 3 ", "AB/3"},
  };
  for (const Case& c : cases) {
    plinth::config::SetClientName(c.name);
    plinth::config::SetClientVersion(c.version);
    // Each case makes its own processor once the name and version are set; the process-wide one
    // was shut down by the test before.
    const auto processor = win::CreateWinHTTPProcessor();
    ResponseRecorder collector;
    const Guid id = Guid::CreateUnique();
    ASSERT_TRUE(processor->GET(id, collector.Receiver(), Text(server.Url("/")), {}, {}));
    // The blank at the end stands before the empty request body. An empty version also drops the
    // slash: "MyHost", not "MyHost/".
    EXPECT_EQ(BodyOf(collector.WaitFor(id)), std::string("GET ") + c.userAgent + " ")
        << c.userAgent;
    processor->Shutdown();
  }
}

}  // namespace
}  // namespace tessel::testing
