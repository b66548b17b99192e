// The road of a request: status lines, headers and bodies, the gzip form rule, services that
// throw, complete late, twice or never, and clients that go.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <plinth/utility/RecycledMemory.h>

#include "DispatchFixture.h"
#include "ServerTestSupport.h"

namespace tessel::http::server::test {
namespace {

// Sends real requests over loopback to the fixture's server and checks both the answer on the wire
// and the Request the service was given. A test keeps the default service, which completes at
// once, or installs its own with SetBehaviour before sending. The service runs on the server's
// threads, so locals it captures by reference must stay alive until its request is over. Tests
// that hold a completion copy it out of the service and use a Latch to know when the copy is
// there. The CompressedForm tests add gzip uploads and read their result through LastRequest().
TEST_F(Dispatch, StatusCodesGoOutWithTheirReasonPhrases) {
  // A row with status -2 leaves the response's status unset and so checks the default, 200 OK. The
  // last two rows, 418 and 503, keep their number on the wire but go out with the phrase OK.
  const struct {
    int status;
    int wireStatus;
    const char* reason;
  } cases[] = {
      {-2, 200, "OK"},
      {200, 200, "OK"},
      {201, 201, "Created"},
      {202, 202, "Accepted"},
      {204, 204, "No Content"},
      {302, 302, "Found"},
      {304, 304, "Not Modified"},
      {400, 400, "Bad Request"},
      {401, 401, "Unauthorized"},
      {403, 403, "Forbidden"},
      {404, 404, "Not Found"},
      {405, 405, "Method Not Allowed"},
      {500, 500, "Server Error"},
      {501, 501, "Not Implemented"},
      {418, 418, "OK"},
      {503, 503, "OK"},
  };
  for (const auto& c : cases) {
    // Capturing the row by reference works because RawGet returns with the answer before the loop
    // moves on and replaces the behaviour.
    SetBehaviour([&c](const boost::shared_ptr<Request>&,
                      const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
      if (c.status != -2) r->SetStatus(static_cast<tessel::StatusCode>(c.status));
      r->AddHeader(Text("X-Kept"), Text("yes"));
      done(r);
    });
    const Reply reply = RawGet(port, "/s");
    EXPECT_EQ(reply.status, c.wireStatus) << c.status;
    EXPECT_EQ(reply.reason, c.reason) << c.status;
    EXPECT_EQ(reply.Header("x-kept"), "yes") << c.status;
  }
}

TEST_F(Dispatch, HeadersAndBodyRoundTripThroughCurl) {
  TESSEL_REQUIRE_PROGRAM("curl");
  SetBehaviour([](const boost::shared_ptr<Request>& request,
                  const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
    r->SetStatus(static_cast<tessel::StatusCode>(201));
    // The client sends X-Custom and the service asks for x-custom, so this also depends on the
    // lookup ignoring case.
    r->AddHeader(Text("X-Echo"), request->GetHeaderValue(Text("x-custom")));
    r->AddHeader(Text("X-Twice"), Text("one"));
    r->AddHeader(Text("X-Twice"), Text("two"));
    r->AddHeader(Text("Content-Type"), Text("text/plain; charset=UTF-8"));
    const auto payload = request->GetPayload();
    r->SetPayload(payload);
    done(r);
  });
  std::string body(100000, 'x');
  // Repeats a to z: byte 27 is 'b', and the last one, 99999, is 'd' (99999 % 26 = 3). Unlike a
  // body of equal bytes, this shows pieces that arrive in the wrong order.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string file = ::testing::TempDir() + "/server-body.bin";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before curl opens it.
  std::ofstream(file, std::ios::binary) << body;
  const Reply reply = Curl({"-H", "X-Custom: hello there", "--data-binary", "@" + file, Url("/s")});
  ASSERT_TRUE(reply.complete);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.reason, "Created");
  EXPECT_EQ(reply.Header("x-echo"), "hello there");
  // Both values must arrive as separate header lines; joining them into one, or letting the second
  // replace the first, would give a count of 1.
  EXPECT_EQ(reply.headers.count("x-twice"), 2u);
  EXPECT_EQ(reply.Header("content-type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(reply.body, body);
}

// A service that echoes client input into a header: a value with CR, LF or NUL is dropped and
// cannot split the answer; the service's own framing headers give way to the writer's.
TEST_F(Dispatch, ClientInputEchoedIntoAHeaderCannotSplitTheAnswer) {
  SetBehaviour([](const boost::shared_ptr<Request>& request,
                  const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
    r->AddHeader(Text("X-Echo"), Text(request->GetFormValue(Text("v"))));
    r->AddHeader(Text("Content-Length"), Text("1"));
    r->AddHeader(Text("Transfer-Encoding"), Text("chunked"));
    r->SetPayload(Bytes("body"));
    done(r);
  });
  // In the first four rows the decoded value holds CR, LF or NUL, so no echo is expected. The last
  // row is the counterpart that must pass: '+' and %20 become spaces and %3A a colon, which turns
  // a+b%3A%20c into "a b: c".
  const struct {
    const char* query;
    const char* echoed;
  } cases[] = {
      {"v=a%0D%0AInjected:%20yes", ""},
      {"v=a%0AInjected:%20yes", ""},
      {"v=a%0Db", ""},
      {"v=a%00b", ""},
      {"v=a+b%3A%20c", "a b: c"},
  };
  for (const auto& c : cases) {
    std::string rest;
    const Reply reply =
        ParseReply(RawExchange(port, "GET /s?" + std::string(c.query) +
                                         " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
                   &rest);
    EXPECT_EQ(reply.status, 200) << c.query;
    EXPECT_EQ(reply.Header("x-echo"), c.echoed) << c.query;
    EXPECT_EQ(reply.headers.count("injected"), 0u) << c.query;
    // The payload "body" has four bytes, so a 4 here proves that the service's own value of 1 was
    // not used.
    EXPECT_EQ(reply.Header("content-length"), "4") << c.query;
    EXPECT_EQ(reply.headers.count("transfer-encoding"), 0u) << c.query;
    EXPECT_EQ(reply.body, "body") << c.query;
    // ParseReply puts what follows the first answer into rest; a split answer would leave bytes
    // there.
    EXPECT_EQ(rest, "") << c.query;
  }
}

// The default behaviour completes with an untouched response. The explicit length of 0 lets a
// client know that the answer is over without waiting for more.
TEST_F(Dispatch, AResponseWithoutPayloadHasAnEmptyBody) {
  const Reply reply = RawGet(port, "/s");
  EXPECT_TRUE(reply.complete);
  EXPECT_EQ(reply.Header("content-length"), "0");
  EXPECT_EQ(reply.body, "");
}

// Multipart uploads whose body is gzip-compressed.
class CompressedForm : public Dispatch {
 protected:
  // The delimiter XYZ must be the boundary that the upload's Content-Type names, otherwise no
  // field is found.
  static std::string FormBody() {
    return "--XYZ\r\nContent-Disposition: form-data; name=\"first\"\r\n\r\none\r\n"
           "--XYZ\r\nContent-Disposition: form-data; name=\"second\"\r\n\r\ntwo 2\r\n--XYZ--\r\n";
  }
  static std::string Gzip(const std::string& text) {
    boost::shared_ptr<const plinth::utility::RecycledMemory> compressed;
    // This is EXPECT and not ASSERT because a fatal assertion returns without a value and so does
    // not compile in a function that returns one.
    EXPECT_TRUE(plinth::utility::CompressRecycledMemory(
        Bytes(text), plinth::utility::kCompressionFlavorGZip, compressed));
    return BytesOf(compressed);
  }
  boost::shared_ptr<Request> Upload(const std::string& target, const std::string& encoding,
                                    const std::string& body) {
    // Waiting for the answer first makes LastRequest() the request just sent, since the fixture
    // stores it before it runs the behaviour.
    EXPECT_EQ(ParseReply(RawExchange(port, CompressedFormUpload(target, body, encoding))).status,
              200);
    return LastRequest();
  }
};

TEST_F(CompressedForm, FieldsOfAGzipBodyAreFoundAndThePayloadStaysCompressed) {
  // Longer than the fields so that compressing pays and the body really is gzip.
  const std::string plain = FormBody() + std::string(2000, '\n');
  const std::string compressed = Gzip(plain);
  ASSERT_NE(compressed, plain);
  const auto request = Upload("/s", "gzip", compressed);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->GetFormValue(Text("first")), "one");
  EXPECT_EQ(request->GetFormValue(Text("second")), "two 2");
  EXPECT_EQ(request->GetFormW().size(), 2u);
  const auto payload = request->GetPayload();
  ASSERT_TRUE(payload);
  // Reading the fields must not replace the payload: the service still gets the exact bytes the
  // client sent, to unpack or store as it likes.
  EXPECT_EQ(BytesOf(payload), compressed);
}

TEST_F(CompressedForm, OnlyAnExactGzipPrefixWithoutQueryIsUnpacked) {
  const std::string compressed = Gzip(FormBody() + std::string(2000, '\n'));
  // Two fields mean the body was unpacked. "gzip, identity" qualifies because it begins with gzip
  // in lower case. With ?q=1 the single field is q from the query, as the body is left alone; the
  // other encodings give no fields at all.
  const struct {
    const char* target;
    const char* encoding;
    std::size_t fields;
  } cases[] = {
      {"/s", "gzip, identity", 2}, {"/s?q=1", "gzip", 1}, {"/s", "GZIP", 0},
      {"/s", "x-gzip", 0},         {"/s", "deflate", 0},
  };
  for (const auto& c : cases) {
    const auto request = Upload(c.target, c.encoding, compressed);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetFormW().size(), c.fields) << c.target << " " << c.encoding;
  }
}

TEST_F(CompressedForm, ABodyThatIsNotGzipReachesTheServiceWithoutFieldsOrReports) {
  ReportCapture capture;
  const auto request = Upload("/s", "gzip", "definitely not gzip data");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->GetFormW().empty());
  // The text is 24 bytes long, so the payload arrives whole although it could not be inflated. Bad
  // input from a client is not an error of the server, hence no records and no dialogs.
  EXPECT_EQ(request->GetPayload()->Size(), 24u);
  EXPECT_TRUE(capture.Records().empty());
  EXPECT_TRUE(capture.Dialogs().empty());
}

TEST_F(CompressedForm, AFormUpToTheCapIsUnpackedAndALargerOneIsNot) {
  // 50 MiB inflated is a form a user may send; 70 MiB is beyond the 64 MiB cap.
  const struct {
    std::size_t size;
    bool unpacked;
  } cases[] = {{std::size_t(50) << 20, true}, {std::size_t(70) << 20, false}};
  for (const auto& c : cases) {
    const std::string body = GzipForm("big", 'v', c.size);
    // Keeps the test honest: with an upload below 1 MiB in both rows, only the inflated size can
    // make the difference between them.
    ASSERT_LT(body.size(), std::size_t(1) << 20) << "a small upload";
    EXPECT_EQ(ParseReply(RawExchange(port, CompressedFormUpload("/s", body))).status, 200);
    const auto request = LastRequest();
    ASSERT_TRUE(request);
    const std::string value = request->GetFormValue(Text("big"));
    // Beyond the cap the field is missing altogether, not cut short, so its value reads as empty.
    EXPECT_EQ(value.size(), c.unpacked ? c.size : 0u) << c.size;
    EXPECT_EQ(request->GetPayload()->Size(), body.size()) << "the body stays as it came";
  }
}

TEST_F(CompressedForm, AFormWithMoreFieldsThanARequestTakesIsNotUnpacked) {
  const struct {
    // The limit is 10000 fields. One part more gives 0 and not 10000: a form over the limit is
    // refused as a whole, so a service never sees part of it.
    std::size_t parts;
    std::size_t fields;
  } cases[] = {{10000, 10000}, {10001, 0}, {100000, 0}};
  for (const auto& c : cases) {
    std::string form;
    // The parts all carry the name f, so the count also relies on GetFormW keeping repeated names
    // as separate entries.
    for (std::size_t i = 0; i < c.parts; ++i)
      form += "--XYZ\r\nContent-Disposition: form-data; name=f\r\n\r\n1\r\n";
    const auto request = Upload("/s", "gzip", Gzip(form + "--XYZ--\r\n"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->GetFormW().size(), c.fields) << c.parts;
  }
}

// The fields of an unpacked form live as long as their request: their bytes stay charged to the
// server's inflation budget until the request is done, so requests that are held cannot pile up
// inflated forms beyond it.
TEST_F(CompressedForm, AnUnpackedFormStaysChargedUntilItsRequestIsDone) {
  const std::size_t size = std::size_t(40) << 20;  // two do not fit the 64 MiB budget
  const std::string body = GzipForm("big", 'v', size);
  Latch arrived;
  ResponseCallback held;
  std::size_t heldValue = 0;
  SetBehaviour([&](const boost::shared_ptr<Request>& request,
                   const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
    // Only /s/hold is kept waiting; the later uploads go to /s and are answered at once, through
    // the same behaviour.
    if (request->GetResource() != Text("/s/hold")) return done(r);
    heldValue = request->GetFormValue(Text("big")).size();
    held = done;
    arrived.Open();
  });
  std::string firstWire;
  // RawExchange returns only with the answer, which is not given until held is called below, so
  // the first upload needs a thread of its own.
  std::thread first([&] { firstWire = RawExchange(port, CompressedFormUpload("/s/hold", body)); });
  ASSERT_TRUE(arrived.Wait());
  EXPECT_EQ(heldValue, size);
  // 40 MiB are already charged, and another 40 would make 80, above the budget of 64. The request
  // is still answered with 200, only without its fields.
  const auto second = Upload("/s", "gzip", body);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->GetFormW().empty()) << "the held request's fields are still charged";
  held(boost::shared_ptr<tessel::Response>());
  held.clear();
  first.join();
  EXPECT_EQ(ParseReply(firstWire).status, 200);
  // The charge goes with the request's exchange, once its answer is written.
  EXPECT_TRUE(WaitFor([&] {
    const auto later = Upload("/s", "gzip", body);
    return later && later->GetFormValue(Text("big")).size() == size;
  }));
}

TEST_F(CompressedForm, CurlUploadOfACompressedFile) {
  TESSEL_REQUIRE_PROGRAM("curl");
  const std::string file = ::testing::TempDir() + "/server-form.gz";
  std::ofstream(file, std::ios::binary) << Gzip(FormBody() + std::string(2000, '\n'));
  // The Content-Type is given by hand because curl would otherwise label --data-binary as a
  // URL-encoded form, and the boundary has to match FormBody().
  const Reply reply = Curl({"-H", "Content-Type: multipart/form-data; boundary=XYZ", "-H",
                            "Content-Encoding: gzip", "--data-binary", "@" + file, Url("/s")});
  EXPECT_EQ(reply.status, 200);
  const auto request = LastRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->GetFormValue(Text("second")), "two 2");
}

TEST_F(Dispatch, AServiceThatThrowsIsAnswered500WithWhatItSetAndReported) {
  ReportCapture capture;
  SetBehaviour([](const boost::shared_ptr<Request>&, const boost::shared_ptr<MutableResponse>& r,
                  const ResponseCallback&) {
    // The 201 must be replaced by 500, while the header and the payload set before the throw are
    // kept. The service never calls its completion, so the answer comes from the server's handling
    // of the exception.
    r->SetStatus(static_cast<tessel::StatusCode>(201));
    r->AddHeader(Text("X-Before"), Text("set"));
    r->SetPayload(Bytes("partial"));
    throw std::runtime_error("service failed");
  });
  const Reply reply = RawGet(port, "/s/thrower");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.reason, "Server Error");
  EXPECT_EQ(reply.Header("x-before"), "set");
  EXPECT_EQ(reply.body, "partial");

  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, 3);
  EXPECT_EQ(records[0].category, "tessel::Server");
  EXPECT_EQ(records[0].function, "tessel::http::server::ServerImpl::TryFulfillResource");
  EXPECT_EQ(records[0].message, "Caught an exception while fulfilling a resource");
  EXPECT_EQ(records[0].tagKey, "resource");
  EXPECT_EQ(records[0].tagText, "/s/thrower");
  int lines = 0;
  for (const auto& line : capture.TraceLines()) {
    // Searching within the line allows for other text in front of the message. The closing line
    // break is part of the match, so nothing may follow the resource.
    if (line.find("<tessel::Server> <3> Caught an exception while fulfilling a resource, resource: "
                  "/s/thrower\r\n") != std::string::npos)
      ++lines;
  }
  EXPECT_EQ(lines, 1);
  const auto dialogs = capture.Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].condition, "Logged an error.");
  EXPECT_EQ(dialogs[0].message, "Caught an exception while fulfilling a resource\r\n");
  EXPECT_FALSE(dialogs[0].isAssertion);
}

// Sends two pipelined requests on one connection and returns every answer that came back.
std::vector<Reply> Pipelined(unsigned port, const std::string& first, const std::string& second) {
  const std::string wire =
      RawExchange(port, "GET " + first + " HTTP/1.1\r\nHost: x\r\n\r\nGET " + second +
                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::vector<Reply> replies;
  std::string rest = wire;
  // Each pass takes one answer off the front and goes on with what is left. It stops at an
  // incomplete one, so a truncated answer lowers the count instead of being returned.
  while (!rest.empty()) {
    std::string next;
    Reply reply = ParseReply(rest, &next);
    if (!reply.complete) break;
    replies.push_back(reply);
    rest = next;
  }
  return replies;
}

TEST_F(Dispatch, ACompletionCalledTwiceOrBeforeAThrowAnswersOnce) {
  const struct {
    const char* name;
    Fulfill behaviour;
  } cases[] = {
      {"twice",
       [](const boost::shared_ptr<Request>& request, const boost::shared_ptr<MutableResponse>& r,
          const ResponseCallback& done) {
         // The body names the resource, so each answer can be matched to its request.
         r->SetPayload(Bytes(request->GetResource().ToString()));
         done(r);
         done(r);
       }},
      {"then throws",
       [](const boost::shared_ptr<Request>& request, const boost::shared_ptr<MutableResponse>& r,
          const ResponseCallback& done) {
         r->SetPayload(Bytes(request->GetResource().ToString()));
         done(r);
         // Only the first request throws; the second then shows that the connection still works
         // after the exception.
         if (request->GetResource() == Text("/s/1")) throw std::logic_error("after completing");
       }},
  };
  for (const auto& c : cases) {
    SetBehaviour(c.behaviour);
    const std::vector<Reply> replies = Pipelined(port, "/s/1", "/s/2");
    // If /s/1 were answered twice, there would be a third reply, or the second one would carry
    // "/s/1" instead of "/s/2".
    ASSERT_EQ(replies.size(), 2u) << c.name;
    EXPECT_EQ(replies[0].status, 200) << c.name;
    EXPECT_EQ(replies[0].body, "/s/1") << c.name;
    EXPECT_EQ(replies[1].body, "/s/2") << c.name;
  }
}

TEST_F(Dispatch, ALateCompletionFromAnotherThreadGivesTheSameAnswer) {
  // Both runs fill the response with this one function, so they differ only in when and on which
  // thread the completion is called.
  const auto answer = [](const boost::shared_ptr<MutableResponse>& r) {
    r->SetStatus(static_cast<tessel::StatusCode>(202));
    r->AddHeader(Text("X-A"), Text("b"));
    r->SetPayload(Bytes("same bytes"));
  };
  SetBehaviour([&](const boost::shared_ptr<Request>&, const boost::shared_ptr<MutableResponse>& r,
                   const ResponseCallback& done) {
    answer(r);
    done(r);
  });
  const std::string inlineWire =
      RawExchange(port, "GET /s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");

  Latch arrived;
  ResponseCallback held;
  boost::shared_ptr<MutableResponse> heldResponse;
  SetBehaviour([&](const boost::shared_ptr<Request>&, const boost::shared_ptr<MutableResponse>& r,
                   const ResponseCallback& done) {
    held = done;
    heldResponse = r;
    arrived.Open();
  });
  // The test thread is blocked in RawExchange until the answer arrives, so another thread has to
  // complete it. Waiting for the latch ensures that held and heldResponse are set before they are
  // used.
  std::thread completer([&] {
    ASSERT_TRUE(arrived.Wait());
    answer(heldResponse);
    held(boost::shared_ptr<tessel::Response>());  // the argument is ignored
  });
  const std::string lateWire =
      RawExchange(port, "GET /s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  completer.join();
  held.clear();
  // Compares the raw bytes, headers included. This works only as long as the answer contains
  // nothing that varies from one request to the next, such as the time.
  EXPECT_EQ(lateWire, inlineWire);
  EXPECT_EQ(ParseReply(lateWire).body, "same bytes");
}

TEST_F(Dispatch, AClientThatLeavesWhileTheServiceWorksChangesNothingForOthers) {
  Latch arrived;
  ResponseCallback held;
  boost::shared_ptr<MutableResponse> heldResponse;
  SetBehaviour([&](const boost::shared_ptr<Request>& request,
                   const boost::shared_ptr<MutableResponse>& r, const ResponseCallback& done) {
    if (request->GetResource() == Text("/s/hold")) {
      held = done;
      heldResponse = r;
      arrived.Open();
      return;
    }
    done(r);
  });
  {
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /s/hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The client may leave only after the service has the request; otherwise the test could miss
    // the case of a completion for a connection that is gone.
    ASSERT_TRUE(arrived.Wait());
  }  // the client goes
  // A 1 MiB answer (1 << 20 bytes) is completed for the client that left. The held response must
  // still be usable here, although its connection is not.
  heldResponse->SetPayload(Bytes(std::string(1 << 20, 'z')));
  held(heldResponse);
  held.clear();
  heldResponse.reset();
  // /s/next does not match /s/hold, so it is completed at once, on a new connection.
  EXPECT_EQ(RawGet(port, "/s/next").status, 200);
}

}  // namespace
}  // namespace tessel::http::server::test
