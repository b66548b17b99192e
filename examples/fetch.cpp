// fetch: one HTTP request through tessel's client, printed with its status, headers, duration and
// body.
//
//   fetch [-X METHOD] [-d BODY] [-F name=value]... [-H "Name: value"]... [-u user:password]
//         [--proxy host[:port]] [--proxy-user user:password] [--raw] [--no-redirects] URL
//
// METHOD is GET (the default), HEAD, PUT, POST, PATCH or DELETE; -F fields make a multipart form
// (PUT or POST). --raw delivers a gzip body as received instead of inflating it.
#include <boost/make_shared.hpp>
#include <plinth/config/Client.h>
#include <plinth/utility/Guid.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "tessel/Client.h"
#include "tessel/tessel.h"

namespace {

using plinth::utility::ImmutableString;

// Turns the command line into a single client request, waits for its answer and prints it. The
// argument loop fills the method, URL, headers, form and configuration, and the method then
// selects the client call. The answer arrives through a callback, which passes it to main under a
// mutex and a condition variable. The exit code is 2 for a command line that is not understood, 1
// for a refused request or a status outside 200 to 399, and 0 otherwise.
int Usage() {
  std::cerr
      << "usage: fetch [-X METHOD] [-d BODY] [-F name=value]... [-H \"Name: value\"]...\n"
         "             [-u user:password] [--proxy host[:port]] [--proxy-user user:password]\n"
         "             [--raw] [--no-redirects] URL\n";
  return 2;
}

// Copies the bytes into memory of exactly that size; an empty string gives a zero-size block and
// skips the copy.
boost::shared_ptr<const plinth::utility::RecycledMemory> MakeBody(const std::string& bytes) {
  auto memory = plinth::utility::RecycledMemory::Create(bytes.size());
  if (!bytes.empty()) std::memcpy(memory->Buffer(), bytes.data(), bytes.size());
  return memory;
}

}  // namespace

int main(int argc, char** argv) {
  // The user agent is made from the client name: the host names itself before its first request.
  plinth::config::SetClientName(u"tessel fetch");
  plinth::config::SetClientVersion(u"1.0");

  std::string method = "GET", url, body;
  // Tells an empty body from none: -d "" passes a zero-size payload, while leaving -d out passes a
  // null pointer.
  bool hasBody = false;
  tessel::HTTPHeaderMap headers;
  tessel::HTTPForm form;
  tessel::Configuration configuration;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last matches no branch below and ends in Usage, as in
    // "fetch URL -X".
    const bool hasValue = i + 1 < argc;
    if (arg == "-X" && hasValue) {
      method = argv[++i];
    } else if (arg == "-d" && hasValue) {
      body = argv[++i];
      hasBody = true;
    } else if (arg == "-F" && hasValue) {
      const std::string field = argv[++i];
      // Splits at the first equals sign, so "a=b=c" gives the name "a" and the value "b=c".
      const std::size_t equals = field.find('=');
      if (equals == std::string::npos) return Usage();
      form.push_back(
          {ImmutableString::CreateDynamic(field.substr(0, equals)), field.substr(equals + 1)});
    } else if (arg == "-H" && hasValue) {
      const std::string line = argv[++i];
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) return Usage();
      // Skips the spaces after the colon. For "X-Test:" start equals the line's size, and substr
      // then gives an empty value.
      std::size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      headers.emplace(ImmutableString::CreateDynamic(line.substr(0, colon)),
                      ImmutableString::CreateDynamic(line.substr(start)));
    } else if (arg == "-u" && hasValue) {
      configuration.mCredentials = boost::make_shared<plinth::UTF8String>(argv[++i]);
    } else if (arg == "--proxy" && hasValue) {
      configuration.mProxy.mProxyServer = argv[++i];
    } else if (arg == "--proxy-user" && hasValue) {
      const std::string credentials = argv[++i];
      const std::size_t colon = credentials.find(':');
      // Without a colon, find returns npos and substr takes the whole text as the user, leaving
      // the password at its default.
      configuration.mProxy.mProxyUser = credentials.substr(0, colon);
      if (colon != std::string::npos)
        configuration.mProxy.mProxyPassword = credentials.substr(colon + 1);
    } else if (arg == "--raw") {
      configuration.mDecompressResponse = false;
    } else if (arg == "--no-redirects") {
      configuration.mFollowRedirects = false;
    } else if (url.empty() && !arg.empty() && arg[0] != '-') {
      // Only the first argument without a leading dash is taken as the URL; a second one falls
      // through to Usage.
      url = arg;
    } else {
      return Usage();
    }
  }
  if (url.empty()) return Usage();

  std::mutex mutex;
  std::condition_variable done;
  boost::shared_ptr<tessel::Response> response;
  // Captures the mutex, condition variable and response by reference, so these locals must outlive
  // the request; the wait below keeps main from leaving before the answer is stored.
  const tessel::ResponseReceiver receiver = [&](const plinth::utility::Guid&,
                                                const boost::shared_ptr<tessel::Response>& r) {
    std::lock_guard<std::mutex> lock(mutex);
    response = r;
    done.notify_all();
  };

  const plinth::utility::Guid id = plinth::utility::Guid::CreateUnique();
  const ImmutableString target = ImmutableString::CreateDynamic(url);
  const auto payload = MakeBody(body);
  bool accepted = false;
  // Form fields take precedence over -d here. With any other method they are not sent, so "-F a=b"
  // needs -X POST or -X PUT as well.
  if (!form.empty() && (method == "POST" || method == "PUT")) {
    accepted = method == "POST"
                   ? tessel::POSTForm(id, receiver, target, form, headers, configuration)
                   : tessel::PUTForm(id, receiver, target, form, headers, configuration);
  } else if (method == "GET") {
    accepted = tessel::GET(id, receiver, target, headers, configuration);
  } else if (method == "HEAD") {
    accepted = tessel::HEAD(id, receiver, target, headers, configuration);
  } else if (method == "DELETE") {
    accepted = tessel::DEL(id, receiver, target, headers, configuration);
  } else if (method == "PUT") {
    accepted =
        tessel::PUT(id, receiver, target, hasBody ? payload : nullptr, headers, configuration);
  } else if (method == "POST") {
    accepted =
        tessel::POST(id, receiver, target, hasBody ? payload : nullptr, headers, configuration);
  } else if (method == "PATCH") {
    // PATCH has no exported function of its own: it goes through the processor interface.
    accepted = tessel::http::GetGlobalRequestProcessor()->PATCH(
        id, receiver, target, hasBody ? payload : nullptr, headers, configuration);
  } else {
    // Method names are compared exactly, so "get" ends here, before any request is made.
    return Usage();
  }
  // Must return before the wait below, which has no time limit and ends only when a response is
  // stored.
  if (!accepted) {
    std::cerr << "fetch: the request was refused (bad URL or method?)\n";
    return 1;
  }

  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers an answer that arrives before main gets here: the response is already
    // set, so the wait returns at once instead of missing the notification.
    done.wait(lock, [&] { return response != nullptr; });
  }
  std::cout << "status: " << response->mStatus << "\n";
  if (response->IsUnderlyingLibraryError())
    std::cout << "error: " << response->GetUnderlyingLibraryError() << "\n";
  // A header whose value is null is printed as its name alone, without the colon.
  for (const auto& header : response->mHeaders)
    std::cout << header.first.GetText() << (header.second.IsNull() ? "" : ": ")
              << header.second.GetText() << "\n";
  std::cout << "duration: " << response->GetDurationInMS() << " ms\n\n";
  const plinth::UTF8String bytes = response->GetPayloadAsUTF8String();
  // Written with an explicit length, so zero bytes in the body do not cut the output short.
  std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::cout.flush();
  tessel::Shutdown();
  // Redirect codes count as success: a 302 shown because of --no-redirects exits with 0, a 404
  // with 1.
  return response->mStatus >= 200 && response->mStatus < 400 ? 0 : 1;
}
