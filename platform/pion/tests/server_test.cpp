/*
 * Runs a real server on a loopback port and checks it from outside through client connections:
 * which handler a path reaches, when connections stay open, how bodies and limits are treated and
 * how answers are framed. A test registers its handlers on the fixture's server and then calls
 * start, which also stores the port that the clients need. Handlers run apart from the test's own
 * thread, so what both use goes through replies, an atomic, a promise or a mutex. A handler's
 * answer ends with finish on the connection, which can then take its next request or close.
 */
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scheduler.hpp"
#include "server_fixture.hpp"

namespace {

using namespace pion_test;
using namespace tessel_test;
using pion::http::request_ptr;
using pion::tcp::connection_ptr;
using plinth::logging::kLogLevelError;

// A key matches the whole path or a beginning of it that ends at a slash: /a takes /a/bc but not
// /ab, and /a/b wins over /a where both fit. A target loses one trailing slash too, so /x/ is
// looked up as /x and misses the key /x/, while /x// finds it. The query takes no part.
TEST_F(ServerTest, LookupPicksLongestRegisteredPathAtSlash) {
  server->add_resource("/a", named("a"));
  server->add_resource("/a/b/", named("ab"));     // stored as /a/b
  server->add_resource("/a/b", named("second"));  // the first handler under a key stays
  server->add_resource("/x//", named("x/"));      // one '/' stripped: /x/
  start();
  struct Case {
    const char* target;
    const char* handler;
  } cases[] = {
      {"/a", "a"},     {"/a/", "a"},       {"/a/c", "a"},  {"/ab", ""},  {"/a/b", "ab"},
      {"/a/b/", "ab"}, {"/a/b/c/d", "ab"}, {"/a/bc", "a"}, {"/x/", ""},  {"/x//", "x/"},
      {"/x//y", "x/"}, {"/a?q=/a/b", "a"}, {"/", ""},      {"/zzz", ""},
  };
  for (const auto& c : cases) {
    const auto a = get(c.target);
    // An empty handler name stands for no match, where the built-in page with 404 is expected.
    if (*c.handler) {
      EXPECT_EQ(a.status, 200) << c.target;
      EXPECT_EQ(a.body, c.handler) << c.target;
    } else {
      EXPECT_EQ(a.status, 404) << c.target;
      EXPECT_NE(a.body.find("Not Found"), std::string::npos) << c.target;
    }
  }
}

// "/" loses its slash and becomes the empty key, to which paths that begin with a slash fall back.
// The target "*" has no slash to match at, so it goes to the not-found handler even while that key
// exists.
TEST_F(ServerTest, EmptyKeyCatchesWhatNoLongerKeyClaims) {
  server->add_resource("/", named("root"));
  server->add_resource("/a", named("a"));
  server->set_not_found_handler(named("missing"));
  start();
  struct Case {
    const char* target;
    const char* handler;
  } cases[] = {{"/", "root"}, {"/zz/y", "root"}, {"/a/q", "a"}, {"/ab", "root"}, {"*", "missing"}};
  for (const auto& c : cases) {
    // OPTIONS, because "*" is accepted as a target for this method and refused for GET.
    const auto a = RequestOnce(port, std::string("OPTIONS ") + c.target +
                                         " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(a.body, c.handler) << c.target;
  }
  server->remove_resource("/");
  EXPECT_EQ(get("/zz").body, "missing");
  server->remove_resource("/a/");  // the same key as /a
  EXPECT_EQ(get("/a").body, "missing");
}

// Connections route by the table they took last; a change must reach a connection that stays
// open, at its next request, and what the change dropped must then be let go.
TEST_F(ServerTest, ChangesToTheHandlersReachAConnectionThatStaysOpen) {
  // The first handler holds a copy of this token. The weak pointer shows when the last copy is
  // gone without keeping it alive itself.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> first_handler_state = token;
  server->add_resource("/a", [token](const request_ptr& req, const connection_ptr& conn) {
    answer(req, conn, "first");
  });
  // Drops the test's own reference; otherwise expired() below could not become true.
  token.reset();
  start();
  RawClient c(port);
  // One client and no "Connection: close", so the requests share a connection. EXPECT instead of
  // ASSERT, because ASSERT returns without a value and cannot stand in a lambda that returns a
  // reply.
  const auto ask = [&c](const char* target) {
    EXPECT_TRUE(c.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    return c.ReadReply();
  };
  EXPECT_EQ(ask("/a").body, "first");

  server->remove_resource("/a");
  auto a = ask("/a");
  EXPECT_EQ(a.status, 404);
  // Checked as soon as the reply is here, so the connection must have let go of the old handlers
  // by the time it answers this request.
  EXPECT_TRUE(first_handler_state.expired());

  server->add_resource("/a", [](const request_ptr& req, const connection_ptr& conn) {
    answer(req, conn, "second");
  });
  EXPECT_EQ(ask("/a/b").body, "second");

  server->set_not_found_handler(
      [](const request_ptr& req, const connection_ptr& conn) { answer(req, conn, "nowhere"); });
  a = ask("/b");
  // 200 is the default of answer: a handler set for unmatched paths chooses its own status, and
  // the server does not force 404.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "nowhere");
}

// What a handler binds may be used until its request is finished (the embedded server's road
// refers to it from other threads), also when its resource is removed while the request is out.
TEST_F(ServerTest, AHandlerLivesUntilItsRequestIsFinishedThoughItsResourceIsRemoved) {
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> handler_state = token;
  // Carries the request from the handler to the test. A promise takes one value, so the test may
  // send just one request for /a.
  std::promise<std::pair<request_ptr, connection_ptr>> handed;
  server->add_resource("/a", [token, &handed](const request_ptr& req, const connection_ptr& conn) {
    handed.set_value({req, conn});  // answered by the test, later
  });
  token.reset();
  start();
  RawClient c(port);
  ASSERT_TRUE(c.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Waits until the handler has run, so that the removal below happens while the request is open.
  const auto [req, conn] = handed.get_future().get();
  server->remove_resource("/a");
  server->add_resource("/b", named("b"));
  // The test holds req and conn but no token, so what keeps the handler alive is on the server's
  // side.
  EXPECT_FALSE(handler_state.expired());
  answer(req, conn, "late");
  EXPECT_EQ(c.ReadReply().body, "late");
  // The connection's next request routes by the new table; the removed handler then goes.
  ASSERT_TRUE(c.Send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c.ReadReply().body, "b");
  // The test still holds conn here, so the handler's end must not depend on the connection object
  // being destroyed.
  EXPECT_TRUE(handler_state.expired());
}

TEST_F(ServerTest, NotFoundPageEscapesTheResource) {
  start();
  // The path has the five characters with a meaning in HTML text and attributes; the page must
  // show them all as entities.
  const auto a = get("/<b>&\"'");
  EXPECT_EQ(a.status, 404);
  EXPECT_NE(a.body.find("/&lt;b&gt;&amp;&quot;&#39;"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("<b>"), std::string::npos);
}

TEST_F(ServerTest, KeepAliveAndPipelinedRequestsAreAnsweredInOrder) {
  std::atomic<int> slow_started{0};
  // The reference to slow_started is used only while the handler itself runs. The detached thread
  // has its own copies of req and conn, which keep both alive until it has answered.
  server->add_resource("/slow", [&](const request_ptr& req, const connection_ptr& conn) {
    ++slow_started;
    // Answered later, from another thread: the next pipelined request must wait for it.
    std::thread([req, conn] { answer(req, conn, "slow"); }).detach();
  });
  server->add_resource("/echo", [](const request_ptr& req, const connection_ptr& conn) {
    answer(req, conn, req->get_resource() + "?" + req->get_query_string());
  });
  start();
  RawClient c(port);
  ASSERT_TRUE(c.Send("GET /echo?1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto a = c.ReadReply();
  EXPECT_EQ(a.body, "/echo?1");
  EXPECT_EQ(a.Header("Connection"), "Keep-Alive");
  // Four requests go out at once, and the first is answered from another thread. Replies in the
  // order slow, 2, 3, 4 show that the quick ones did not overtake it.
  ASSERT_TRUE(
      c.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /echo?2 HTTP/1.1\r\nHost: x\r\n\r\nPOST "
             "/echo?3 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
             "GET /echo?4 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  for (const char* expected : {"slow", "/echo?2", "/echo?3", "/echo?4"}) {
    a = c.ReadReply();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, expected);
  }
  // a still holds the last reply, the one to /echo?4, whose request asked for the close.
  EXPECT_EQ(a.Header("Connection"), "close");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(slow_started, 1);
}

TEST_F(ServerTest, Http10ClosesUnlessKeepAliveIsAsked) {
  server->add_resource("/", named("r"));
  start();
  {
    RawClient c(port);
    ASSERT_TRUE(c.Send("GET / HTTP/1.0\r\n\r\n"));
    const auto a = c.ReadReply();
    EXPECT_EQ(a.version, "HTTP/1.1");  // the server's own version, with HTTP/1.0's connection rules
    EXPECT_EQ(a.Header("Connection"), "close");
    EXPECT_TRUE(c.WaitClosed());
  }
  RawClient c(port);
  ASSERT_TRUE(c.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_EQ(c.ReadReply().Header("Connection"), "Keep-Alive");
  // A second answer on the same connection proves that it was kept open, which the header above
  // only promises.
  ASSERT_TRUE(c.Send("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(c.ReadReply().body, "r");
}

// Answers with the body's length and its first bytes.
void echo_body(const request_ptr& req, const connection_ptr& conn) {
  // The cap of 16 keeps the answer short, and min keeps the read within shorter content: 5 bytes
  // give "5:hello", while 1000 give "1000:" and the first 16.
  answer(req, conn,
         std::to_string(req->get_content_length()) + ":" +
             std::string(req->get_content(), std::min<std::size_t>(req->get_content_length(), 16)));
}

TEST_F(ServerTest, ContinueIsAnsweredBeforeTheBody) {
  server->add_resource("/up", echo_body);
  start();
  RawClient c(port);
  ASSERT_TRUE(
      c.Send("PUT /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // The interim reply is awaited before the body goes out. With the body already sent, no 100
  // would be due and this read would get the final answer.
  const auto interim = c.ReadReply();
  EXPECT_EQ(interim.status, 100);
  ASSERT_TRUE(c.Send("hello"));
  EXPECT_EQ(c.ReadReply().body, "5:hello");
}

TEST_F(ServerTest, ChunkedUploadArrivesWhole) {
  server->add_resource("/up", echo_body);
  start();
  // Chunk sizes are hexadecimal, so 3 and 10 make 3 + 16 = 19 bytes. The echo shows 16 of them,
  // "abc" and 13 from the second chunk. Extension and trailer are not part of the body.
  const auto a =
      RequestOnce(port,
                  "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "3\r\nabc\r\n10;ext=1\r\n0123456789abcdef\r\n0\r\nX-Trailer: 1\r\n\r\n");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "19:abc0123456789abc");
}

TEST_F(ServerTest, BodyOverTheLimitIsRefusedWith413AndClosed) {
  server->set_max_content_length(1000);
  server->add_resource("/up", echo_body);
  start();
  // The limit is passed by announcement or by count: 1001 in the header, 5000000 from a client
  // that waits and must get 413 in place of 100, and a chunk of 3e8, which is 1000, followed by
  // one more byte.
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"announced length",
       "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'x')},
      {"announced, waiting for continue",
       "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\nExpect: 100-continue\r\n\r\n"},
      {"chunks", "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     std::string("3e8\r\n") + std::string(1000, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    // A refusal closes the connection, so a row cannot share one with the row before.
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request)) << c.what;
    const auto a = client.ReadReply();
    EXPECT_EQ(a.status, 413) << c.what;
    EXPECT_EQ(a.Header("Connection"), "close") << c.what;
    EXPECT_TRUE(client.WaitClosed()) << c.what;
  }
  // Exactly 1000 bytes are still accepted, which puts the limit between 1000 and 1001, and the
  // server still answers after the refusals.
  EXPECT_EQ(RequestOnce(port, "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" +
                                  std::string(1000, 'y'))
                .body,
            "1000:yyyyyyyyyyyyyyyy");
}

TEST_F(ServerTest, MalformedRequestsGetAnErrorPageAndTheServerGoesOn) {
  server->add_resource("/", named("ok"));
  start();
  // The endless rows leave out the line end they would need, so the answer has to come from a size
  // limit while the line is still open. The literal with the control byte is split because \x01b
  // would be read as one escape sequence.
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"garbage", "\x01\x02\x03 nonsense\r\n\r\n", 400},
      {"bad request line", "GET /\r\n\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"bad header line", "GET / HTTP/1.1\r\nHost: x\r\nHost x\r\n\r\n", 400},
      {"control byte in value",
       "GET / HTTP/1.1\r\nHost: x\r\nX: a\x01"
       "b\r\n\r\n",
       400},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       400},
      {"coding not chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, identity\r\n\r\n", 501},
      {"bad length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", 400},
      {"bad chunk size", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n",
       400},
      {"version 2", "GET / HTTP/2.0\r\n\r\n", 505},
      {"oversized header",
       "GET / HTTP/1.1\r\nHost: x\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
      {"endless header", "GET / HTTP/1.1\r\nHost: x\r\n" + std::string(200 * 1024, 'a'), 431},
      {"endless chunk extension",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
           std::string(1 << 20, 'a'),
       400},
      {"endless trailer",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " +
           std::string(1 << 20, 'a'),
       431},
  };
  for (const auto& c : cases) {
    RawClient client(port);
    client.Send(c.request);  // the server may refuse before it has read everything
    const auto a = client.ReadReply();
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.Header("Connection"), "close") << c.what;
    EXPECT_TRUE(client.WaitClosed()) << c.what;
  }
  EXPECT_EQ(get("/").body, "ok");
}

TEST_F(ServerTest, QueryAndFormFieldsAreDecodedIntoTheQueryDictionary) {
  server->add_resource("/f", [](const request_ptr& req, const connection_ptr& conn) {
    std::string listing;
    // The iteration goes by name without regard to case, and equal names keep their order of
    // arrival. So B, c and q come out in this order though q was first in the request, and a=1
    // stands before a=2.
    for (const auto& [name, value] : req->get_queries()) listing += name + "=" + value + ";";
    answer(req, conn, listing);
  });
  start();
  const std::string boundary = "----------------tessel-boundary";
  const std::string multipart =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"m\"\r\nContent-Type: text/plain; "
      "charset=\"utf-8\"\r\n\r\nv 1\r\n--" +
      boundary + "--\r\n";
  // Names keep their spelling in the dictionary, as B shows, while the media type matches in any
  // case. The multipart body marked gzip is not looked into: the handler is still reached, but its
  // listing is empty.
  struct Case {
    const char* what;
    std::string request;
    std::string listing;
  } cases[] = {
      {"query", "GET /f?b=%2F+x&a=1&a=2 HTTP/1.1\r\nHost: x\r\n\r\n", "a=1;a=2;b=/ x;"},
      {"url-encoded body",
       "POST /f?q=1 HTTP/1.1\r\nHost: x\r\nContent-Type: Application/X-WWW-Form-Urlencoded\r\n"
       "Content-Length: 9\r\n\r\nB=2&c=%33",
       "B=2;c=3;q=1;"},
      {"multipart body",
       "POST /f HTTP/1.1\r\nHost: x\r\nCONTENT-TYPE: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(multipart.size()) + "\r\n\r\n" + multipart,
       "m=v 1;"},
      {"gzip multipart left alone",
       "POST /f HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(multipart.size()) +
           "\r\n\r\n" + multipart,
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestOnce(port, c.request).body, c.listing) << c.what;
}

TEST_F(ServerTest, WriterFramesTheAnswerItself) {
  server->add_resource("/w", [](const request_ptr& req, const connection_ptr& conn) {
    // The completion handler has its own copy of conn, which keeps the connection alive until the
    // send has ended and finish is called.
    auto writer = pion::http::response_writer::create(
        conn, req, [conn](const boost::system::error_code&) { conn->finish(); });
    auto& res = writer->get_response();
    res.set_status_code(201);
    res.set_status_message("Created");
    res.add_header("X-Two", "1");
    res.add_header("X-Two", "2");
    // The writer must put its own count, 3 + 3 = 6, in place of this field and the next. Either
    // one on the wire would make the client misjudge where the answer ends.
    res.add_header("Content-Length", "99");
    res.add_header("Transfer-Encoding", "chunked");
    // A line end in a value would start a header line of its own, and a blank cannot stand in a
    // header name, so this field and the next are expected to be dropped whole.
    res.add_header("X-Bad", "a\r\nInjected: yes");
    res.add_header("Bad Name", "x");
    // static, so that the bytes outlive the handler: write_no_copy is given the string without a
    // copy, and the send may end after the handler has returned.
    static const std::string kBody = "abc";
    writer->write_no_copy(kBody);
    writer->write("def", 3);
    writer->send();
  });
  start();
  RawClient c(port);
  ASSERT_TRUE(c.Send("GET /w HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto a = c.ReadReply();
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.reason, "Created");
  EXPECT_EQ(a.body, "abcdef");
  EXPECT_EQ(a.Header("Content-Length"), "6");
  EXPECT_EQ(a.headers.count("X-Two"), 2u);
  EXPECT_FALSE(a.headers.count("Transfer-Encoding"));
  EXPECT_FALSE(a.headers.count("X-Bad"));
  EXPECT_FALSE(a.headers.count("Injected"));
  EXPECT_FALSE(a.headers.count("Bad Name"));
  // A HEAD answer tells the length and sends no body: the next answer follows at once.
  ASSERT_TRUE(c.Send("HEAD /w HTTP/1.1\r\nHost: x\r\n\r\nGET /w HTTP/1.1\r\nHost: x\r\n\r\n"));
  // true tells the client that no body follows in spite of the length 6; otherwise it would take
  // the start of the next answer for the body.
  a = c.ReadReply(true);
  EXPECT_EQ(a.Header("Content-Length"), "6");
  EXPECT_EQ(c.ReadReply().body, "abcdef");
}

TEST_F(ServerTest, StatusCodesThatCannotGoOnTheWireBecome500) {
  server->add_resource("/s", [](const request_ptr& req, const connection_ptr& conn) {
    // The code passes through unsigned, so 4294967295 arrives as the largest 32-bit value and is
    // not refused on the way.
    answer(req, conn, "body", static_cast<unsigned>(std::stoul(req->get_query("code"))));
  });
  start();
  // Codes from 200 to 599 pass; 199 and 600 lie just outside, and 101 would be an interim answer,
  // not a final one. A replaced code brings its own reason, while 418 and 599 go out with "OK", as
  // the handler sets no message.
  struct Case {
    const char* code;
    int status;
    const char* reason;
  } cases[] = {{"0", 500, "Internal Server Error"},
               {"101", 500, "Internal Server Error"},
               {"4294967295", 500, "Internal Server Error"},
               {"1000", 500, "Internal Server Error"},
               {"199", 500, "Internal Server Error"},
               {"600", 500, "Internal Server Error"},
               {"999", 500, "Internal Server Error"},
               {"200", 200, "OK"},
               {"418", 418, "OK"},
               {"599", 599, "OK"}};
  for (const auto& c : cases) {
    const auto a = get(std::string("/s?code=") + c.code);
    EXPECT_EQ(a.status, c.status) << c.code;
    EXPECT_EQ(a.reason, c.reason) << c.code;
  }
}

TEST_F(ServerTest, ThrowingHandlerGets500AndIsLogged) {
  server->add_resource(
      "/t", [](const request_ptr&, const connection_ptr&) { throw std::runtime_error("boom"); });
  start();
  // Empties the record that the whole process shares, so that a match below comes from this
  // request and not from an earlier test.
  clear_logged();
  const auto a = get("/t");
  EXPECT_EQ(a.status, 500);
  // The text of the exception belongs in the log and must not reach the client.
  EXPECT_EQ(a.body.find("boom"), std::string::npos);
  // Checked right after the reply, so the error has to be logged before the answer goes out.
  EXPECT_TRUE(was_logged(kLogLevelError, "boom"));
}

// Each connection stays on one network thread, connections are spread over the threads, and
// accepted sockets send without delay.
TEST_F(ServerTest, ConnectionsKeepTheirNetworkThreadAndSpreadOverThreads) {
  struct seen {
    std::thread::id thread;
    bool network_thread = false;
    bool no_delay = false;
  };
  std::mutex mutex;
  std::map<std::string, std::vector<seen>> by_connection;
  // The query string serves as the connection's name: client 2 asks for /?2 both times, so its two
  // visits land under the key "2".
  server->add_resource("/", [&](const request_ptr& req, const connection_ptr& conn) {
    boost::asio::ip::tcp::no_delay no_delay;
    boost::system::error_code ec;
    // After an error the option's value means nothing, so a failed query is recorded as false and
    // fails the test.
    conn->get_socket().get_option(no_delay, ec);
    {
      // Handlers of different connections may run at the same time on different threads. The inner
      // scope releases the lock before the answer is sent.
      std::lock_guard<std::mutex> lock(mutex);
      by_connection[req->get_query_string()].push_back(
          {std::this_thread::get_id(), pion::detail::scheduler::instance().is_network_thread(),
           !ec && no_delay.value()});
    }
    answer(req, conn, "x");
  });
  start();
  constexpr int kConnections = 4;
  // Keeps the clients until the test ends, so that the four connections are open together.
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    for (int request = 0; request < 2; ++request) {
      ASSERT_TRUE(
          clients.back()->Send("GET /?" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
      // The handler records before it answers, so once this reply is read its entry is stored, and
      // after the loops the map is complete.
      ASSERT_EQ(clients.back()->ReadReply().status, 200);
    }
  }
  std::set<std::thread::id> threads;
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(by_connection.size(), static_cast<std::size_t>(kConnections));
  for (const auto& [connection, requests] : by_connection) {
    ASSERT_EQ(requests.size(), 2u) << connection;
    EXPECT_EQ(requests[0].thread, requests[1].thread) << connection;
    for (const auto& r : requests) {
      EXPECT_TRUE(r.network_thread) << connection;
      EXPECT_TRUE(r.no_delay) << connection;
    }
    threads.insert(requests[0].thread);
  }
  // With a single network thread, as on one core, there is nothing to spread over.
  if (pion::detail::scheduler::instance().thread_count() > 1) {
    EXPECT_GT(threads.size(), 1u);
  }
}

}  // namespace
