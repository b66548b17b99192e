// One timed run of each figure, printed as numbers and ratios (not a Google Benchmark: both sides
// need the same nginx and the memory figure needs a whole process):
//   1. A 1 GiB body read 64 KiB at a time: peak resident memory of the process (VmHWM).
//   2. 20,000 small GETs with 64 in flight, through this layer and through a plain libcurl multi
//      loop, against nginx on loopback: requests per second and their ratio. Through the layer,
//      each request that ends starts the next from its callback (the step-by-step driving that
//      the library does: status, raw headers, query-data-available and reads).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessel_test/Peers.h"
#include "winhttp/winhttp.h"

namespace {

constexpr int kRequests = 20000;
constexpr int kInFlight = 64;
constexpr std::uint64_t kLargeBody = 1ull << 30;
constexpr DWORD kReadSize = 64u << 10;
// A run that takes longer than this is stuck, not slow: it is reported and the bench fails.
constexpr auto kRunLimit = std::chrono::minutes(10);

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Drives requests the way the library does: every step asked for by the notification before.
// Keeps `inFlight` requests going: each one that ends starts the next from its callback, as an
// asynchronous client chains its work.
struct Driver {
  HINTERNET connect = nullptr;
  const char16_t* path = nullptr;
  DWORD readSize = 0;
  int count = 0;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int completed = 0;
  int failed = 0;
  std::uint64_t bytes = 0;
  // A call the layer refused: no further request is started, and the run is not measured.
  bool refused = false;
  std::string failure;  // why the run could not be measured; empty when it could
  bool hung = false;    // requests are still in flight: the process cannot unwind safely
};

// Every request has ended: all of them, or all that were started before a call was refused.
bool AllEnded(const Driver& d) {
  return d.completed == d.started && (d.refused || d.completed == d.count);
}

// Records a call the layer refused, with its error code; the first one is reported.
void Refused(Driver& d, const char* call) {
  const DWORD error = GetLastError();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (d.failure.empty()) d.failure = std::string(call) + " failed with " + std::to_string(error);
  d.refused = true;
}

// Counts a request as ended; true when another one is to start in its place (counted as
// started).
bool Ended(Driver& d, bool ok) {
  std::lock_guard<std::mutex> lock(d.mutex);
  ++d.completed;
  d.failed += !ok;
  const bool next = !d.refused && d.started < d.count;
  if (next) ++d.started;
  if (AllEnded(d)) d.changed.notify_all();
  return next;
}

bool StartRequest(Driver& driver);

// Starts a request that has been counted as started; one that cannot start ends at once (and,
// since a call was refused, no other starts in its place).
void Launch(Driver& driver) {
  if (!StartRequest(driver)) Ended(driver, false);
}

struct RequestContext {
  Driver* driver;
  std::unique_ptr<char[]> buffer;
  DWORD readSize;
};

void Finish(HINTERNET h, RequestContext* c, bool ok) {
  WinHttpSetStatusCallback(h, nullptr, 0, 0);
  WinHttpCloseHandle(h);
  Driver* d = c->driver;
  delete c;
  if (Ended(*d, ok)) Launch(*d);
}

// A step the layer refused ends the request: no notification would come for it.
void Step(HINTERNET h, RequestContext* c, BOOL accepted, const char* call) {
  if (accepted) return;
  Refused(*c->driver, call);
  Finish(h, c, false);
}

void CALLBACK_Status(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* c = reinterpret_cast<RequestContext*>(context);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      Step(h, c, WinHttpReceiveResponse(h, nullptr), "WinHttpReceiveResponse");
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
      DWORD code = 0, size = sizeof code;
      WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &code,
                          &size, nullptr);
      DWORD rawSize = 0;
      WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &rawSize, nullptr);
      std::u16string raw(rawSize / 2, u'\0');
      WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, raw.data(), &rawSize,
                          nullptr);
      if (code != 200) return Finish(h, c, false);
      Step(h, c, WinHttpQueryDataAvailable(h, nullptr), "WinHttpQueryDataAvailable");
      break;
    }
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      const DWORD n = std::min(*static_cast<DWORD*>(info), c->readSize);
      Step(h, c, WinHttpReadData(h, c->buffer.get(), n, nullptr), "WinHttpReadData");
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      if (length == 0) return Finish(h, c, true);
      {
        std::lock_guard<std::mutex> lock(c->driver->mutex);
        c->driver->bytes += length;
      }
      Step(h, c, WinHttpQueryDataAvailable(h, nullptr), "WinHttpQueryDataAvailable");
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      Finish(h, c, false);
      break;
    default:
      break;
  }
}

// False, with the failure recorded, when the request could not be started.
bool StartRequest(Driver& driver) {
  HINTERNET request =
      WinHttpOpenRequest(driver.connect, u"GET", driver.path, nullptr, nullptr, nullptr, 0);
  if (request == nullptr) {
    Refused(driver, "WinHttpOpenRequest");
    return false;
  }
  auto* context = new RequestContext{&driver, std::unique_ptr<char[]>(new char[driver.readSize]),
                                     driver.readSize};
  if (WinHttpSetStatusCallback(request, &CALLBACK_Status, 0x017F4000, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    Refused(driver, "WinHttpSetStatusCallback");
  } else if (!WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0,
                                 reinterpret_cast<DWORD_PTR>(context))) {
    Refused(driver, "WinHttpSendRequest");
  } else {
    return true;
  }
  WinHttpCloseHandle(request);
  delete context;
  return false;
}

// `count` requests for `path`, at most `inFlight` at once; returns the seconds taken. A run that
// could not be measured leaves its reason in `driver.failure`.
double RunLayer(HINTERNET session, std::uint16_t port, const char16_t* path, int count,
                int inFlight, DWORD readSize, Driver& driver) {
  driver.connect = WinHttpConnect(session, u"127.0.0.1", port, 0);
  if (driver.connect == nullptr) {
    Refused(driver, "WinHttpConnect");
    return 0;
  }
  driver.path = path;
  driver.readSize = readSize;
  driver.count = count;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < std::min(count, inFlight); ++i) {
    {
      std::lock_guard<std::mutex> lock(driver.mutex);
      if (driver.refused) break;
      ++driver.started;
    }
    Launch(driver);
  }
  std::unique_lock<std::mutex> lock(driver.mutex);
  if (!driver.changed.wait_for(lock, kRunLimit, [&] { return AllEnded(driver); })) {
    driver.failure = std::to_string(driver.completed) + " of " + std::to_string(count) +
                     " requests ended within " +
                     std::to_string(std::chrono::seconds(kRunLimit).count()) + " s";
    driver.hung = true;
    return 0;
  }
  const double seconds = Seconds(start);
  lock.unlock();
  WinHttpCloseHandle(driver.connect);
  return seconds;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same small GETs with libcurl alone: 64 easy handles, each re-added when it is done. A run
// that could not be measured leaves its reason in `failure`.
double RunPlainCurl(const std::string& url, int count, int inFlight, int& failed,
                    std::string& failure) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) {
    failure = "curl_multi_init failed";
    return 0;
  }
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  std::vector<CURL*> easies;
  int started = 0, completed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < inFlight && started < count; ++i, ++started) {
    CURL* e = curl_easy_init();
    if (e == nullptr) {
      failure = "curl_easy_init failed";
      break;
    }
    easies.push_back(e);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      failure = "curl_multi_add_handle failed";
      break;
    }
  }
  while (failure.empty() && completed < count) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      long code = 0;
      curl_easy_getinfo(m->easy_handle, CURLINFO_RESPONSE_CODE, &code);
      failed += m->data.result != CURLE_OK || code != 200;
      ++completed;
      CURL* e = m->easy_handle;
      curl_multi_remove_handle(multi, e);
      if (started < count) {
        ++started;
        curl_multi_add_handle(multi, e);
      }
    }
    if (completed < count && Seconds(start) > std::chrono::seconds(kRunLimit).count())
      failure = std::to_string(completed) + " of " + std::to_string(count) +
                " plain libcurl requests ended within " +
                std::to_string(std::chrono::seconds(kRunLimit).count()) + " s";
    else if (completed < count)
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  const double seconds = Seconds(start);
  for (CURL* e : easies) {
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);
  }
  curl_multi_cleanup(multi);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // "large" or "small" runs one part only.
  const std::string only = argc > 1 ? argv[1] : "";
  tessel_test::NginxOptions options;
  options.largeFileBytes = kLargeBody;
  auto nginx = tessel_test::Nginx::Start(options);
  if (!nginx) {
    std::fprintf(stderr, "nginx not available: %s\n", tessel_test::LastStartError().c_str());
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  HINTERNET session = WinHttpOpen(u"winhttp_bench", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr,
                                  WINHTTP_FLAG_ASYNC);
  if (session == nullptr) {
    std::fprintf(stderr, "winhttp_bench: WinHttpOpen failed with %lu\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  // A run that could not be measured ends the bench with its reason. One whose requests are still
  // in flight ends the process at once: their callbacks use the run's driver, so nothing may be
  // unwound under them.
  auto failed = [&](const std::string& failure, bool hung) {
    if (failure.empty()) return false;
    std::fprintf(stderr, "winhttp_bench: %s\n", failure.c_str());
    if (hung) {
      nginx.reset();
      std::fflush(nullptr);
      std::_Exit(1);
    }
    WinHttpCloseHandle(session);
    return true;
  };

  // 1. Memory while a 1 GiB body is read 64 KiB at a time. The peak is reset first, so that only
  // this part counts.
  if (only.empty() || only == "large") {
    tessel_test::ResetPeakResident();
    Driver driver;
    const long before = tessel_test::ProcessStatusKiB("VmHWM:");
    const double seconds =
        RunLayer(session, nginx->HttpPort(), u"/large.bin", 1, 1, kReadSize, driver);
    if (failed(driver.failure, driver.hung)) return 1;
    const long peak = tessel_test::ProcessStatusKiB("VmHWM:");
    std::printf("large body: %llu bytes in %.2f s (%.0f MiB/s), failed %d\n",
                static_cast<unsigned long long>(driver.bytes), seconds,
                driver.bytes / seconds / (1 << 20), driver.failed);
    std::printf("large body: VmHWM before %ld KiB, peak while reading %ld KiB (limit 32768 KiB)\n",
                before, peak);
  }

  if (only == "large") {
    WinHttpCloseHandle(session);
    return 0;
  }
  // 2. Small GETs: this layer against a plain libcurl loop.
  const std::string url = nginx->HttpUrl("/hello.txt");
  int curlFailed = 0;
  std::string curlFailure;
  // Warm-up of nginx, the loopback and each side.
  RunPlainCurl(url, 500, kInFlight, curlFailed, curlFailure);
  if (failed(curlFailure, false)) return 1;
  const double curlSeconds = RunPlainCurl(url, kRequests, kInFlight, curlFailed, curlFailure);
  if (failed(curlFailure, false)) return 1;
  Driver warmUp;
  RunLayer(session, nginx->HttpPort(), u"/hello.txt", 500, kInFlight, kReadSize, warmUp);
  if (failed(warmUp.failure, warmUp.hung)) return 1;
  Driver driver;
  const double layerSeconds =
      RunLayer(session, nginx->HttpPort(), u"/hello.txt", kRequests, kInFlight, kReadSize, driver);
  if (failed(driver.failure, driver.hung)) return 1;
  const double curlRate = kRequests / curlSeconds, layerRate = kRequests / layerSeconds;
  std::printf(
      "small GETs (%d, %d in flight): plain libcurl %.0f req/s (failed %d), winhttp %.0f req/s "
      "(failed %d)\n",
      kRequests, kInFlight, curlRate, curlFailed, layerRate, driver.failed);
  std::printf("small GETs: ratio winhttp/libcurl %.2f (goal >= 0.90)\n", layerRate / curlRate);
  WinHttpCloseHandle(session);
  return 0;
}
