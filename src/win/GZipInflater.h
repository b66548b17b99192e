#pragma once
// Inflates a gzip- or deflate-encoded response body into its request's received bytes.
#include <cstdint>
#include <zlib.h>

#include "tessel/HTTPTypes.h"

namespace tessel::win {

class WinRequest;

// One per request, made when the first compressed body data arrives. A body that cannot be
// inflated is never reported: the received bytes simply hold what was inflated before the
// failure. Output goes straight into the received bytes in large steps, so a large body needs few
// inflate calls and no copy; at most 1 GiB is inflated, so a small hostile body cannot exhaust
// memory.
class GZipInflater {
 public:
  // gzip (with automatic detection of a zlib wrapper) or raw deflate; no encoding gives an
  // inflater that is not ready.
  explicit GZipInflater(HTTPContentEncoding encoding);
  ~GZipInflater();
  GZipInflater(const GZipInflater&) = delete;
  GZipInflater& operator=(const GZipInflater&) = delete;

  // Appends what `data` inflates to to the request's received bytes (which must exist). Stops
  // early when the request is cancelled meanwhile. True when the data was consumed, the stream
  // had already failed, or the request was cancelled; false when the inflater is not ready, room
  // could not be allocated, or the stream failed before producing any byte. Bytes after the
  // end of the stream (a second gzip member, say) are ignored.
  bool Decompress(WinRequest& request, const char* data, std::uint32_t length);

 private:
  z_stream mStream;
  bool mReady;
  bool mFinished;
};

}  // namespace tessel::win
