#include "win/GZipInflater.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <plinth/utility/RecycledMemory.h>

#include "HTTPUtilsInternal.h"
#include "win/WinRequest.h"

namespace tessel::win {
namespace {

// The least room inflated into at a time, and the most: large steps keep inflate calls few, and
// the bound keeps a cancellation from waiting long for the current step.
constexpr std::size_t kMinStep = 65536;
constexpr std::size_t kMaxStep = std::size_t(4) << 20;
// The most room reserved up front from an announced length: the length is the server's word, and
// a few bytes of hostile headers must not reserve a gigabyte; larger bodies grow as they come.
constexpr std::size_t kMaxReservation = std::size_t(256) << 20;
// 15 + 32: a 32 KiB window with automatic detection of a gzip or zlib header.
constexpr int kGZipWindowBits = 47;
// A 32 KiB window for raw deflate without any header.
constexpr int kDeflateWindowBits = -15;

}  // namespace

GZipInflater::GZipInflater(HTTPContentEncoding encoding, std::size_t expectedSize)
    : mReady(false), mFinished(false), mExpectedSize(std::min(expectedSize, kMaxReservation)) {
  std::memset(&mStream, 0, sizeof mStream);
  if (encoding == kContentEncodingNone) return;
  const int windowBits = encoding == kContentEncodingGZip ? kGZipWindowBits : kDeflateWindowBits;
  mReady = inflateInit2_(&mStream, windowBits, "1.2.7", static_cast<int>(sizeof mStream)) == Z_OK;
}

GZipInflater::~GZipInflater() {
  inflateEnd(&mStream);
  std::free(mOutput);
}

bool GZipInflater::Grow(std::size_t capacity) {
  void* grown = std::realloc(mOutput, capacity);
  if (grown == nullptr) return false;
  mOutput = static_cast<char*>(grown);
  mOutputCapacity = capacity;
  return true;
}

bool GZipInflater::Decompress(WinRequest& request, const char* data, std::uint32_t length) {
  if (!mReady) return false;
  if (mFinished) return true;
  mStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  mStream.avail_in = length;
  if (request.mStatus.load() == kStatusCodeCancelled) return true;
  for (;;) {
    if (mOutputSize >= plinth::utility::kMaxDecompressedSize) {
      // A small hostile body must not inflate into all of memory.
      mFinished = true;
      return true;
    }
    if (mOutputCapacity - mOutputSize < kMinStep &&
        !Grow(std::min(std::max({mOutputCapacity * 2, mOutputSize + kMinStep, mExpectedSize}),
                       plinth::utility::kMaxDecompressedSize)))
      return false;  // what was inflated before stays
    const std::size_t step = std::min(mOutputCapacity - mOutputSize, kMaxStep);
    mStream.next_out = reinterpret_cast<Bytef*>(mOutput + mOutputSize);
    mStream.avail_out = static_cast<uInt>(step);
    const int result = inflate(&mStream, Z_NO_FLUSH);
    mOutputSize += step - mStream.avail_out;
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

boost::shared_ptr<const plinth::utility::RecycledMemory> GZipInflater::TakeOutput() {
  if (mOutputSize == 0) return boost::shared_ptr<const plinth::utility::RecycledMemory>();
  // Trimming a large buffer gives its spare pages back without moving the bytes.
  if (mOutputCapacity > mOutputSize) Grow(mOutputSize);
  boost::shared_ptr<char> owner(mOutput, [](char* bytes) { std::free(bytes); });
  const std::size_t size = mOutputSize;
  mOutput = nullptr;
  mOutputSize = mOutputCapacity = 0;
  return MakeRecycledMemory(owner, owner.get(), size);
}

}  // namespace tessel::win
