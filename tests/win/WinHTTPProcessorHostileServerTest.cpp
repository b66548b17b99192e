// The client against servers that answer badly on purpose: framing that cannot be trusted, header
// lines that try to pass for others, bodies that do not decode or do not end, and redirects that
// would carry the caller's credentials elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <winhttp/winhttp.h>

#include "tessel_test/ClientTest.h"
#include "tessel_test/ScriptedServer.h"
#include "tessel_test/Wait.h"
#include "win/WinHTTPProcessor.h"
#include "win/WinRequest.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

using plinth::utility::Guid;
using Answer = ScriptedServer::Answer;

// The system's text for a WinHTTP error code: the body of a response that failed with it.
std::string SystemText(std::uint32_t error) {
  // Stays null if the system has no text for the code. With FORMAT_MESSAGE_ALLOCATE_BUFFER the
  // function stores a pointer here, which is why the address is cast to LPWSTR below.
  LPWSTR buffer = nullptr;
  // FORMAT_MESSAGE_IGNORE_INSERTS is needed because no arguments are passed: a placeholder such as
  // %1 in the text must be left as it is.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (buffer == nullptr) return std::string();
  const std::string text = plinth::utility::UTF16to8(buffer, length);
  // The system allocated the buffer with LocalAlloc, so it is released here, once the text has
  // been converted.
  LocalFree(buffer);
  return text;
}

// Lines go in as given, so one that starts with a blank becomes a folded continuation of the line
// before it. With no lines the head announces no length, and the body then ends when the
// connection closes.
std::string Head(const std::vector<std::string>& lines) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (const std::string& line : lines) head += line + "\r\n";
  return head + "\r\n";
}

// `body` as one chunk and the last one.
std::string Chunked(const std::string& body) {
  // Room for the 16 hexadecimal digits of a 64-bit size, the line end and the terminating null.
  char size[32];
  // Chunk sizes are hexadecimal: "ok" gives "2\r\nok\r\n0\r\n\r\n", and a body of 100 bytes would
  // start with "64".
  std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  return size + body + "\r\n0\r\n\r\n";
}

class HostileServerTest : public ProcessorTest {
 protected:
  // The cast is unchecked, so it holds only while the fixture's mProcessor is a WinHTTPProcessor.
  // It gives access to the body size limit.
  win::WinHTTPProcessor& Processor() { return static_cast<win::WinHTTPProcessor&>(*mProcessor); }
};

// Runs a table of raw answers through one server. The index of a case is its URL path, and each
// case states the status, the error and the body or headers that must come of it.
TEST_F(HostileServerTest, EachAnswerEndsAsItShould) {
  constexpr std::uint32_t kInvalid = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  constexpr std::uint32_t kTimeout = ERROR_WINHTTP_TIMEOUT;
  constexpr std::uint32_t kTooLarge = ERROR_WINHTTP_HEADER_SIZE_OVERFLOW;
  const std::string plain = Sample(100000);
  const std::string gzip = GZip(plain);
  std::string badCrc = gzip;
  // A gzip member ends with eight bytes, the CRC-32 and then the length, so this is the first byte
  // of the CRC. An XOR with a nonzero value is sure to change it, while the compressed data and
  // the length stay right.
  badCrc[badCrc.size() - 8] ^= 0x55;
  std::string trailers;  // 2 MB of them
  // Each line has 11 + 1000 + 2 = 1013 bytes, so 2000 of them make 2,026,000.
  for (int i = 0; i < 2000; ++i) trailers += "X-Trailer: " + std::string(1000, 't') + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;  // the whole answer; the connection is kept open after it
    int status;
    // The expected mUnderlyingLibraryError, 0 for an answer that succeeds.
    std::uint32_t error;
    std::string body;  // with status 0: the system's text for the error
    std::vector<std::pair<std::string, std::string>> headers;  // expected values
    std::vector<std::string> absent;                           // headers that must not be there
    bool close = false;                                        // the server closes after it
  } cases[] = {
      {"two different lengths",
       Head({"Content-Length: 5", "Content-Length: 10"}) + "helloworld",
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"a list of two lengths",
       Head({"Content-Length: 5, 10"}) + "helloworld",
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"a length and an empty member",
       Head({"Content-Length: 5,"}) + "hello",
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"a signed length", Head({"Content-Length: +5"}) + "hello", 0, kInvalid, "", {}, {}, false},
      {"a negative length", Head({"Content-Length: -5"}) + "hello", 0, kInvalid, "", {}, {}, false},
      {"a length with letters",
       Head({"Content-Length: 5x"}) + "hello",
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"a hexadecimal length",
       Head({"Content-Length: 0x5"}) + "hello",
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"an empty length", Head({"Content-Length:"}) + "hello", 0, kInvalid, "", {}, {}, false},
      {"a length beyond 63 bits",
       Head({"Content-Length: 99999999999999999999"}) + "hello",
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"a length folded onto another",
       Head({"Content-Length: 5", " 10"}) + "helloworld",
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"the same length twice",
       Head({"Content-Length: 5", "Content-Length: 5"}) + "hello",
       200,
       0,
       "hello",
       {},
       {},
       false},
      {"the same length twice in a list",
       Head({"Content-Length: 5, 5"}) + "hello",
       200,
       0,
       "hello",
       {},
       {},
       false},
      {"a length with blanks around it",
       Head({"Content-Length:   5  "}) + "hello",
       200,
       0,
       "hello",
       {},
       {},
       false},
      {"a folded line",
       Head({"X-Folded: a", " X-Injected: yes", "Content-Length: 2"}) + "ok",
       200,
       0,
       "ok",
       {{"X-FOLDED", "a X-Injected: yes"}},
       {"X-INJECTED"},
       false},
      {"a line folded with a tab, twice",
       Head({"X-Folded: a  ", "\t b", "  Set-Cookie: c=1", "Content-Length: 2"}) + "ok",
       200,
       0,
       "ok",
       {{"X-FOLDED", "a b Set-Cookie: c=1"}},
       {"SET-COOKIE", "B"},
       false},
      {"a folded line before any field",
       "HTTP/1.1 200 OK\r\n X-Injected: yes\r\nContent-Length: 2\r\n\r\nok",
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"gzip",
       Head({"Content-Encoding: gzip", "Content-Length: " + std::to_string(gzip.size())}) + gzip,
       200,
       0,
       plain,
       {},
       {},
       false},
      {"gzip cut short",
       Head({"Content-Encoding: gzip", "Content-Length: " + std::to_string(gzip.size() / 2)}) +
           gzip.substr(0, gzip.size() / 2),
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"gzip with a wrong CRC-32",
       Head({"Content-Encoding: gzip", "Content-Length: " + std::to_string(gzip.size())}) + badCrc,
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"gzip that is not gzip",
       Head({"Content-Encoding: gzip", "Content-Length: 8"}) + "not gzip",
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"gzip ended by close",
       Head({"Content-Encoding: gzip"}) + gzip.substr(0, 1000),
       0,
       kInvalid,
       "",
       {},
       {},
       true},
      {"two gzip members",
       Head({"Content-Encoding: gzip",
             "Content-Length: " + std::to_string(gzip.size() + GZip("tail").size())}) +
           gzip + GZip("tail"),
       200,
       0,
       plain + "tail",
       {},
       {},
       false},
      {"deflate in the zlib format",
       Head(
           {"Content-Encoding: deflate", "Content-Length: " + std::to_string(ZLib(plain).size())}) +
           ZLib(plain),
       200,
       0,
       plain,
       {},
       {},
       false},
      {"raw deflate",
       Head({"Content-Encoding: deflate",
             "Content-Length: " + std::to_string(RawDeflate(plain).size())}) +
           RawDeflate(plain),
       200,
       0,
       plain,
       {},
       {},
       false},
      {"a body shorter than its length",
       Head({"Content-Length: 20"}) + "0123456789",
       0,
       kTimeout,
       "",
       {},
       {},
       true},
      {"a transfer coding other than chunked",
       Head({"Transfer-Encoding: gzip"}) + gzip,
       0,
       kInvalid,
       "",
       {},
       {},
       true},
      {"a transfer coding under chunked",
       Head({"Transfer-Encoding: gzip, chunked"}) + Chunked(gzip),
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"chunked twice",
       Head({"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"}) + Chunked("ok"),
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"a length beside chunked",
       Head({"Content-Length: 1", "Transfer-Encoding: chunked"}) + Chunked("ok"),
       0,
       kInvalid,
       "",
       {},
       {},
       false},
      {"a switch of protocols nobody asked for",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: other\r\nConnection: Upgrade\r\n\r\nbytes",
       0,
       kInvalid,
       "",
       {},
       {},
       true},
      {"a head beyond its bound",
       Head(std::vector<std::string>(300, "X-Many: " + std::string(1000, 'm'))),
       0,
       kTooLarge,
       "",
       {},
       {},
       false},
      {"trailers without end",
       Head({"Transfer-Encoding: chunked"}) + "2\r\nok\r\n0\r\n" + trailers + "\r\n",
       0,
       kTooLarge,
       "",
       {},
       {},
       false},
      {"a 407",
       ScriptedServer::Response("407 Proxy Authentication Required",
                                {"Proxy-Authenticate: Basic realm=\"p\""}, "denied"),
       407,
       0,
       "",
       {},
       {},
       false},
      {"not HTTP", "this is not HTTP\r\n\r\n", 0, kInvalid, "", {}, {}, true},
      {"a body ended by close",
       "HTTP/1.1 200 OK\r\n\r\nuntil close",
       200,
       0,
       "until close",
       {},
       {},
       true},
  };
  // A request for "/7" gets the bytes of cases[7]. "/next" has to be tested first, because
  // std::stoul throws on text that is not a number.
  ScriptedServer server([&](const ReceivedRequest& request) -> Answer {
    if (request.target == "/next") return Answer{ScriptedServer::Response("200 OK", {}, "next")};
    const Case& c = cases[std::stoul(request.target.substr(1))];
    // With close false the server keeps the connection open, so the client has to detect the bad
    // answer from its bytes and cannot rely on the end of the connection.
    return Answer{c.bytes, c.close};
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto response = Get(server.Url("/" + std::to_string(i)));
    // Stops the test here, since the checks below dereference the response.
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->mStatus, c.status) << c.name;
    EXPECT_EQ(response->mUnderlyingLibraryError, c.error) << c.name;
    const std::string expected = c.status == 0 ? SystemText(c.error) : c.body;
    // If the system had no text for the error, an empty body would match an empty expectation and
    // the next check would prove nothing.
    EXPECT_FALSE(c.status == 0 && expected.empty()) << c.name;
    // Compared inside EXPECT_TRUE so that a mismatch prints at most 80 bytes of the body and not
    // two strings of 100000.
    EXPECT_TRUE(BodyOf(response) == expected) << c.name << ": " << BodyOf(response).substr(0, 80);
    // Only the case that expects kTimeout may count as a connectivity problem. An invalid answer
    // came from a server that was reached, and so did a good one.
    EXPECT_FALSE(Response::IsNetworkConnectivityError(response) && c.error != kTimeout) << c.name;
    for (const auto& [name, value] : c.headers)
      EXPECT_EQ(HeaderOf(response, name), value) << c.name;
    // Text on a folded line belongs to the value of the field before it, so it must not turn up as
    // a header of its own, such as SET-COOKIE.
    for (const std::string& name : c.absent) EXPECT_EQ(HeaderCount(response, name), 0u) << c.name;
    // An answer that cannot be framed leaves the connection unusable: the next request opens
    // another one.
    if (c.status == 0 && c.error == kInvalid && !c.close) {
      ASSERT_EQ(BodyOf(Get(server.Url("/next"))), "next") << c.name;
      const auto requests = server.Requests();
      // The check below indexes the entry before the last, which needs two entries.
      ASSERT_GE(requests.size(), 2u);
      // Requests run one at a time, so the last entry is "/next" and the one before it is the case
      // just run.
      EXPECT_NE(requests.back().connection, requests[requests.size() - 2].connection) << c.name;
    }
  }
}

TEST_F(HostileServerTest, ABodyBeyondTheLimitFailsAsSoonAsItIsKnown) {
  // The default, 1 GiB, is lowered here so that the bodies past it stay small.
  EXPECT_EQ(Processor().GetMaxResponseBodySize(), std::size_t(1) << 30);
  // 1 MiB, that is 1048576 bytes.
  constexpr std::size_t kLimit = 1 << 20;
  Processor().SetMaxResponseBodySize(kLimit);
  // 8 MiB of a single letter shrink to a small fraction of the limit, so the received bytes stay
  // below it and only the inflated output goes past it.
  const std::string compressed = GZip(std::string(8 * kLimit, 'z'));
  ScriptedServer server([&](const ReceivedRequest& request) -> Answer {
    // The third value of an Answer is how many 'x' bytes follow the head, as the expected body
    // below shows. Here 64 MiB come with no length announced, so only counting what arrives can
    // reveal the excess.
    if (request.target == "/until-close")
      return Answer{"HTTP/1.1 200 OK\r\n\r\n", true, 64 * kLimit};
    // The excess is already known from the head: 64 * 1048576 = 67108864 bytes are announced.
    if (request.target == "/with-length")
      return Answer{Head({"Content-Length: " + std::to_string(64 * kLimit)}), true, 64 * kLimit};
    // The chunk size is hexadecimal: 0x4000000 is 67108864, the same 64 MiB as in the other
    // oversized answers.
    if (request.target == "/chunked")
      return Answer{Head({"Transfer-Encoding: chunked"}) + "4000000\r\n", true, 64 * kLimit};
    // This and the next path fix the boundary: a body of exactly kLimit bytes is accepted, and one
    // more byte makes the request fail.
    if (request.target == "/at-the-limit") return Answer{Head({}), true, kLimit};
    if (request.target == "/one-past") return Answer{Head({}), true, kLimit + 1};
    // Reached by "/inflates-past". The announced length is that of the compressed data, so the
    // head gives no sign of the excess.
    return Answer{
        Head({"Content-Encoding: gzip", "Content-Length: " + std::to_string(compressed.size())}) +
        compressed};
  });
  struct Case {
    const char* path;
    int status;
    std::uint32_t error;
    std::size_t size;  // of the body with status 200
  } cases[] = {
      {"/until-close", 0, 8, 0},   {"/with-length", 0, 8, 0},         {"/chunked", 0, 8, 0},
      {"/inflates-past", 0, 8, 0}, {"/at-the-limit", 200, 0, kLimit}, {"/one-past", 0, 8, 0},
  };
  for (const Case& c : cases) {
    const auto response = Get(server.Url(c.path));
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->mStatus, c.status) << c.path;
    EXPECT_EQ(response->mUnderlyingLibraryError, c.error) << c.path;
    // A failed request carries the system's text for its error as the body, and nothing of what
    // had been received.
    if (c.status == 0)
      EXPECT_EQ(BodyOf(response), SystemText(c.error)) << c.path;
    else
      EXPECT_TRUE(BodyOf(response) == std::string(c.size, 'x')) << c.path;
  }
}

// A cancel ends the request once, with -1, in whichever phase the server holds it: before its
// head, inside the head, inside the body, inside a chunk, or on a redirect's next hop.
TEST_F(HostileServerTest, ACancelInEachPhaseEndsTheRequestOnce) {
  struct Phase {
    const char* path;
    std::string bytes;  // written before the server holds the connection
  } phases[] = {
      {"/before-head", ""},
      {"/inside-head", "HTTP/1.1 200 OK\r\nContent-Len"},
      {"/inside-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf"},
      {"/inside-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\nhalf"},
      {"/redirected", ""},
  };
  // Atomic because the server's handler raises it while the test polls it. Like phases, it is
  // declared before the server, whose handler refers to both, and so outlives it.
  std::atomic<int> held{0};  // connections that have written their bytes and now hold
  ScriptedServer server([&](ScriptedServer::Connection& c) {
    // Loops because one connection can carry several requests: after the 302 the client may send
    // its next one on the same connection.
    for (;;) {
      const std::string head = c.ReadHead();
      // No further request came on this connection, so there is nothing to hold.
      if (head.empty()) return;
      // Takes the target out of the request line, assuming a method of three letters. In "GET
      // /before-head HTTP/1.1" the spaces are at 3 and 16, so it reads 16 - 4 = 12 characters from
      // position 4.
      const std::string target = head.substr(head.find(' ') + 1, head.find(' ', 4) - 4);
      if (target == "/redirect") {
        c.Write(ScriptedServer::Response("302 Found", {"Location: /redirected"}, ""));
        continue;
      }
      // A phase without bytes writes nothing, which leaves the client waiting for the head.
      for (const Phase& phase : phases)
        if (target == phase.path && !phase.bytes.empty()) c.Write(phase.bytes);
      // Counted only after the write, so once the test sees the new value the bytes of the phase
      // have been written. Counting earlier would let the cancel come in an earlier phase.
      ++held;
      // Keeps the answer unfinished until the client lets go, so the request cannot end by itself
      // before the cancel.
      c.WaitForClose();
      return;
    }
  });
  std::vector<Guid> ids;
  for (const Phase& phase : phases) {
    // Read before the request starts. Taken later, it could already include this request, and the
    // wait below would time out.
    const int before = held.load();
    const Guid id = Guid::CreateUnique();
    // The last phase starts at "/redirect", which does not raise the counter. The wait therefore
    // ends only when the second hop is being held.
    const std::string path = std::string(phase.path) == "/redirected" ? "/redirect" : phase.path;
    ASSERT_TRUE(mProcessor->GET(id, mCollector.Receiver(), Text(server.Url(path)), {}, {}));
    ASSERT_TRUE(WaitFor([&] { return held.load() > before; })) << phase.path;
    mProcessor->TryToCancelRequest(id);
    const auto response = mCollector.WaitFor(id);
    ASSERT_TRUE(response) << phase.path;
    EXPECT_EQ(response->mStatus, -1) << phase.path;
    // Cancels again after the delivery. A second response caused by this would show in the count
    // at the end.
    mProcessor->TryToCancelRequest(id);
    ids.push_back(id);
  }
  // Whatever was still to come has come by the time Shutdown returns.
  mProcessor->Shutdown();
  // Counted after Shutdown, so that a late duplicate is included. One call for each id means that
  // neither cancel delivered twice.
  for (const Guid& id : ids) EXPECT_EQ(mCollector.CallsFor(id), 1u);
}

// Two origins on loopback: another port, and another host on the same port.
TEST_F(HostileServerTest, TheCallersCredentialsGoOnlyToTheOriginTheyWereSetFor) {
  // Guarded by hopsMutex, since the servers' threads read the three pointers.
  std::mutex hopsMutex;
  std::vector<std::string> hops;  // where each request went, in order
  // Declared after the mutex and the list, so the servers are destroyed first and their handlers
  // never use either after its end.
  std::unique_ptr<ScriptedServer> first, otherPort, otherHost;
  // Makes the handler for one origin, which records its label and the target, such as "port/end".
  // The label is captured by value because this parameter is gone once the handler is returned.
  auto script = [&](const char* origin) {
    return [&, origin](const ReceivedRequest& request) -> Answer {
      std::lock_guard<std::mutex> lock(hopsMutex);
      hops.push_back(std::string(origin) + request.target);
      // "/to/<origin>/<rest>" redirects to <rest> on that origin; anything else is the end.
      if (request.target.rfind("/to/", 0) == 0) {
        // For "/to/port/end" the slash is at 8, so `where` is the 4 characters from position 4,
        // "port", and `rest` is "/end". A longer rest, such as "/to/first/end", makes the next
        // server redirect again.
        const std::size_t slash = request.target.find('/', 4);
        const std::string where = request.target.substr(4, slash - 4);
        const std::string rest = request.target.substr(slash);
        const ScriptedServer& target = where == "first"  ? *first
                                       : where == "port" ? *otherPort
                                                         : *otherHost;
        return Answer{ScriptedServer::Response("302 Found", {"Location: " + target.Url(rest)}, "")};
      }
      return Answer{ScriptedServer::Response("200 OK", {}, "end")};
    };
  };
  {
    // Held until all three pointers are set, so a handler that takes the lock cannot read one
    // while it is being assigned.
    std::lock_guard<std::mutex> lock(hopsMutex);
    first = std::make_unique<ScriptedServer>(script("first"));
    otherPort = std::make_unique<ScriptedServer>(script("port"));
    // Uses the port of the first server, so that the two origins differ in the host alone. The
    // first server must therefore exist already.
    otherHost = std::make_unique<ScriptedServer>(script("host"), "127.0.0.2", first->Port());
  }

  HTTPHeaderMap headers;
  // The names are spelled in different cases on purpose, since header names do not depend on case.
  // X-Other is the control: it is no credential and has to reach every hop.
  headers.emplace(Text("authorization"), Text("Bearer secret"));
  headers.emplace(Text("COOKIE"), Text("session=1"));
  headers.emplace(Text("Proxy-Authorization"), Text("Basic cHJveHk6cA=="));
  headers.emplace(Text("X-Other"), Text("kept"));
  struct Case {
    const char* path;                                // on the first origin
    // In the last row the chain leaves the first origin and comes back. The credentials are
    // missing at "port" but present again at "first/end", so the decision is made for each hop and
    // not once for the whole chain.
    std::vector<std::pair<std::string, bool>> hops;  // each hop, and whether it has credentials
  } cases[] = {
      {"/to/first/end", {{"first/to/first/end", true}, {"first/end", true}}},
      {"/to/port/end", {{"first/to/port/end", true}, {"port/end", false}}},
      {"/to/host/end", {{"first/to/host/end", true}, {"host/end", false}}},
      {"/to/first/to/port/end",
       {{"first/to/first/to/port/end", true}, {"first/to/port/end", true}, {"port/end", false}}},
      {"/to/host/to/port/end",
       {{"first/to/host/to/port/end", true}, {"host/to/port/end", false}, {"port/end", false}}},
      {"/to/port/to/first/end",
       {{"first/to/port/to/first/end", true}, {"port/to/first/end", false}, {"first/end", true}}},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(hopsMutex);
      hops.clear();
    }
    // The servers keep their requests across cases, so these counts mark where the requests of
    // this case begin. The order is first, port, host, and the index computed below relies on it.
    const std::size_t before[] = {first->Requests().size(), otherPort->Requests().size(),
                                  otherHost->Requests().size()};
    const auto response = Get(first->Url(c.path), {}, headers);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->mStatus, 200) << c.path;
    EXPECT_EQ(BodyOf(response), "end") << c.path;
    std::vector<std::string> where;
    {
      std::lock_guard<std::mutex> lock(hopsMutex);
      where = hops;
    }
    // Stops on a different number of hops, because the loop below indexes both lists together.
    ASSERT_EQ(where.size(), c.hops.size()) << c.path;
    // Each server's new requests, in order, matched with the hops that went to it.
    std::size_t next[] = {before[0], before[1], before[2]};
    const std::vector<ReceivedRequest> seen[] = {first->Requests(), otherPort->Requests(),
                                                 otherHost->Requests()};
    for (std::size_t i = 0; i < where.size(); ++i) {
      EXPECT_EQ(where[i], c.hops[i].first) << c.path;
      // With position 0, rfind matches only at the start, so "port/to/first/end" belongs to the
      // port server although it contains "first".
      const std::size_t server = where[i].rfind("first", 0) == 0  ? 0
                                 : where[i].rfind("port", 0) == 0 ? 1
                                                                  : 2;
      // Takes the next unread request of that server. In the last row the hops use before[0],
      // before[1] and before[0] + 1. A missing request makes at() throw instead of reading past
      // the end.
      const ReceivedRequest& request = seen[server].at(next[server]++);
      const bool credentials = c.hops[i].second;
      EXPECT_EQ(request.HasHeader("Authorization"), credentials) << c.path << " hop " << i;
      EXPECT_EQ(request.HasHeader("Cookie"), credentials) << c.path << " hop " << i;
      EXPECT_EQ(request.HasHeader("Proxy-Authorization"), credentials) << c.path << " hop " << i;
      // The value is compared only where the header must be present. On other hops the checks
      // above already demand its absence.
      if (credentials) {
        EXPECT_EQ(request.Header("Authorization"), "Bearer secret") << c.path;
      }
      EXPECT_EQ(request.Header("X-Other"), "kept") << c.path << " hop " << i;
    }
  }
}

}  // namespace
}  // namespace tessel::testing
