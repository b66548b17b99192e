// Raw requests as hostile clients and conformance probes send them, one connection each: the
// answers they get, and whether the connection is closed afterwards. After a framing fault
// nothing more is answered on that connection, so each refused case carries a valid request
// behind the fault that must stay unanswered.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture.hpp"
#include "sized_requests.hpp"

namespace {

using namespace pion_test;
using namespace tessel_test;
using pion::http::request_ptr;
using pion::tcp::connection_ptr;

// Answers with what was received: method, resource, body.
void echo(const request_ptr& req, const connection_ptr& conn) {
  answer(req, conn,
         req->get_method() + " " + req->get_resource() + " " +
             std::string(req->get_content(), req->get_content_length()));
}

const std::string kFollowUp = "GET /after HTTP/1.1\r\nHost: x\r\n\r\n";

struct exchange_case {
  const char* what;
  std::string bytes;
  std::vector<int> statuses;    // the answers, in order
  bool closes;                  // the server closes after them
  std::string first_body = "";  // when given, the first answer's body
};

class Framing : public ServerTest {
 protected:
  void SetUp() override {
    server->add_resource("/", echo);
    start();
  }

  void check(const exchange_case& c) {
    RawClient client(port);
    ASSERT_TRUE(client.Connected()) << c.what;
    // The server may refuse before it has read everything, so a failed send is no failure.
    client.Send(c.bytes + kFollowUp);
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      const auto a = client.ReadReply();
      EXPECT_EQ(a.status, c.statuses[i]) << c.what << ", answer " << i;
      EXPECT_EQ(a.version, "HTTP/1.1") << c.what;
      EXPECT_FALSE(a.Header("Date").empty()) << c.what;
      if (i == 0 && !c.first_body.empty()) {
        EXPECT_EQ(a.body, c.first_body) << c.what;
      }
    }
    if (c.closes) {
      EXPECT_TRUE(client.WaitClosed()) << c.what;
      EXPECT_EQ(client.ReadAll(), "") << c.what << ": answered after the close";
    } else {
      const auto after = client.ReadReply();
      EXPECT_EQ(after.status, 200) << c.what << ": the connection stays usable";
      EXPECT_EQ(after.body, "GET /after ") << c.what;
    }
  }
};

TEST_F(Framing, FaultsAreRefusedAndCloseTheConnection) {
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const exchange_case cases[] = {
      // RFC 9112 section 6.1: Transfer-Encoding in HTTP/1.0 is faulty framing.
      {"HTTP/1.0 keep-alive with chunked",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: "
       "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       {400},
       true},
      {"HTTP/1.0 with chunked",
       "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       {400},
       true},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       {400},
       true},
      // RFC 9112 section 7.1.1: a chunk line is parsed within its line.
      {"unbalanced quote in a chunk extension",
       chunked + "5;a=\"abc;b=1\r\nhello\r\n0\r\n\r\n",
       {400},
       true},
      {"bad chunk size", chunked + "5x\r\nhello\r\n0\r\n\r\n", {400}, true},
      {"bare LF in a chunk line", chunked + "5\nhello\r\n0\r\n\r\n", {400}, true},
      {"chunk data too long", chunked + "3\r\nhello\r\n0\r\n\r\n", {400}, true},
      {"length list",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5, 5\r\n\r\nhello",
       {400},
       true},
      {"signed length",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +5\r\n\r\nhello",
       {400},
       true},
      {"folded field", "GET / HTTP/1.1\r\nHost: x\r\nX: a\r\n b\r\n\r\n", {400}, true},
      {"bare CR", "GET / HTTP/1.1\r\nHost: x\rX: 1\r\n\r\n", {400}, true},
      // RFC 9112 section 3.2: Host.
      {"no Host", "GET / HTTP/1.1\r\n\r\n", {400}, true},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", {400}, true},
      {"Host list", "GET / HTTP/1.1\r\nHost: a, b\r\n\r\n", {400}, true},
      // RFC 9112 section 3.2: request targets.
      {"asterisk for GET", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", {400}, true},
      {"no leading slash", "GET echo HTTP/1.1\r\nHost: x\r\n\r\n", {400}, true},
      // RFC 9112 section 6.1: an unknown transfer coding.
      {"deflate then chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: deflate, chunked\r\n\r\n0\r\n\r\n",
       {501},
       true},
      // RFC 9110 section 2.5: another major version is not served.
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", {505}, true},
      {"HTTP/3.0", "GET / HTTP/3.0\r\nHost: x\r\n\r\n", {505}, true},
      {"two-digit minor version", "GET / HTTP/1.10\r\nHost: x\r\n\r\n", {400}, true},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", {400}, true},
      // The limits, one byte past each.
      {"target over the limit",
       "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       {414},
       true},
      {"head one byte over the limit", head_of_size(64 * 1024 + 1), {431}, true},
      {"chunk line one byte over the limit",
       chunked + chunk_line_of_size(4097) + "hello\r\n0\r\n\r\n",
       {400},
       true},
      {"trailers one byte over the limit",
       chunked + "5\r\nhello\r\n0\r\n" + trailers_of_size(64 * 1024 + 1),
       {431},
       true},
      // RFC 9110 section 10.1.1: 100-continue is the only expectation met.
      {"unknown expectation",
       "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue, x\r\nContent-Length: 2\r\n\r\nhi",
       {417},
       true},
      {"unknown expectation without a body",
       "GET / HTTP/1.1\r\nHost: x\r\nExpect: x\r\n\r\n",
       {417},
       true},
      // A fault in the second of two pipelined requests: the first is answered.
      {"fault after a good request",
       "GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET two HTTP/1.1\r\nHost: x\r\n\r\n",
       {200, 400},
       true,
       "GET /one "},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(Framing, WellFormedNearCasesAreServed) {
  const std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const exchange_case cases[] = {
      // RFC 9112 section 2.2: empty lines before a request line are ignored.
      {"empty line before the request",
       "\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n",
       {200},
       false,
       "GET /a "},
      {"empty lines between pipelined requests",
       "GET /a HTTP/1.1\r\nHost: x\r\n\r\n\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n",
       {200, 200},
       false,
       "GET /a "},
      {"pipelined requests",
       "GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: "
       "2\r\n\r\nhi",
       {200, 200},
       false,
       "GET /a "},
      {"chunked upload with extensions and trailer",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3;a=\"q;\\\"x\";b\r\nabc\r\n2\r\nde\r\n0\r\n"
       "T: 1\r\n\r\n",
       {200},
       false,
       "POST /c abcde"},
      {"length with blanks around it",
       "POST /l HTTP/1.1\r\nHost: x\r\nContent-Length:  2 \r\n\r\nhi",
       {200},
       false,
       "POST /l hi"},
      {"absolute-form",
       "GET http://x:1/abs?q HTTP/1.1\r\nHost: x\r\n\r\n",
       {200},
       false,
       "GET /abs "},
      {"asterisk for OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", {404}, false},
      {"HTTP/1.0 keep-alive",
       "GET /k HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       {200},
       false,
       "GET /k "},
      {"HTTP/1.0 with a body",
       "POST /p HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi",
       {200},
       true,
       "POST /p hi"},
      {"HTTP/1.1 close", "GET /z HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {200}, true},
      // RFC 9110 section 2.5: a later minor version is served as HTTP/1.1.
      {"HTTP/1.2", "GET /v HTTP/1.2\r\nHost: x\r\n\r\n", {200}, false, "GET /v "},
      // The limits, exactly.
      {"head right at the limit", head_of_size(64 * 1024), {200}, false, "GET /s "},
      {"request line right at the limit",
       long_target_head_of_size(64 * 1024),
       {200},
       false,
       "GET /t/" + std::string(64 * 1024 - 29, 'a') + " "},
      {"chunk line right at the limit",
       chunked + chunk_line_of_size(4096) + "hello\r\n0\r\n\r\n",
       {200},
       false,
       "POST / hello"},
      {"trailers right at the limit",
       chunked + "5\r\nhello\r\n0\r\n" + trailers_of_size(64 * 1024),
       {200},
       false,
       "POST / hello"},
      {"100-continue twice",
       "PUT /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nExpect: 100-continue\r\n"
       "Content-Length: 2\r\n\r\nhi",
       {200},
       false,
       "PUT /e hi"},
      {"unknown expectation on HTTP/1.0",
       "GET /e HTTP/1.0\r\nConnection: keep-alive\r\nExpect: x\r\n\r\n",
       {200},
       false,
       "GET /e "},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(Framing, ContinueIsSentOnlyToHttp11ClientsThatWait) {
  RawClient c(port);
  // The head alone first: with head and body in one read, no server would send 100.
  ASSERT_TRUE(c.Send("PUT /up HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  ASSERT_TRUE(c.Send("hi"));
  const auto a = c.ReadReply();
  EXPECT_EQ(a.status, 200);  // no interim answer first
  EXPECT_EQ(a.body, "PUT /up hi");
}

}  // namespace
