// tessel as a whole, in one run: an embedded server on 127.0.0.1 with a path service, a regex
// service and an upload service that reads gzip-compressed multipart forms, and the HTTP client
// calling each of them and an unknown path. Prints what comes back; exits 0 when every answer is
// the expected one.
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <plinth/plinth.h>
#include "tessel/Client.h"
#include "tessel/http/server/MutableResponse.h"
#include "tessel/http/server/Request.h"
#include "tessel/http/server/Server.h"
#include "tessel/tessel.h"

using plinth::utility::ImmutableString;
using tessel::http::server::MutableResponse;
using tessel::http::server::Request;
using tessel::http::server::ResponseCallback;
using tessel::http::server::Service;
using Payload = boost::shared_ptr<const plinth::utility::RecycledMemory>;

namespace {

Payload TextPayload(const std::string& text) {
  auto memory = plinth::utility::RecycledMemory::Create(text.size());
  std::copy(text.begin(), text.end(), memory->Buffer());
  return memory;
}

void Answer(const boost::shared_ptr<MutableResponse>& response, const std::string& text,
            const ResponseCallback& done) {
  response->SetStatus(static_cast<tessel::StatusCode>(200));
  response->AddHeader(tessel::kHEADER_CONTENT_TYPE, tessel::kHEADER_CONTENT_TYPE_TEXT_PLAIN);
  response->SetPayload(TextPayload(text));
  done(response);
}

// /hello and everything below it.
struct HelloService : Service {
  void FulfillResource(const boost::shared_ptr<Request>& request,
                       const boost::shared_ptr<MutableResponse>& response,
                       const ResponseCallback& done) override {
    Answer(response, "Hello from " + request->GetResource().ToString(), done);
  }
};

// /items/<number>: the number comes from the expression's match.
struct ItemService : Service {
  void FulfillResource(const boost::shared_ptr<Request>& request,
                       const boost::shared_ptr<MutableResponse>& response,
                       const ResponseCallback& done) override {
    const auto match = request->GetRegexMatch();
    Answer(response, "Item number " + (match ? (*match)[1].str() : std::string("?")), done);
  }
};

// /upload: lists the form's fields; the server has already inflated a gzip-compressed form.
struct UploadService : Service {
  void FulfillResource(const boost::shared_ptr<Request>& request,
                       const boost::shared_ptr<MutableResponse>& response,
                       const ResponseCallback& done) override {
    const Payload received = request->GetPayload();
    std::string text = "Received " + std::to_string(received ? received->Size() : 0) + " bytes (" +
                       request->GetHeaderValue(tessel::kHEADER_CONTENT_ENCODING).ToString() + ")";
    for (const auto& field : request->GetFormW()) {
      text +=
          "; " + field.mName.ToString() + " = " + std::to_string(field.mValue.size()) + " bytes";
    }
    Answer(response, text, done);
  }
};

// Collects the client's answers, which arrive on the client's executor in any order, and prints
// them in the order the requests were made.
class Answers {
 public:
  tessel::ResponseReceiver Receiver(const char* what, int expectedStatus,
                                    const std::string& expected) {
    std::lock_guard<std::mutex> lock(mMutex);
    const std::size_t index = mLines.size();
    mLines.emplace_back(std::string(what) + "\n  (no answer)");
    ++mPending;
    return [this, index, what, expectedStatus, expected](
               const plinth::utility::Guid&, const boost::shared_ptr<tessel::Response>& r) {
      const bool good = r->mStatus == expectedStatus &&
                        r->GetPayloadAsUTF8String().find(expected) != std::string::npos;
      std::lock_guard<std::mutex> lock(mMutex);
      mLines[index] = std::string(what) + "\n  status " + std::to_string(r->mStatus) +
                      (good ? ", as expected\n  " : ", UNEXPECTED\n  ") +
                      r->GetShortenedPayloadAsUTF8String();
      mAllGood = mAllGood && good;
      if (--mPending == 0) mDone.notify_all();
    };
  }
  // Waits for every answer (30 s at most), prints them, and tells whether all were as expected.
  bool PrintAll() {
    std::unique_lock<std::mutex> lock(mMutex);
    const bool finished =
        mDone.wait_for(lock, std::chrono::seconds(30), [this] { return mPending == 0; });
    for (const std::string& line : mLines) std::printf("%s\n", line.c_str());
    return finished && mAllGood;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mDone;
  std::vector<std::string> mLines;
  int mPending = 0;
  bool mAllGood = true;
};

}  // namespace

int main() {
  plinth::config::SetClientName(u"tessel demo");
  plinth::config::SetClientVersion(u"1.0");

  // The server: port chosen by the system, loopback only.
  tessel::http::server::Server server(0, true);
  boost::shared_ptr<Service> hello = boost::make_shared<HelloService>();
  boost::shared_ptr<Service> items = boost::make_shared<ItemService>();
  boost::shared_ptr<Service> upload = boost::make_shared<UploadService>();
  server.RegisterService(ImmutableString::CreateStatic("/hello"), hello);
  server.RegisterService(boost::regex("/items/([0-9]+)"), items);
  server.RegisterService(ImmutableString::CreateStatic("/upload"), upload);
  if (!server.Start()) {
    std::printf("the server could not start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(server.GetPort());
  std::printf("== Server listening on %s\n\n", base.c_str());

  // A form, compressed as a whole; the headers say what the body is.
  tessel::HTTPForm form;
  form.push_back({ImmutableString::CreateStatic("title"), "Quarterly report"});
  std::string notes;
  for (int i = 0; i < 40; ++i) notes += "all figures in EUR; ";
  form.push_back({ImmutableString::CreateStatic("notes"), notes});
  tessel::HTTPHeaderMap uploadHeaders;
  const Payload body = tessel::http::ConvertFormToPayload(form, uploadHeaders);
  const Payload compressed = tessel::http::CompressPayloadAndUpdateHeaders(body, uploadHeaders);
  std::printf("== Form body of %zu bytes, %zu bytes gzip-compressed\n\n", body->Size(),
              compressed->Size());

  Answers answers;
  const tessel::Configuration configuration;
  const auto url = [&](const char* path) { return ImmutableString::CreateDynamic(base + path); };
  using plinth::utility::Guid;
  bool sent = tessel::GET(Guid::CreateUnique(),
                          answers.Receiver("GET /hello/world", 200, "Hello from /hello/world"),
                          url("/hello/world"), tessel::HTTPHeaderMap(), configuration);
  sent &=
      tessel::GET(Guid::CreateUnique(), answers.Receiver("GET /items/42", 200, "Item number 42"),
                  url("/items/42"), tessel::HTTPHeaderMap(), configuration);
  sent &=
      tessel::POST(Guid::CreateUnique(),
                   answers.Receiver("POST /upload (gzip-compressed form)", 200, "title = 16 bytes"),
                   url("/upload"), compressed, uploadHeaders, configuration);
  sent &= tessel::GET(Guid::CreateUnique(), answers.Receiver("GET /nowhere", 404, "was not found"),
                      url("/nowhere"), tessel::HTTPHeaderMap(), configuration);
  const bool good = answers.PrintAll() && sent;

  tessel::Shutdown();
  server.Stop();
  std::printf("\n%s\n", good ? "All answers as expected." : "Something went wrong.");
  return good ? 0 : 1;
}
