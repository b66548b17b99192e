// GUID creation and text form.
#include <plinth/utility/Guid.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace plinth::utility {
namespace {

// Text positions of the 16 bytes (two hex digits each) in 8-4-4-4-12 form.
constexpr int kBytePositions[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
constexpr std::size_t kTextLength = 36;

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// For kernels without getrandom(2).
bool ReadURandom(std::uint8_t* bytes, std::size_t n) noexcept {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t filled = 0;
  while (filled < n) {
    const ssize_t got = ::read(fd, bytes + filled, n - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return filled == n;
}

// Fills bytes from the kernel's CSPRNG.
void FillRandom(std::uint8_t* bytes, std::size_t n) {
  std::size_t filled = 0;
  while (filled < n) {
    const ssize_t got = getrandom(bytes + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS && ReadURandom(bytes + filled, n - filled)) break;
      throw std::runtime_error("no random source for a GUID");
    }
    filled += static_cast<std::size_t>(got);
  }
}

// Random bytes fetched for many GUIDs at once: one system call per 32 GUIDs rather than one per
// GUID (a server makes one per request). Per thread, so no lock; each byte is handed out once.
struct RandomReserve {
  std::uint8_t bytes[32 * 16];
  std::size_t used = sizeof bytes;  // empty
};
thread_local RandomReserve tReserve;

// A child process starts with a copy of the forking thread's reserve, which the parent goes on
// handing out: the child drops it. (That thread is the only one the child has.)
void DropReserveInChild() { tReserve.used = sizeof tReserve.bytes; }

}  // namespace

Guid Guid::CreateUnique() {
  static const int sForkHandler = pthread_atfork(nullptr, nullptr, DropReserveInChild);
  (void)sForkHandler;
  RandomReserve& reserve = tReserve;
  if (reserve.used == sizeof reserve.bytes) {
    FillRandom(reserve.bytes, sizeof reserve.bytes);
    reserve.used = 0;
  }
  std::uint8_t bytes[16];
  std::copy_n(reserve.bytes + reserve.used, sizeof bytes, bytes);
  reserve.used += sizeof bytes;
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Guid(bytes);
}

Guid Guid::StringToGUID(const char* text, std::size_t length) noexcept {
  if (text == nullptr || length != kTextLength) return Guid();
  for (std::size_t hyphen : {8u, 13u, 18u, 23u})
    if (text[hyphen] != '-') return Guid();
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    const int high = HexValue(text[kBytePositions[i]]);
    const int low = HexValue(text[kBytePositions[i] + 1]);
    if (high < 0 || low < 0) return Guid();
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return Guid(bytes);
}

UTF8String Guid::AsUTF8String() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  UTF8String text(kTextLength, '-');
  for (int i = 0; i < 16; ++i) {
    text[kBytePositions[i]] = kDigits[mBytes[i] >> 4];
    text[kBytePositions[i] + 1] = kDigits[mBytes[i] & 0x0F];
  }
  return text;
}

bool Guid::IsNull() const noexcept {
  for (std::uint8_t b : mBytes)
    if (b != 0) return false;
  return true;
}

}  // namespace plinth::utility
