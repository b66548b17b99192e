// Body buffers, their compression and the incremental gzip writer.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <plinth/utility/CompressedStream.h>
#include <plinth/utility/RecycledMemory.h>

#include "tessel_test/Text.h"

using plinth::utility::CompressedStream;
using plinth::utility::CompressionFlavor;
using plinth::utility::RecycledMemory;
using Memory = boost::shared_ptr<const RecycledMemory>;
using tessel_test::Bytes;
using tessel_test::BytesOf;

namespace {

// Tests the body buffers, one-call compression in the gzip and raw deflate flavours, and the
// incremental gzip writer. Inputs are repeated text, which shrinks, and pseudo-random bytes, which
// do not. What the library compresses is also inflated with zlib directly, so that an error made
// alike in both directions would still show. Damaged, empty, concatenated and oversized inputs
// cover the edges of decompression.
std::string Compressible(std::size_t n) {
  std::string text;
  while (text.size() < n) text += "the quick brown fox jumps over the lazy dog ";
  text.resize(n);
  return text;
}

std::string Random(std::size_t n) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string text(n, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

// An independent inflater (zlib's own auto-detection), to check what the library writes.
std::string ZlibInflate(const std::string& data, int windowBits) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, windowBits), Z_OK);
  std::string out;
  char buffer[4096];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  int rc;
  // Z_OK means there is more to do. Truncated input ends the loop too, since zlib reports
  // Z_BUF_ERROR once it can make no progress, and the check below then fails.
  do {
    s.next_out = reinterpret_cast<Bytef*>(buffer);
    s.avail_out = sizeof buffer;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - s.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&s);
  return out;
}

struct Flavour {
  const char* name;
  CompressionFlavor flavour;
  int windowBits;
};
// Adding 16 to the window bits makes zlib expect a gzip header and trailer; a negative value means
// raw deflate data with no wrapper.
const Flavour kFlavours[] = {{"gzip", plinth::utility::kCompressionFlavorGZip, 15 + 16},
                             {"deflate", plinth::utility::kCompressionFlavorDeflate, -15}};

TEST(RecycledMemory, AllocateFreeAndWrap) {
  auto memory = RecycledMemory::Create(0);
  EXPECT_EQ(memory->Size(), 0u);
  memory->Allocate(100);
  ASSERT_EQ(memory->Size(), 100u);
  std::memset(memory->Buffer(), 'x', 100);
  memory->Free();
  EXPECT_EQ(memory->Size(), 0u);
  EXPECT_EQ(memory->Buffer(), nullptr);

  auto owner = boost::make_shared<std::vector<std::uint8_t>>(10, 7);
  boost::weak_ptr<std::vector<std::uint8_t>> watch = owner;
  memory->Wrap(owner->data(), owner->size(), owner);
  // From here only `memory` keeps the vector alive, so the weak pointer shows whether Wrap holds
  // the owner and whether Free lets it go.
  owner.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(memory->Size(), 10u);
  EXPECT_EQ(memory->Buffer()[9], 7);
  memory->Free();
  EXPECT_TRUE(watch.expired());
}

TEST(Compression, RoundTripsInBothFlavours) {
  for (const Flavour& f : kFlavours) {
    // Even 100 bytes must shrink: the 44-character sentence repeats often enough to pay for the 18
    // bytes of gzip header and trailer.
    for (std::size_t size : {std::size_t(100), std::size_t(1) << 20}) {
      const std::string text = Compressible(size);
      const Memory input = Bytes(text);
      Memory compressed;
      ASSERT_TRUE(plinth::utility::CompressRecycledMemory(input, f.flavour, compressed)) << f.name;
      // Compression may succeed by handing back its input, which would make the checks below
      // meaningless.
      ASSERT_NE(compressed, input) << f.name;
      EXPECT_LT(compressed->Size(), input->Size()) << f.name;
      EXPECT_EQ(ZlibInflate(BytesOf(compressed), f.windowBits), text) << f.name;
      Memory restored;
      ASSERT_TRUE(plinth::utility::DecompressRecycledMemory(compressed, f.flavour, restored))
          << f.name;
      EXPECT_EQ(BytesOf(restored), text) << f.name;
    }
  }
}

TEST(Compression, OutputIsTheInputWhenNotSmaller) {
  for (const Flavour& f : kFlavours) {
    for (const std::string& text : {Random(1000), std::string("a")}) {
      const Memory input = Bytes(text);
      Memory output;
      EXPECT_TRUE(plinth::utility::CompressRecycledMemory(input, f.flavour, output)) << f.name;
      // Compares pointers, not contents: the very same buffer must come back, not a copy.
      EXPECT_EQ(output, input) << f.name;
    }
    Memory output;
    // No input counts as success with no output.
    EXPECT_TRUE(plinth::utility::CompressRecycledMemory(nullptr, f.flavour, output));
    EXPECT_FALSE(output);
  }
}

TEST(Compression, CorruptOrTruncatedDataFails) {
  for (const Flavour& f : kFlavours) {
    Memory compressed;
    ASSERT_TRUE(
        plinth::utility::CompressRecycledMemory(Bytes(Compressible(5000)), f.flavour, compressed));
    const std::string good = BytesOf(compressed);
    std::string flipped = good;
    // Flips four bits in the middle. Raw deflate carries no checksum, so there the failure must
    // come from the damaged stream itself and depends on the text and the position chosen.
    flipped[flipped.size() / 2] ^= 0x55;
    const std::string cases[] = {good.substr(0, good.size() / 2), good.substr(0, good.size() - 1),
                                 flipped, "not compressed at all"};
    for (const std::string& bad : cases) {
      // Starts out non-null, so the last check proves that a failed call clears the output.
      Memory output = Bytes("x");
      EXPECT_FALSE(plinth::utility::DecompressRecycledMemory(Bytes(bad), f.flavour, output))
          << f.name << " " << bad.size();
      EXPECT_FALSE(output);
    }
  }
}

// A gzip member of n zero bytes.
std::string GzipOfZeros(std::size_t n) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<Bytef> zeros(n, 0);
  // deflateBound allows for the worst case, so the single Z_FINISH call below can complete the
  // stream.
  std::vector<Bytef> out(deflateBound(&s, static_cast<uLong>(n)));
  s.next_in = zeros.data();
  s.avail_in = static_cast<uInt>(n);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  deflateEnd(&s);
  return std::string(reinterpret_cast<char*>(out.data()), out.size() - s.avail_out);
}

TEST(Compression, EmptyInputDecompressesToItself) {
  for (const Flavour& f : kFlavours) {
    const Memory empty = RecycledMemory::Create(0);
    Memory output;
    EXPECT_TRUE(plinth::utility::DecompressRecycledMemory(empty, f.flavour, output)) << f.name;
    EXPECT_EQ(output, empty);
    // `output` still holds the empty buffer from the call before, so a null result shows that it
    // was overwritten.
    EXPECT_TRUE(plinth::utility::DecompressRecycledMemory(nullptr, f.flavour, output)) << f.name;
    EXPECT_FALSE(output);
  }
}

TEST(Compression, OutputOverTheCapFails) {
  // Members of 64 MiB of zeros, one after another: one byte more than the cap in all.
  constexpr std::size_t kMember = std::size_t(64) << 20;
  const std::string member = GzipOfZeros(kMember);
  std::string bomb;
  // The member is compressed once and then repeated, which spares deflating the full size; the
  // loop stops once the zeros reach the cap.
  for (std::size_t total = 0; total < plinth::utility::kMaxDecompressedSize; total += kMember)
    bomb += member;
  // This single zero byte is what takes the total over the cap.
  bomb += GzipOfZeros(1);
  // The compressed input stays under 8 MiB, so it is small next to what it expands to.
  EXPECT_LT(bomb.size(), 8u << 20);
  Memory output;
  EXPECT_FALSE(plinth::utility::DecompressRecycledMemory(
      Bytes(bomb), plinth::utility::kCompressionFlavorGZip, output));
  EXPECT_FALSE(output);
}

TEST(Compression, ConcatenatedGzipMembers) {
  Memory a, b;
  ASSERT_TRUE(plinth::utility::CompressRecycledMemory(Bytes(Compressible(300)),
                                                      plinth::utility::kCompressionFlavorGZip, a));
  ASSERT_TRUE(plinth::utility::CompressRecycledMemory(Bytes(Compressible(200)),
                                                      plinth::utility::kCompressionFlavorGZip, b));
  Memory output;
  // A gzip file may consist of several members, and decoding must go on after the first one ends,
  // giving both texts in order.
  ASSERT_TRUE(plinth::utility::DecompressRecycledMemory(
      Bytes(BytesOf(a) + BytesOf(b)), plinth::utility::kCompressionFlavorGZip, output));
  EXPECT_EQ(BytesOf(output), Compressible(300) + Compressible(200));
}

TEST(CompressedStream, PiecesInflateBackToTheWhole) {
  CompressedStream stream;
  std::string whole;
  for (int i = 0; i < 200; ++i) {
    // The sizes run from 0 bytes, so that an empty push must succeed too, up to 199 * 37 + 199 =
    // 7562. Each piece mixes text that compresses well with bytes that do not.
    const std::string piece = Compressible(static_cast<std::size_t>(i) * 37) + Random(i);
    whole += piece;
    ASSERT_TRUE(stream.PushBytes(piece.data(), static_cast<std::uint32_t>(piece.size())));
  }
  const Memory data = stream.GetCompressedData();
  ASSERT_TRUE(data);
  EXPECT_EQ(ZlibInflate(BytesOf(data), 15 + 16), whole);
  // The first call finishes the stream: asking again gives the same buffer, and further bytes are
  // refused.
  EXPECT_EQ(stream.GetCompressedData(), data);
  EXPECT_FALSE(stream.PushBytes("x", 1));
}

TEST(CompressedStream, EmptyStreamIsAValidGzipMember) {
  CompressedStream stream;
  const Memory data = stream.GetCompressedData();
  ASSERT_TRUE(data);
  // Reaching the end of the stream here needs a complete header and trailer, even though nothing
  // was pushed.
  EXPECT_EQ(ZlibInflate(BytesOf(data), 15 + 16), "");
}

}  // namespace
