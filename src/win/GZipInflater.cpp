#include "win/GZipInflater.h"

#include <cstring>
#include <plinth/utility/RecycledMemory.h>

#include "win/WinRequest.h"

namespace tessel::win {
namespace {

constexpr std::size_t kChunkSize = 65536;
// 15 + 32: a 32 KiB window with automatic detection of a gzip or zlib header.
constexpr int kGZipWindowBits = 47;
// A 32 KiB window for raw deflate without any header.
constexpr int kDeflateWindowBits = -15;

}  // namespace

GZipInflater::GZipInflater(HTTPContentEncoding encoding) : mReady(false), mFinished(false) {
  std::memset(&mStream, 0, sizeof mStream);
  if (encoding == kContentEncodingNone) return;
  const int windowBits = encoding == kContentEncodingGZip ? kGZipWindowBits : kDeflateWindowBits;
  mReady = inflateInit2_(&mStream, windowBits, "1.2.7", static_cast<int>(sizeof mStream)) == Z_OK;
}

GZipInflater::~GZipInflater() { inflateEnd(&mStream); }

bool GZipInflater::Decompress(WinRequest& request, const char* data, std::uint32_t length) {
  if (!mReady) return false;
  if (mFinished) return true;
  mStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  mStream.avail_in = length;
  if (request.mStatus.load() == kStatusCodeCancelled) return true;
  for (;;) {
    boost::shared_ptr<plinth::utility::RecycledMemory> chunk =
        plinth::utility::RecycledMemory::Create(0);
    chunk->Allocate(kChunkSize);
    if (chunk->Size() < kChunkSize) return false;
    std::memset(chunk->Buffer(), 0, kChunkSize);
    mStream.next_out = chunk->Buffer();
    mStream.avail_out = static_cast<uInt>(kChunkSize);
    const int result = inflate(&mStream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      mFinished = true;
      if (mStream.total_out == 0) return false;
    }
    const std::size_t produced = kChunkSize - mStream.avail_out;
    // A small hostile body must not inflate into all of memory.
    if (request.mReceivedBytes->size() + produced > plinth::utility::kMaxDecompressedSize) {
      mFinished = true;
      return true;
    }
    if (produced != 0) {
      const char* bytes = reinterpret_cast<const char*>(chunk->Buffer());
      request.mReceivedBytes->insert(request.mReceivedBytes->end(), bytes, bytes + produced);
    }
    // All input consumed is the end only when the chunk was not filled: a full chunk may leave
    // inflated bytes pending inside zlib.
    if (mFinished || result == Z_STREAM_END || (mStream.avail_in == 0 && mStream.avail_out != 0))
      return true;
    if (request.mStatus.load() == kStatusCodeCancelled) return true;
  }
}

}  // namespace tessel::win
