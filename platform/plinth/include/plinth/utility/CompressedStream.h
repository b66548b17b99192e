#pragma once
// Incremental gzip writer.
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include <plinth/Export.h>
#include <plinth/utility/RecycledMemory.h>

namespace plinth::utility {

// Compresses bytes pushed in pieces into one gzip member. GetCompressedData finishes the stream;
// pushes after it fail.
class PLINTH_EXPORT CompressedStream {
 public:
  CompressedStream();
  ~CompressedStream();
  CompressedStream(const CompressedStream&) = delete;
  CompressedStream& operator=(const CompressedStream&) = delete;

  // False when the stream is finished or compression failed.
  bool PushBytes(const void* data, std::uint32_t length);
  // Finishes the stream and returns the whole gzip data; null on failure. Further calls return
  // the same data.
  boost::shared_ptr<const RecycledMemory> GetCompressedData();

 private:
  struct State;
  std::unique_ptr<State> mState;
};

}  // namespace plinth::utility
