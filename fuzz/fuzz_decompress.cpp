// Inflates arbitrary bytes as gzip and as raw deflate, and checks that compressing the bytes and
// inflating the result gives them back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tessel/tessel.h"

using plinth::utility::RecycledMemory;
using Payload = boost::shared_ptr<const RecycledMemory>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  boost::shared_ptr<RecycledMemory> bytes = RecycledMemory::Create(size);
  // An empty input skips the copy, since data may then be null and memcpy must not be given a null
  // pointer even for zero bytes.
  if (size != 0) std::memcpy(bytes->Buffer(), data, size);
  const Payload input = bytes;

  for (tessel::HTTPContentEncoding encoding :
       {tessel::kContentEncodingGZip, tessel::kContentEncodingDeflate}) {
    Payload out;
    // Failing to inflate is an accepted outcome for arbitrary bytes; only a success whose output
    // exceeds the size limit aborts.
    if (tessel::http::DecompressPayload(input, encoding, out) && out &&
        out->Size() > plinth::utility::kMaxDecompressedSize)
      std::abort();
  }

  // The same map goes through both calls, so inflating sees the headers as compressing left them.
  tessel::HTTPHeaderMap headers;
  const Payload compressed = tessel::http::CompressPayloadAndUpdateHeaders(input, headers);
  Payload restored;
  tessel::HTTPContentEncoding encoding = tessel::kContentEncodingNone;
  if (!tessel::http::DecompressPayload(compressed, headers, encoding, restored)) std::abort();
  // An empty input must still come back as a non-null payload of size 0. Checking the size first
  // also keeps the memcmp below within both buffers.
  if (!restored || restored->Size() != size) std::abort();
  if (size != 0 && std::memcmp(restored->Buffer(), data, size) != 0) std::abort();
  return 0;
}
