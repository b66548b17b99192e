#pragma once
// Inflates a gzip- or deflate-encoded response body into a buffer that becomes the response body.
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <plinth/utility/RecycledMemory.h>
#include <zlib.h>

#include "tessel/HTTPTypes.h"

namespace tessel::win {

class WinRequest;

// One per request, made when the compressed body arrives. A body inflates completely or the
// request fails: a damaged, truncated or wrongly checked stream, bytes after its end, or an
// output beyond the request's limit is never delivered as a response of its own.
//
// Output goes in large steps into a buffer of the inflater's own, grown with realloc: a large
// buffer grows by remapping its pages, not by copying them, so a body whose size nobody announced
// costs about what one of announced size does, and the buffer then becomes the response body
// without a copy. Inflating stops as soon as the output passes the limit, so a small hostile body
// cannot exhaust memory.
class GZipInflater {
 public:
  // How inflating a body ended.
  enum class Result {
    kComplete,   // the whole body inflated
    kCancelled,  // the request was cancelled meanwhile
    kCorrupt,    // not one complete stream of its kind: damaged, truncated, a check value wrong,
                 // or bytes after its end
    kTooLarge,   // it inflates to more than the limit
    kNoMemory,   // room could not be allocated, or zlib refused to set the stream up
  };

  // gzip: one or more gzip members (a zlib-wrapped stream is recognised as well). deflate: the
  // zlib format, or a raw deflate stream as some servers send it; the zlib header is recognised
  // by its first two bytes. No encoding gives an inflater that is not ready.
  // `expectedSize` is the room to start with (the response's announced length); at most `limit`
  // bytes are inflated.
  GZipInflater(HTTPContentEncoding encoding, std::size_t expectedSize,
               std::size_t limit = plinth::utility::kMaxDecompressedSize);
  ~GZipInflater();  // ends the stream and frees an output not taken
  GZipInflater(const GZipInflater&) = delete;
  GZipInflater& operator=(const GZipInflater&) = delete;

  // Inflates `data`, the whole body, into the output; stops early when the request is cancelled
  // meanwhile. Called once; a later call inflates nothing and returns the first call's result.
  Result Decompress(WinRequest& request, const char* data, std::uint32_t length);
  // The inflated bytes as a body, trimmed to their size; null when there are none. The inflater
  // holds nothing afterwards.
  boost::shared_ptr<const plinth::utility::RecycledMemory> TakeOutput();
  std::size_t OutputSize() const { return mOutputSize; }

 private:
  Result Inflate(WinRequest& request, const char* data, std::uint32_t length);
  bool Grow(std::size_t capacity);

  z_stream mStream;
  HTTPContentEncoding mEncoding;
  bool mReady;
  bool mUsed = false;
  Result mResult = Result::kComplete;
  char* mOutput = nullptr;  // malloc'ed
  std::size_t mOutputSize = 0;
  std::size_t mOutputCapacity = 0;
  std::size_t mExpectedSize;
  std::size_t mLimit;
};

}  // namespace tessel::win
