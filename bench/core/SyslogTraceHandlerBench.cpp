// What a tracing thread pays for a line that the syslog handler forwards, against the bare copy
// of the line into a string, and the throughput of eight tracing threads against one. The handler
// sends to a local UDP socket that nobody reads; the sender is far slower than the tracing
// threads, so the handler's backlog grows throughout and every line it keeps lands in memory the
// process has not used before. Copying the line into strings that are all kept shows what that
// memory alone costs.
//
// Runs every benchmark of tessel_core_bench, then prints the handler's ratios with their goals.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <plinth/utility/ImmutableString.h>

#include "tessel/debug/SyslogTraceHandler.h"

namespace {

const std::string kLine =
    "<12345> <tessel::Server> <6> Adding resource /api/v1/items to the server on port 8080\r\n";
// Fixed so that the handler's backlog (the sender is slower than the tracing threads) stays
// within a few hundred megabytes.
constexpr int kIterations = 200000;

struct DiscardingCollector {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket{io, {boost::asio::ip::address_v4::loopback(), 0}};
};

tessel::debug::SyslogTraceHandler& Handler() {
  static DiscardingCollector collector;
  static auto handler = std::make_unique<tessel::debug::SyslogTraceHandler>(
      plinth::utility::ImmutableString::CreateStatic("127.0.0.1"),
      collector.socket.local_endpoint().port(), nullptr);
  return *handler;
}

void CopyLine(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy(kLine);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void CopyAndKeepLine(benchmark::State& state) {
  std::vector<std::string> kept;
  kept.reserve(kIterations);
  for (auto _ : state) kept.emplace_back(kLine);
  benchmark::DoNotOptimize(kept.data());
  state.SetItemsProcessed(state.iterations());
}

void HandleTrace(benchmark::State& state) {
  tessel::debug::SyslogTraceHandler& handler = Handler();
  for (auto _ : state) handler.HandleTrace(kLine);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(CopyLine)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(HandleTrace)->Iterations(kIterations)->Threads(1)->Threads(8)->UseRealTime();
// After the handler, so that the handler's lines do not land in the memory these strings free.
BENCHMARK(CopyAndKeepLine)->Iterations(kIterations)->Threads(1)->Threads(8)->UseRealTime();

// The console output, and each run's time per item and items per second by function and number
// of threads.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double nanosecondsPerItem = 0;
    double itemsPerSecond = 0;
  };

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end() || rate->second.value <= 0) continue;
      mFigures[{run.run_name.function_name, run.threads}] = {1e9 / rate->second.value,
                                                             rate->second.value};
    }
  }

  const Figures* Find(const std::string& function, int threads) const {
    const auto found = mFigures.find({function, threads});
    return found == mFigures.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::pair<std::string, std::int64_t>, Figures> mFigures;
};

void PrintGoals(const RecordingReporter& reporter) {
  std::printf("\n");  // past the console's last colour code
  const auto* copy = reporter.Find("CopyLine", 1);
  const auto* kept = reporter.Find("CopyAndKeepLine", 1);
  const auto* one = reporter.Find("HandleTrace", 1);
  const auto* eight = reporter.Find("HandleTrace", 8);
  if (copy != nullptr && one != nullptr)
    std::printf("HandleTrace vs copying the line: %.1f ns vs %.1f ns = %.1fx (goal <= 5x)\n",
                one->nanosecondsPerItem, copy->nanosecondsPerItem,
                one->nanosecondsPerItem / copy->nanosecondsPerItem);
  if (kept != nullptr && one != nullptr)
    std::printf(
        "HandleTrace vs copying the line into strings all kept: %.1f ns vs %.1f ns"
        " = %.1fx\n",
        one->nanosecondsPerItem, kept->nanosecondsPerItem,
        one->nanosecondsPerItem / kept->nanosecondsPerItem);
  if (one != nullptr && eight != nullptr)
    std::printf("HandleTrace, 8 threads vs 1: %.2fM vs %.2fM lines/s = %.2fx (goal >= 1x)\n",
                eight->itemsPerSecond / 1e6, one->itemsPerSecond / 1e6,
                eight->itemsPerSecond / one->itemsPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintGoals(reporter);
  return 0;
}
