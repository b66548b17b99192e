// What a tracing thread pays for a line that the syslog handler forwards, against the bare copy
// of the line into a string. The handler sends to a local UDP socket that nobody reads.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <memory>
#include <string>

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

void HandleTrace(benchmark::State& state) {
  tessel::debug::SyslogTraceHandler& handler = Handler();
  for (auto _ : state) handler.HandleTrace(kLine);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(CopyLine)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(HandleTrace)->Iterations(kIterations)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
