// DefaultNotFoundService: the page it answers with.
#include <gtest/gtest.h>

#include "ServerTestSupport.h"

namespace tessel::http::server::test {
namespace {

// Asks a running server with no registered service for a few paths and compares the whole 404 page
// byte for byte: a fixed start, the path escaped for HTML, and a fixed end.
TEST(NotFoundPage, NamesTheResourceEscapedAndSetsNoHeaders) {
  Server server(0, true);
  ASSERT_TRUE(server.Start());
  const std::string start =
      "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1><p>The URL ";
  const std::string end = " was not found on this server.</p></body></html>";
  ASSERT_EQ(start.size(), 82u);
  ASSERT_EQ(end.size(), 48u);
  // The second row covers the five escaped characters in one path. The last row has a query, which
  // the page leaves out, so only /q is shown.
  const struct {
    const char* target;
    const char* shown;
  } cases[] = {
      {"/plain/path", "/plain/path"},
      {"/a<b>&c\"d'e", "/a&lt;b&gt;&amp;c&quot;d&#39;e"},
      {"/<script>alert(1)</script>", "/&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"/q?x=<y>", "/q"},
  };
  for (const auto& c : cases) {
    const Reply reply = RawGet(server.GetPort(), c.target);
    EXPECT_EQ(reply.status, 404) << c.target;
    EXPECT_EQ(reply.reason, "Not Found");
    EXPECT_EQ(reply.body, start + c.shown + end) << c.target;
    EXPECT_EQ(reply.Header("content-type"), "") << "the page sets no header of its own";
  }
}

}  // namespace
}  // namespace tessel::http::server::test
