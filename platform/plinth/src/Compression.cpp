// gzip and raw-deflate compression of body buffers.
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "GrowableBuffer.h"
#include <plinth/utility/RecycledMemory.h>

namespace plinth::utility {
namespace {

constexpr int kGZipWindow = 15 + 16;
constexpr int kRawWindow = -15;
// Deflate cannot expand more than about 1032:1, which bounds a trustworthy size hint.
constexpr std::size_t kMaxRatio = 1032;
constexpr std::size_t kMinInitialCapacity = 64 * 1024;
// zlib counts in 32-bit units; larger buffers are fed in slices of this size.
constexpr std::size_t kMaxStep = std::size_t(1) << 30;

int WindowBits(CompressionFlavor flavour) noexcept {
  return flavour == kCompressionFlavorGZip ? kGZipWindow : kRawWindow;
}

bool KnownFlavour(CompressionFlavor flavour) noexcept {
  return flavour == kCompressionFlavorGZip || flavour == kCompressionFlavorDeflate;
}

uInt Step(std::size_t n) noexcept { return static_cast<uInt>(std::min(n, kMaxStep)); }

// A first output capacity for inflating `size` bytes: the gzip trailer's length when it is
// plausible, else a multiple of the input.
std::size_t InitialCapacity(const std::uint8_t* bytes, std::size_t size,
                            CompressionFlavor flavour) {
  std::size_t guess = size * 4;
  if (flavour == kCompressionFlavorGZip && size >= 18) {
    const std::uint8_t* t = bytes + size - 4;
    const std::size_t isize = std::size_t(t[0]) | std::size_t(t[1]) << 8 | std::size_t(t[2]) << 16 |
                              std::size_t(t[3]) << 24;
    if (isize != 0 && isize / kMaxRatio <= size) guess = isize + 1;
  }
  return std::clamp(guess, kMinInitialCapacity, kMaxDecompressedSize);
}

bool Inflate(const std::uint8_t* bytes, std::size_t size, CompressionFlavor flavour,
             GrowableBuffer& out) {
  z_stream stream{};
  if (inflateInit2(&stream, WindowBits(flavour)) != Z_OK) return false;
  struct End {
    z_stream& s;
    ~End() { inflateEnd(&s); }
  } end{stream};

  if (!out.Reserve(InitialCapacity(bytes, size, flavour))) return false;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    if (produced == out.Capacity()) {
      if (out.Capacity() >= kMaxDecompressedSize) {
        // Full at the cap: the data is acceptable only if nothing more comes out.
        std::uint8_t probe;
        stream.next_in = const_cast<Bytef*>(bytes + consumed);
        stream.avail_in = Step(size - consumed);
        stream.next_out = &probe;
        stream.avail_out = 1;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_STREAM_END || stream.avail_out == 0) return false;
        break;
      }
      if (!out.Reserve(std::min(out.Capacity() * 2, kMaxDecompressedSize))) return false;
    }
    stream.next_in = const_cast<Bytef*>(bytes + consumed);
    stream.avail_in = Step(size - consumed);
    stream.next_out = out.Data() + produced;
    stream.avail_out = Step(out.Capacity() - produced);
    const uInt inBefore = stream.avail_in;
    const uInt outBefore = stream.avail_out;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    consumed += inBefore - stream.avail_in;
    produced += outBefore - stream.avail_out;
    if (rc == Z_STREAM_END) {
      // A gzip body may hold several members one after another.
      if (flavour == kCompressionFlavorGZip && size - consumed >= 2 && bytes[consumed] == 0x1F &&
          bytes[consumed + 1] == 0x8B) {
        if (inflateReset(&stream) != Z_OK) return false;
        continue;
      }
      break;
    }
    if (rc == Z_BUF_ERROR) {
      // No progress possible: input exhausted before the end (truncated) unless output is full.
      if (consumed == size && produced != out.Capacity()) return false;
      continue;
    }
    if (rc != Z_OK) return false;
    if (consumed == size && produced != out.Capacity() && stream.avail_out != 0) {
      // All input taken, room left, and no end: truncated.
      return false;
    }
  }
  out.SetSize(produced);
  return true;
}

}  // namespace

bool CompressRecycledMemory(const boost::shared_ptr<const RecycledMemory>& input,
                            CompressionFlavor flavour,
                            boost::shared_ptr<const RecycledMemory>& output) {
  output = input;
  if (!KnownFlavour(flavour)) return false;
  if (!input || input->Size() == 0) return true;

  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBits(flavour), 8,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  struct End {
    z_stream& s;
    ~End() { deflateEnd(&s); }
  } end{stream};

  const std::size_t size = input->Size();
  // Output that is not smaller than the input is of no use, so the buffer never needs more.
  GrowableBuffer out;
  if (!out.Reserve(size)) return false;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (produced == size) return true;  // not smaller: keep the input
    stream.next_in = const_cast<Bytef*>(input->Buffer() + consumed);
    stream.avail_in = Step(size - consumed);
    stream.next_out = out.Data() + produced;
    stream.avail_out = Step(size - produced);
    const uInt inBefore = stream.avail_in;
    const uInt outBefore = stream.avail_out;
    rc = deflate(&stream, size - consumed == stream.avail_in ? Z_FINISH : Z_NO_FLUSH);
    consumed += inBefore - stream.avail_in;
    produced += outBefore - stream.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
  }
  if (produced >= size) return true;
  out.SetSize(produced);
  output = out.Release();
  return true;
}

bool DecompressRecycledMemory(const boost::shared_ptr<const RecycledMemory>& input,
                              CompressionFlavor flavour,
                              boost::shared_ptr<const RecycledMemory>& output) {
  output.reset();
  if (!KnownFlavour(flavour)) return false;
  if (!input || input->Size() == 0) {
    // No body (a HEAD answer, a 304) with an encoding header: nothing to undo.
    output = input;
    return true;
  }
  GrowableBuffer out;
  if (!Inflate(input->Buffer(), input->Size(), flavour, out)) return false;
  output = out.Release();
  return true;
}

}  // namespace plinth::utility
