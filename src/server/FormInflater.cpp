#include "server/FormInflater.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace tessel::http::server {

namespace {

constexpr int kGZipWindow = 15 + 16;
// Deflate cannot expand more than about 1032:1, which bounds a trustworthy size hint.
constexpr std::size_t kMaxRatio = 1032;
constexpr std::size_t kMinCapacity = 64 * 1024;
// zlib counts in 32-bit units; larger buffers are fed in slices of this size.
constexpr std::size_t kMaxStep = std::size_t(1) << 30;

uInt Step(std::size_t n) noexcept { return static_cast<uInt>(std::min(n, kMaxStep)); }

// The size the gzip trailer announces (of the last member, modulo 4 GiB), 0 when there is none
// or it cannot be true.
std::size_t AnnouncedSize(const std::uint8_t* bytes, std::size_t size) {
  if (size < 18) return 0;
  const std::uint8_t* t = bytes + size - 4;
  const std::size_t isize = std::size_t(t[0]) | std::size_t(t[1]) << 8 | std::size_t(t[2]) << 16 |
                            std::size_t(t[3]) << 24;
  return isize / kMaxRatio <= size ? isize : 0;
}

}  // namespace

bool InflationBudget::Charge(std::size_t n) noexcept {
  std::size_t charged = mCharged.load(std::memory_order_relaxed);
  do {
    if (n > mLimit - std::min(charged, mLimit)) return false;
  } while (!mCharged.compare_exchange_weak(charged, charged + n, std::memory_order_acq_rel));
  return true;
}

InflatedForm::~InflatedForm() {
  std::free(mBytes);
  mBudget.Release(mCapacity);
}

void InflatedForm::HandOver(const boost::shared_ptr<InflationBudget>& budget,
                            HeldCharge& held) noexcept {
  std::free(mBytes);
  mBytes = nullptr;
  mBudget.Release(mCapacity - mSize);
  held.mBudget = budget;
  held.mBytes = mSize;
  mCapacity = 0;
  mSize = 0;
}

bool InflatedForm::Reserve(std::size_t capacity) {
  if (capacity <= mCapacity) return true;
  if (!mBudget.Charge(capacity - mCapacity)) return false;
  // Large blocks grow in place (glibc remaps them), so growing does not hold old and new at once.
  char* grown = static_cast<char*>(std::realloc(mBytes, capacity));
  if (grown == nullptr) {
    mBudget.Release(capacity - mCapacity);
    return false;
  }
  mBytes = grown;
  mCapacity = capacity;
  return true;
}

bool InflatedForm::Inflate(const std::uint8_t* bytes, std::size_t size, std::size_t cap) {
  // One byte of room beyond the cap tells a body of exactly `cap` bytes from a larger one.
  const std::size_t limit = cap + 1;
  const std::size_t announced = AnnouncedSize(bytes, size);
  if (announced > cap) return false;  // true (then too large) or not gzip at all
  if (!Reserve(std::clamp(announced != 0 ? announced + 1 : size * 4, kMinCapacity, limit)))
    return false;

  z_stream stream{};
  if (inflateInit2(&stream, kGZipWindow) != Z_OK) return false;
  struct End {
    z_stream& s;
    ~End() { inflateEnd(&s); }
  } end{stream};
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    if (produced == mCapacity) {
      if (mCapacity == limit || !Reserve(std::min(mCapacity * 2, limit))) return false;
    }
    stream.next_in = const_cast<Bytef*>(bytes + consumed);
    stream.avail_in = Step(size - consumed);
    stream.next_out = reinterpret_cast<Bytef*>(mBytes + produced);
    stream.avail_out = Step(mCapacity - produced);
    const uInt inBefore = stream.avail_in;
    const uInt outBefore = stream.avail_out;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    consumed += inBefore - stream.avail_in;
    produced += outBefore - stream.avail_out;
    if (rc == Z_STREAM_END) {
      // A gzip body may hold several members one after another.
      if (size - consumed >= 2 && bytes[consumed] == 0x1F && bytes[consumed + 1] == 0x8B) {
        if (inflateReset(&stream) != Z_OK) return false;
        continue;
      }
      break;
    }
    if (rc == Z_BUF_ERROR) {
      // No progress possible: the input ended before the stream did, unless the output is full.
      if (consumed == size && produced != mCapacity) return false;
      continue;
    }
    if (rc != Z_OK) return false;
    if (consumed == size && produced != mCapacity && stream.avail_out != 0)
      return false;  // truncated
  }
  if (produced > cap) return false;
  mSize = produced;
  return true;
}

}  // namespace tessel::http::server
