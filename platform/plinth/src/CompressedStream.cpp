// Incremental gzip writer.
#include <plinth/utility/CompressedStream.h>

#include <zlib.h>

#include <algorithm>

#include "GrowableBuffer.h"

namespace plinth::utility {

// Compresses chunks as they arrive into one growing gzip buffer, then releases it as a single
// result. PushBytes and GetCompressedData set the input fields and let Run drive deflate. A failed
// push or the final call ends the zlib stream and clears ready, so the destructor does not end it
// twice. Once finished, pushes are refused and repeated calls return the stored result.
struct CompressedStream::State {
  z_stream stream{};
  bool ready = false;  // deflate initialised and not failed
  bool finished = false;
  GrowableBuffer out;
  boost::shared_ptr<const RecycledMemory> result;

  // Runs deflate over the pending input with `flush`, growing the output as needed.
  bool Run(int flush) {
    for (;;) {
      if (out.Capacity() - out.Size() < 1024 &&
          !out.Reserve(std::max<std::size_t>(out.Capacity() * 2, 16 * 1024)))
        return false;
      const std::size_t room = std::min<std::size_t>(out.Capacity() - out.Size(), 1u << 30);
      stream.next_out = out.Data() + out.Size();
      stream.avail_out = static_cast<uInt>(room);
      const int rc = deflate(&stream, flush);
      out.SetSize(out.Size() + room - stream.avail_out);
      if (rc == Z_STREAM_END) return true;
      // Z_BUF_ERROR only means this pass could make no progress, as when the previous one filled
      // the output just as the input ran out.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      // Done when zlib had room left over and has taken all input.
      if (stream.avail_out != 0 && stream.avail_in == 0 && flush != Z_FINISH) return true;
    }
  }
};

CompressedStream::CompressedStream() : mState(new State) {
  // Adding 16 to the window bits makes zlib write a gzip header and trailer.
  mState->ready = deflateInit2(&mState->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                               Z_DEFAULT_STRATEGY) == Z_OK;
}

CompressedStream::~CompressedStream() {
  if (mState->ready) deflateEnd(&mState->stream);
}

bool CompressedStream::PushBytes(const void* data, std::uint32_t length) {
  State& s = *mState;
  if (!s.ready || s.finished) return false;
  // Tested before the pointer, so an empty push succeeds even with null data.
  if (length == 0) return true;
  if (data == nullptr) return false;
  s.stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  s.stream.avail_in = length;
  if (!s.Run(Z_NO_FLUSH)) {
    deflateEnd(&s.stream);
    s.ready = false;
    return false;
  }
  return true;
}

boost::shared_ptr<const RecycledMemory> CompressedStream::GetCompressedData() {
  State& s = *mState;
  if (s.finished) return s.result;
  s.finished = true;
  if (!s.ready) return nullptr;
  s.stream.next_in = nullptr;
  s.stream.avail_in = 0;
  if (s.Run(Z_FINISH)) s.result = s.out.Release();
  deflateEnd(&s.stream);
  s.ready = false;
  return s.result;
}

}  // namespace plinth::utility
