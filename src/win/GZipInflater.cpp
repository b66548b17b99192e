#include "win/GZipInflater.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
// A 32 KiB window for the zlib format, and for raw deflate without any header.
constexpr int kZlibWindowBits = 15;
constexpr int kRawDeflateWindowBits = -15;

// A zlib header (RFC 1950): the deflate method with a window of at most 32 KiB, and a check
// that makes the first two bytes a multiple of 31. A raw deflate stream rarely starts so; when
// it does, it fails to inflate and the body counts as damaged.
bool StartsWithZlibHeader(const char* data, std::uint32_t length) {
  if (length < 2) return false;
  const unsigned cmf = static_cast<unsigned char>(data[0]);
  const unsigned flg = static_cast<unsigned char>(data[1]);
  return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0;
}

}  // namespace

GZipInflater::GZipInflater(HTTPContentEncoding encoding, std::size_t expectedSize,
                           std::size_t limit)
    : mEncoding(encoding),
      mReady(false),
      mExpectedSize(std::min({expectedSize, kMaxReservation, limit})),
      mLimit(limit) {
  std::memset(&mStream, 0, sizeof mStream);
  if (encoding == kContentEncodingNone) return;
  const int windowBits = encoding == kContentEncodingGZip ? kGZipWindowBits : kRawDeflateWindowBits;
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

GZipInflater::Result GZipInflater::Decompress(WinRequest& request, const char* data,
                                              std::uint32_t length) {
  if (!mReady) return mEncoding == kContentEncodingNone ? Result::kCorrupt : Result::kNoMemory;
  if (mUsed) return mResult;
  mUsed = true;
  mResult = Inflate(request, data, length);
  return mResult;
}

GZipInflater::Result GZipInflater::Inflate(WinRequest& request, const char* data,
                                           std::uint32_t length) {
  if (mEncoding == kContentEncodingDeflate && StartsWithZlibHeader(data, length) &&
      inflateReset2(&mStream, kZlibWindowBits) != Z_OK)
    return Result::kNoMemory;
  mStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  mStream.avail_in = length;
  // One byte of room beyond the limit tells a body of exactly the limit from a larger one.
  const std::size_t maxCapacity = mLimit + 1;
  for (;;) {
    if (request.mStatus.load() == kStatusCodeCancelled) return Result::kCancelled;
    if (mOutputCapacity - mOutputSize < kMinStep && mOutputCapacity < maxCapacity &&
        !Grow(std::min(std::max({mOutputCapacity * 2, mOutputSize + kMinStep, mExpectedSize}),
                       maxCapacity)))
      return Result::kNoMemory;
    const std::size_t step = std::min(mOutputCapacity - mOutputSize, kMaxStep);
    mStream.next_out = reinterpret_cast<Bytef*>(mOutput + mOutputSize);
    mStream.avail_out = static_cast<uInt>(step);
    const int result = inflate(&mStream, Z_NO_FLUSH);
    mOutputSize += step - mStream.avail_out;
    if (mOutputSize > mLimit) return Result::kTooLarge;
    if (result == Z_STREAM_END) {
      if (mStream.avail_in == 0) return Result::kComplete;
      // gzip allows several members one after the other; anything else after the end is damage.
      if (mEncoding != kContentEncodingGZip || inflateReset(&mStream) != Z_OK)
        return Result::kCorrupt;
      continue;
    }
    // An error, a dictionary the body cannot have, or no progress for want of input.
    if (result != Z_OK) return Result::kCorrupt;
    // All input consumed with room left over, and still no end: the body was cut short. (A full
    // step may leave inflated bytes pending inside zlib, so only then is there more to get.)
    if (mStream.avail_in == 0 && mStream.avail_out != 0) return Result::kCorrupt;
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
