#include "win/GZipInflater.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <plinth/utility/RecycledMemory.h>

#include "win/WinRequest.h"

namespace tessel::win {
namespace {

using ReceivedBytes = plinth::utility::SmallBlockAllocator::vector<char>;

// The least room inflated into at a time, and the most: large steps keep inflate calls few, and
// the bound keeps a cancellation from waiting long for the current step.
constexpr std::size_t kMinStep = 65536;
constexpr std::size_t kMaxStep = std::size_t(4) << 20;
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
  ReceivedBytes& out = *request.mReceivedBytes;
  for (;;) {
    // Inflate straight into the received bytes, in steps of up to kMaxStep: few inflate calls and
    // no copy. The room grows geometrically, so a body whose size was not announced costs few
    // reallocations.
    const std::size_t size = out.size();
    if (size >= plinth::utility::kMaxDecompressedSize) {
      // A small hostile body must not inflate into all of memory.
      mFinished = true;
      return true;
    }
    std::size_t step;
    try {
      if (out.capacity() - size < kMinStep) out.reserve(std::max(out.capacity() * 2, size + kMinStep));
      step = std::min({out.capacity() - size, kMaxStep, plinth::utility::kMaxDecompressedSize - size});
      out.resize(size + step);
    } catch (const std::bad_alloc&) {
      return false;  // what was inflated before stays
    }
    mStream.next_out = reinterpret_cast<Bytef*>(out.data() + size);
    mStream.avail_out = static_cast<uInt>(step);
    const int result = inflate(&mStream, Z_NO_FLUSH);
    out.resize(size + (step - mStream.avail_out));
    if (result != Z_OK && result != Z_STREAM_END) {
      mFinished = true;
      if (mStream.total_out == 0) return false;
    }
    // All input consumed is the end only when the step was not filled: a full step may leave
    // inflated bytes pending inside zlib.
    if (mFinished || result == Z_STREAM_END || (mStream.avail_in == 0 && mStream.avail_out != 0))
      return true;
    if (request.mStatus.load() == kStatusCodeCancelled) return true;
  }
}

}  // namespace tessel::win
