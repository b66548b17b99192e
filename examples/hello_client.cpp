// One GET through the client: prints the status and the start of the body, exits 0 on a 2xx.
//   hello_client http://127.0.0.1:8080/hello
#include <cstdio>
#include <future>

#include <plinth/plinth.h>
#include <tessel/tessel.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  plinth::config::SetClientName(u"my-host");  // once, before the first request: the user agent
  std::promise<int> status;
  const bool accepted = tessel::GET(
      plinth::utility::Guid::CreateUnique(),
      [&status](const plinth::utility::Guid&, const boost::shared_ptr<tessel::Response>& r) {
        std::printf("%d: %s\n", int(r->mStatus), r->GetShortenedPayloadAsUTF8String().c_str());
        status.set_value(r->mStatus);
      },
      plinth::utility::ImmutableString::CreateDynamic(argv[1]), tessel::HTTPHeaderMap(),
      tessel::Configuration());
  // The receiver runs later, on the client's own thread: wait for it (when the request was
  // accepted), since shutting down first would cancel the request.
  const int answer = accepted ? status.get_future().get() : 0;
  tessel::Shutdown();  // at exit: cancels what is still in flight (status -1), refuses the rest
  return answer >= 200 && answer < 300 ? 0 : 1;
}
