// Once WinHttpCloseHandle has returned, the caller may free what it lent the request: the body
// given to WinHttpSendRequest and a buffer given to WinHttpReadData. The layer must never touch
// them again, even while the upload or the read is still in progress on the transfer thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Exchange.h"
#include "tessel_test/Wait.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALLER_MEMORY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(CALLER_MEMORY_ASAN)
#define CALLER_MEMORY_ASAN 1
#endif
#ifdef CALLER_MEMORY_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace winhttp::test {
namespace {

constexpr char kPoison = 'X';

// Memory the caller hands back the moment the close returns. Under AddressSanitizer any later
// access is reported at once; elsewhere the bytes are overwritten, so that a later read shows as
// poison on the wire and a later write shows as changed bytes (and, under ThreadSanitizer, either
// is a race with the overwrite).
class LentMemory {
 public:
  LentMemory(size_t size, char fill) : mSize(size), mBytes(new char[size]) {
    std::memset(mBytes.get(), fill, size);
  }
  ~LentMemory() { Reclaim(); }
  char* Data() const { return mBytes.get(); }
  size_t Size() const { return mSize; }

  void Release() {
#ifdef CALLER_MEMORY_ASAN
    ASAN_POISON_MEMORY_REGION(mBytes.get(), mSize);
#else
    std::memset(mBytes.get(), kPoison, mSize);
#endif
    mReleased = true;
  }
  // True when nothing wrote to the memory after Release.
  bool Untouched() {
    Reclaim();
    return std::all_of(mBytes.get(), mBytes.get() + mSize, [](char c) { return c == kPoison; });
  }

 private:
  void Reclaim() {
    if (!mReleased) return;
    mReleased = false;
#ifdef CALLER_MEMORY_ASAN
    ASAN_UNPOISON_MEMORY_REGION(mBytes.get(), mSize);
    std::memset(mBytes.get(), kPoison, mSize);
#endif
  }

  const size_t mSize;
  const std::unique_ptr<char[]> mBytes;
  bool mReleased = false;
};

HINTERNET OpenRequest(HINTERNET connect, const char16_t* verb) {
  return WinHttpOpenRequest(connect, verb, u"/", nullptr, WINHTTP_NO_REFERER,
                            WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
}

// POSTs whose uploads are in full swing when they are closed: the server takes the bodies as
// fast as they come, and the closes come once a good part of each has arrived, while the transfer
// thread is busy copying bodies. Under ThreadSanitizer any body copy not ordered before the close
// races with the overwrite that follows it, whenever it ran; elsewhere a late copy shows as
// poison on the wire or, under AddressSanitizer, as a use of poisoned memory.
TEST(CallerMemory, BodyIsNotReadAfterClose) {
  constexpr int kUploads = 4;
  constexpr size_t kBody = 16u << 20;
  constexpr size_t kCloseAfter = 256u << 10;
  constexpr size_t kFlowing = 2u << 20;
  Session session;
  for (int round = 0; round < 3; ++round) {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0, flowing = 0, drained = 0;
    bool go = false;
    bool sawPoison = false;
    ScriptedServer server([&](ScriptedServer::Connection& c) {
      auto tell = [&](int& count) {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
      };
      bool told = false, flows = false, poisoned = false;
      size_t received = 0;
      if (!c.ReadHead().empty()) {
        for (std::string bytes; !(bytes = c.ReadSome()).empty();) {
          received += bytes.size();
          poisoned = poisoned || bytes.find(kPoison) != std::string::npos;
          if (!told && received >= kCloseAfter) {
            // Held here until every upload has started, then taken as fast as it comes.
            told = true;
            tell(started);
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, tessel_test::kTimeout, [&] { return go; });
          } else if (told && !flows && received >= kCloseAfter + kFlowing) {
            flows = true;
            tell(flowing);
          }
        }
      }
      if (!told) tell(started);
      if (!flows) tell(flowing);
      std::lock_guard<std::mutex> lock(mutex);
      sawPoison = sawPoison || poisoned;
      ++drained;
      changed.notify_all();
    });
    HINTERNET connect = WinHttpConnect(session.handle, u"127.0.0.1", server.Port(), 0);
    std::vector<std::unique_ptr<LentMemory>> bodies;
    std::vector<HINTERNET> requests;
    for (int i = 0; i < kUploads; ++i) {
      bodies.push_back(std::make_unique<LentMemory>(kBody, 'a'));
      requests.push_back(OpenRequest(connect, u"POST"));
      ASSERT_NE(requests.back(), nullptr);
      ASSERT_TRUE(WinHttpSendRequest(requests.back(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                     bodies.back()->Data(), static_cast<DWORD>(kBody),
                                     static_cast<DWORD>(kBody), 0));
    }
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, tessel_test::kTimeout, [&] { return started == kUploads; }));
    go = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, tessel_test::kTimeout, [&] { return flowing == kUploads; }));
    lock.unlock();
    for (int i = 0; i < kUploads; ++i) {
      ASSERT_TRUE(WinHttpCloseHandle(requests[i]));
      bodies[i]->Release();
    }
    // A connection ends once its transfer has stopped: nothing is sent for it after that.
    lock.lock();
    ASSERT_TRUE(changed.wait_for(lock, tessel_test::kTimeout, [&] { return drained == kUploads; }));
    EXPECT_FALSE(sawPoison) << "round " << round;
    lock.unlock();
    WinHttpCloseHandle(connect);
  }
}

// A read waiting for body bytes when the request is closed: the bytes that arrive afterwards
// are not written into the caller's buffer.
TEST(CallerMemory, ReadBufferIsNotWrittenAfterClose) {
  Latch reading, sendBody, closed;
  ScriptedServer server([&](ScriptedServer::Connection& c) {
    if (c.ReadRequest().empty()) return closed.Open();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n");
    if (sendBody.Wait()) c.Write(std::string(4096, 'b'));
    c.WaitForClose();
    closed.Open();
  });
  Session session;
  struct Context {
    LentMemory buffer;
    Latch* reading;
  } context{{4096, 0}, &reading};
  HINTERNET connect = WinHttpConnect(session.handle, u"127.0.0.1", server.Port(), 0);
  HINTERNET request = OpenRequest(connect, u"GET");
  ASSERT_NE(request, nullptr);
  WinHttpSetStatusCallback(
      request,
      [](HINTERNET h, DWORD_PTR p, DWORD status, LPVOID, DWORD) {
        auto* c = reinterpret_cast<Context*>(p);
        if (status == kSend) WinHttpReceiveResponse(h, nullptr);
        if (status == kHeaders) {
          WinHttpReadData(h, c->buffer.Data(), static_cast<DWORD>(c->buffer.Size()), nullptr);
          c->reading->Open();
        }
      },
      WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS, 0);
  ASSERT_TRUE(WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, nullptr, 0, 0,
                                 reinterpret_cast<DWORD_PTR>(&context)));
  ASSERT_TRUE(reading.Wait());
  ASSERT_TRUE(WinHttpCloseHandle(request));
  context.buffer.Release();
  sendBody.Open();
  ASSERT_TRUE(closed.Wait());
  EXPECT_TRUE(context.buffer.Untouched());
  WinHttpCloseHandle(connect);
}

}  // namespace
}  // namespace winhttp::test
