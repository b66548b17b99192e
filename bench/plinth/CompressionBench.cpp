// Decompression of large bodies: the client inflates whole response bodies on its hot path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <plinth/utility/RecycledMemory.h>

using plinth::utility::RecycledMemory;
using Memory = boost::shared_ptr<const RecycledMemory>;

namespace {

// Text-like data that compresses about as well as JSON does.
Memory MakeBody(std::size_t n) {
  auto memory = RecycledMemory::Create(n);
  std::uint32_t state = 1;
  // The fixed seed makes the body the same on every run: the first ids are 1, then 27590. The last
  // item is cut to the room left, so exactly n bytes are written.
  for (std::size_t i = 0; i < n;) {
    const std::string item = "{\"id\":" + std::to_string(state % 100000) + ",\"name\":\"item\"},";
    state = state * 1103515245 + 12345;
    const std::size_t k = std::min(item.size(), n - i);
    std::memcpy(memory->Buffer() + i, item.data(), k);
    i += k;
  }
  return memory;
}

void BM_Decompress(benchmark::State& state, plinth::utility::CompressionFlavor flavour) {
  // The argument counts MiB: 100 << 20 is 104857600 bytes.
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  Memory compressed;
  // Compressed once, ahead of the loop, so that only decompression is timed.
  plinth::utility::CompressRecycledMemory(MakeBody(size), flavour, compressed);
  for (auto _ : state) {
    // Declared inside the loop, so each pass starts from an empty pointer and its release is timed
    // too.
    Memory output;
    if (!plinth::utility::DecompressRecycledMemory(compressed, flavour, output))
      state.SkipWithError("decompression failed");
    benchmark::DoNotOptimize(output->Buffer());
  }
  // Counts uncompressed bytes, so the rate is that of the output produced, not of the compressed
  // input read.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK_CAPTURE(BM_Decompress, gzip, plinth::utility::kCompressionFlavorGZip)
    ->Arg(1)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decompress, deflate, plinth::utility::kCompressionFlavorDeflate)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

}  // namespace
