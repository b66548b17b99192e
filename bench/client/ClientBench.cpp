// The client figures, printed as numbers and ratios (both sides need the same nginx, and the
// memory figure needs a process of its own):
//   1. 20,000 small GETs with 64, then 256, in flight through tessel::GET, and through a plain
//      libcurl multi loop with the client's 8 connections per server, against nginx on loopback:
//      each side three times, interleaved, and the median of the three ratios (the machine is
//      shared, so single runs swing); libcurl without a connection limit once, for reference.
//   2. A 100 MiB body through tessel::GET, in a child process: peak resident memory (VmHWM) above
//      what the process held before the request, as a multiple of the body.
// "tessel_client_bench tessel" runs only tessel::GET's small GETs, ten times at each load, for a
// profiler.
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <plinth/config/Client.h>
#include <plinth/utility/Guid.h>

#include "tessel_test/Peers.h"
#include "tessel/Client.h"

namespace {

constexpr int kRequests = 20000;
constexpr std::uint64_t kLargeBody = 100ull << 20;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU seconds this process has used (all threads; nginx runs in processes of its own).
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs one side: requests per second, and CPU microseconds per request in `cpu`.
template <class Run>
double Measure(Run&& run, double& cpu) {
  const double before = CpuSeconds();
  const double rate = run();
  cpu = (CpuSeconds() - before) * 1e6 / kRequests;
  return rate;
}

double Median(double (&values)[3]) {
  double sorted[3] = {values[0], values[1], values[2]};
  std::sort(std::begin(sorted), std::end(sorted));
  return sorted[1];
}

// Keeps `inFlight` requests in flight: each receiver (on the client's executor) submits the next
// request, as a host that chains requests would.
double TesselGets(const std::string& url, int inFlight, int& failed) {
  struct State {
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<int> started{0};
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    plinth::utility::ImmutableString target;
    tessel::ResponseReceiver receiver;
  } state;
  state.target = plinth::utility::ImmutableString::CreateDynamic(url);
  auto submit = [&state] {
    while (state.started.fetch_add(1) < kRequests) {
      if (tessel::GET(plinth::utility::Guid::CreateUnique(), state.receiver, state.target, {}, {}))
        return;
      ++state.failed;
      if (state.done.fetch_add(1) + 1 == kRequests) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.finished.notify_all();
      }
    }
  };
  state.receiver = [&state, &submit](const plinth::utility::Guid&,
                                     const boost::shared_ptr<tessel::Response>& r) {
    if (r->mStatus != 200) ++state.failed;
    submit();
    if (state.done.fetch_add(1) + 1 == kRequests) {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.finished.notify_all();
    }
  };
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < inFlight; ++i) submit();
  std::unique_lock<std::mutex> lock(state.mutex);
  state.finished.wait(lock, [&] { return state.done.load() >= kRequests; });
  const double rate = kRequests / Seconds(start);
  failed = state.failed.load();
  return rate;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

double CurlGets(const std::string& url, int inFlight, long maxPerHost) {
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, maxPerHost);
  std::vector<CURL*> easies;
  int started = 0, completed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (; started < inFlight; ++started) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    easies.push_back(e);
    curl_multi_add_handle(multi, e);
  }
  while (completed < kRequests) {
    int running = 0, left = 0;
    curl_multi_perform(multi, &running);
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* e = m->easy_handle;
      curl_multi_remove_handle(multi, e);
      ++completed;
      if (started < kRequests) {
        ++started;
        curl_multi_add_handle(multi, e);
      }
    }
    if (completed < kRequests) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  const double rate = kRequests / Seconds(start);
  for (CURL* e : easies) curl_easy_cleanup(e);
  curl_multi_cleanup(multi);
  return rate;
}

// In a child process, so that the high-water mark belongs to this request alone.
void LargeBody(const std::string& url) {
  const pid_t child = fork();
  if (child == 0) {
    std::mutex mutex;
    std::condition_variable changed;
    boost::shared_ptr<tessel::Response> response;
    // Make the processor and touch the pools before the baseline is taken.
    tessel::GetProcessUniqueID();
    const long before = tessel_test::ProcessStatusKiB("VmHWM:");
    const auto start = std::chrono::steady_clock::now();
    tessel::GET(plinth::utility::Guid::CreateUnique(),
                [&](const plinth::utility::Guid&, const boost::shared_ptr<tessel::Response>& r) {
                  std::lock_guard<std::mutex> lock(mutex);
                  response = r;
                  changed.notify_all();
                },
                plinth::utility::ImmutableString::CreateDynamic(url), {}, {});
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return response != nullptr; });
    const double seconds = Seconds(start);
    const long after = tessel_test::ProcessStatusKiB("VmHWM:");
    const std::size_t size = response->mPayload ? response->mPayload->Size() : 0;
    std::printf(
        "100 MiB body: status %d, %zu bytes in %.2f s; peak memory above baseline %.1f MiB"
        " = %.2fx the body (goal <= 2.2x)\n",
        response->mStatus, size, seconds, (after - before) / 1024.0,
        (after - before) * 1024.0 / static_cast<double>(kLargeBody));
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool tesselOnly = argc > 1 && std::string(argv[1]) == "tessel";
  plinth::config::SetClientName(u"client bench");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  tessel_test::NginxOptions options;
  options.largeFileBytes = kLargeBody;
  auto nginx = tessel_test::Nginx::Start(options);
  if (!nginx) {
    std::fprintf(stderr, "nginx not available: %s\n", tessel_test::LastStartError().c_str());
    return tessel_test::PeersRequired() ? 1 : 0;
  }
  const std::string small = nginx->HttpUrl("/hello.txt");

  int failed = 0;
  if (tesselOnly) {
    for (int inFlight : {64, 256}) {
      for (int run = 0; run < 10; ++run) {
        double cpu = 0;
        const double rate = Measure([&] { return TesselGets(small, inFlight, failed); }, cpu);
        std::printf("%d in flight: tessel %.0f req/s, %.1f us CPU per request, %d failed\n",
                    inFlight, rate, cpu, failed);
      }
    }
    tessel::Shutdown();
    return 0;
  }

  LargeBody(nginx->HttpUrl("/large.bin"));

  TesselGets(small, 64, failed);  // warm-up: connections, pools
  for (int inFlight : {64, 256}) {
    double ratios[3], tessel[3], curl[3], tesselCpu[3], curlCpu[3];
    int failures = 0;
    for (int run = 0; run < 3; ++run) {
      tessel[run] = Measure([&] { return TesselGets(small, inFlight, failed); }, tesselCpu[run]);
      failures += failed;
      curl[run] = Measure([&] { return CurlGets(small, inFlight, 8); }, curlCpu[run]);
      ratios[run] = tessel[run] / curl[run];
    }
    std::printf(
        "%d GETs, %d in flight, 3 interleaved runs: tessel %.0f / %.0f / %.0f req/s (%d"
        " failed); libcurl multi, 8 per host, %.0f / %.0f / %.0f req/s; median ratio %.2f"
        " (goal >= 0.95); CPU per request (median) tessel %.1f us, libcurl %.1f us\n",
        kRequests, inFlight, tessel[0], tessel[1], tessel[2], failures, curl[0], curl[1], curl[2],
        Median(ratios), Median(tesselCpu), Median(curlCpu));
  }
  std::printf("libcurl multi without a connection limit, 64 in flight: %.0f req/s\n",
              CurlGets(small, 64, 0));
  tessel::Shutdown();
  curl_global_cleanup();
  return 0;
}
