#pragma once
// Inflates a gzip- or deflate-encoded response body into its request's received bytes.
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <plinth/utility/RecycledMemory.h>
#include <zlib.h>

#include "tessel/HTTPTypes.h"

namespace tessel::win {

class WinRequest;

// One per request, made when the first compressed body data arrives. A body that cannot be
// inflated is never reported: the body simply holds what was inflated before the failure.
//
// Output goes in large steps into a buffer of the inflater's own, grown with realloc: a large
// buffer grows by remapping its pages, not by copying them, so a body whose size nobody announced
// costs about what one of announced size does, and the buffer then becomes the response body
// without a copy. At most 1 GiB is inflated, so a small hostile body cannot exhaust memory.
class GZipInflater {
 public:
  // gzip (with automatic detection of a zlib wrapper) or raw deflate; no encoding gives an
  // inflater that is not ready.
  // `expectedSize` is the room to start with (the response's announced length).
  GZipInflater(HTTPContentEncoding encoding, std::size_t expectedSize);
  ~GZipInflater();  // ends the stream and frees an output not taken
  GZipInflater(const GZipInflater&) = delete;
  GZipInflater& operator=(const GZipInflater&) = delete;

  // Appends what `data` inflates to to the output. Stops
  // early when the request is cancelled meanwhile. True when the data was consumed, the stream
  // had already failed, or the request was cancelled; false when the inflater is not ready, room
  // could not be allocated, or the stream failed before producing any byte. Bytes after the
  // end of the stream (a second gzip member, say) are ignored.
  bool Decompress(WinRequest& request, const char* data, std::uint32_t length);
  // The inflated bytes as a body, trimmed to their size; null when there are none. The inflater
  // holds nothing afterwards.
  boost::shared_ptr<const plinth::utility::RecycledMemory> TakeOutput();
  std::size_t OutputSize() const { return mOutputSize; }

 private:
  bool Grow(std::size_t capacity);

  z_stream mStream;
  bool mReady;
  bool mFinished;
  char* mOutput = nullptr;  // malloc'ed
  std::size_t mOutputSize = 0;
  std::size_t mOutputCapacity = 0;
  std::size_t mExpectedSize;
};

}  // namespace tessel::win
