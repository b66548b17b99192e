// A child made by fork after the process-wide processor was made has none of the threads that
// carry and deliver requests: its requests are refused at once, cancels and Shutdown do nothing,
// and it exits without waiting for the parent's threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tessel_test/ClientTest.h"
#include "tessel_test/ScriptedServer.h"
#include "tessel/Client.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;
using plinth::utility::Guid;

struct ChildCase {
  const char* name;
  // What the child does before it exits; its exit code is the test's verdict (0: as it should).
  std::function<int(const std::string& url)> child;
};

class ForkedChild : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ForkedChild, GetsARefusalOrNothingAndExits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A child forked from a threaded process may inherit the sanitizer's allocator locked by another
  // thread, and then hangs in the sanitizer's own exit checks; the normal build runs this test.
  GTEST_SKIP() << "fork of a threaded process under a sanitizer";
#endif
  SetTestClientName();
  GTEST_FLAG_SET(death_test_style, "fast");
  ScriptedServer server([](const ReceivedRequest& request) {
    if (request.target == "/held") return ScriptedServer::Answer{};
    return ScriptedServer::Answer{ScriptedServer::Response("200 OK", {}, "ok")};
  });
  ResponseRecorder recorder;
  const Guid answered = Guid::CreateUnique();
  ASSERT_TRUE(tessel::GET(answered, recorder.Receiver(), Text(server.Url("/")), {}, {}));
  ASSERT_TRUE(recorder.WaitFor(answered));
  // One request stays in flight across the fork.
  const Guid held = Guid::CreateUnique();
  ASSERT_TRUE(tessel::GET(held, recorder.Receiver(), Text(server.Url("/held")), {}, {}));
  ASSERT_TRUE(server.WaitForRequests(2));

  const std::string url = server.Url("/");
  EXPECT_EXIT(std::exit(GetParam().child(url)), ::testing::ExitedWithCode(0), "");

  // The parent's processor is untouched by what the child did.
  const Guid after = Guid::CreateUnique();
  ASSERT_TRUE(tessel::GET(after, recorder.Receiver(), Text(url), {}, {}));
  ASSERT_TRUE(recorder.WaitFor(after));
  EXPECT_EQ(recorder.WaitFor(after)->mStatus, 200);
  tessel::TryToCancelRequest(held);
  ASSERT_TRUE(recorder.WaitFor(held));
  EXPECT_EQ(recorder.WaitFor(held)->mStatus, kStatusCodeCancelled);
}

int Refused(bool accepted) { return accepted ? 1 : 0; }

const ChildCase kChildCases[] = {
    {"ExitAtOnce", [](const std::string&) { return 0; }},
    {"Get",
     [](const std::string& url) {
       return Refused(
           tessel::GET(Guid::CreateUnique(), ResponseRecorder().Receiver(), Text(url), {}, {}));
     }},
    {"GetThroughTheProcessor",
     [](const std::string& url) {
       return Refused(tessel::http::GetGlobalRequestProcessor()->PATCH(
           Guid::CreateUnique(), ResponseRecorder().Receiver(), Text(url), nullptr, {}, {}));
     }},
    {"CancelThenShutdown",
     [](const std::string& url) {
       tessel::TryToCancelRequest(Guid::CreateUnique());
       tessel::Shutdown();
       return Refused(
           tessel::GET(Guid::CreateUnique(), ResponseRecorder().Receiver(), Text(url), {}, {}));
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ForkedChild, ::testing::ValuesIn(kChildCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessel::testing
