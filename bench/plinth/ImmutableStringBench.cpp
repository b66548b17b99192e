// Interning throughput: many threads asking for a text that is already interned.
#include <benchmark/benchmark.h>

#include <string>

#include <plinth/utility/ImmutableString.h>

using plinth::utility::ImmutableString;

namespace {

const std::string kText = "X-Request-ID: 3F2504E0-4F89-11D3-9A0C-0305E82C3301";
// Keeps the text interned for the whole run.
const ImmutableString kHeld = ImmutableString::CreateDynamic(kText);

void BM_CreateDynamicInterned(benchmark::State& state) {
  for (auto _ : state) {
    // kHeld has the same text, so this asks for a string that already exists. Dropping s at the
    // end of the pass is part of the time.
    ImmutableString s = ImmutableString::CreateDynamic(kText.data(), kText.size());
    benchmark::DoNotOptimize(s.Identity());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateDynamicInterned)->Threads(1)->Threads(8)->UseRealTime();

void BM_CopyInterned(benchmark::State& state) {
  for (auto _ : state) {
    // Copies from the one object all threads share, with no text passed in, as a baseline for the
    // lookup above.
    ImmutableString s = kHeld;
    benchmark::DoNotOptimize(s.Identity());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyInterned)->Threads(1)->Threads(8)->UseRealTime();

void BM_CreateDynamicUnique(benchmark::State& state) {
  // The thread index keeps the threads' texts apart: thread 3 makes "unique-3-0", then
  // "unique-3-1".
  std::string text = "unique-" + std::to_string(state.thread_index()) + "-";
  const std::size_t prefix = text.size();
  std::uint64_t n = 0;
  for (auto _ : state) {
    // Cuts off the previous number; otherwise digits would pile up and the text would grow with
    // every pass.
    text.resize(prefix);
    text += std::to_string(n++);
    ImmutableString s = ImmutableString::CreateDynamic(text);
    benchmark::DoNotOptimize(s.Identity());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateDynamicUnique)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
