#pragma once
// Byte buffers of request and response bodies, and their compression.
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>

#include <plinth/Export.h>

namespace plinth::utility {

// A byte buffer that either owns its bytes or wraps bytes owned by another object (kept alive
// through the owner slot). Always shared as boost::shared_ptr<const RecycledMemory> once filled.
class PLINTH_EXPORT RecycledMemory {
 public:
  // A buffer of n bytes (uninitialised); Size() below n after Create or Allocate means the
  // allocation failed.
  static boost::shared_ptr<RecycledMemory> Create(std::size_t n);

  RecycledMemory(const RecycledMemory&) = delete;
  RecycledMemory& operator=(const RecycledMemory&) = delete;
  ~RecycledMemory();

  // Replaces the content by n owned, uninitialised bytes; on failure Size() is 0.
  void Allocate(std::size_t n) noexcept;
  // Releases owned bytes and the owner; the buffer is then empty.
  void Free() noexcept;
  // Makes the buffer refer to bytes that `owner` keeps alive; no copy is made.
  void Wrap(std::uint8_t* bytes, std::size_t size, boost::shared_ptr<void> owner) noexcept;

  std::uint8_t* Buffer() noexcept { return mBuffer; }
  const std::uint8_t* Buffer() const noexcept { return mBuffer; }
  std::size_t Size() const noexcept { return mSize; }

 private:
  RecycledMemory() = default;

  std::uint8_t* mBuffer = nullptr;
  std::size_t mSize = 0;
  bool mOwned = false;
  boost::shared_ptr<void> mOwner;
};

enum CompressionFlavor : std::int32_t {
  kCompressionFlavorDeflate = 1,  // raw deflate (no header)
  kCompressionFlavorGZip = 2,     // gzip
};

// Largest output DecompressRecycledMemory produces; a larger result fails, so a small hostile
// body cannot exhaust memory.
constexpr std::size_t kMaxDecompressedSize = std::size_t(1) << 30;

// Compresses `input` into `output`. When compression would not make the payload smaller (or the
// input is null or empty), `output` is `input` itself and the result is true. False on failure,
// with `output` then set to `input`.
PLINTH_EXPORT bool CompressRecycledMemory(const boost::shared_ptr<const RecycledMemory>& input,
                                          CompressionFlavor flavour,
                                          boost::shared_ptr<const RecycledMemory>& output);
// Decompresses `input` into a new buffer in `output`. False for corrupt or truncated data or a
// result over kMaxDecompressedSize; `output` is then null. A null or empty input (a body-less
// answer that carries an encoding header) has nothing to undo: `output` is `input`, true.
PLINTH_EXPORT bool DecompressRecycledMemory(const boost::shared_ptr<const RecycledMemory>& input,
                                            CompressionFlavor flavour,
                                            boost::shared_ptr<const RecycledMemory>& output);

}  // namespace plinth::utility
