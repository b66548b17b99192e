#pragma once
// Drives one request through WinHTTP's steps the way the library does (send, receive response,
// then query-data-available / read until a 0-byte read) and records what happened.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tessel_test/ScriptedServer.h"
#include "tessel_test/Wait.h"
#include "winhttp/winhttp.h"

constexpr DWORD kSend = WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE;
constexpr DWORD kRedirect = WINHTTP_CALLBACK_STATUS_REDIRECT;
constexpr DWORD kHeaders = WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE;
constexpr DWORD kData = WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE;
constexpr DWORD kRead = WINHTTP_CALLBACK_STATUS_READ_COMPLETE;
constexpr DWORD kError = WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;

namespace winhttp::test {

using tessel_test::Latch;
using tessel_test::ScriptedServer;

std::u16string Wide(const std::string& text);
std::string Narrow(const std::u16string& text);

// Adds each line to the request (WINHTTP_ADDREQ_FLAG_ADD), expecting each to be taken.
void AddLines(HINTERNET request, const std::vector<const char16_t*>& lines);

// A session with short time-outs, closed on destruction.
struct Session {
  explicit Session(DWORD timeoutMs = 10000);
  ~Session();
  HINTERNET handle;
};

struct Outcome {
  std::vector<DWORD> notifications;  // in order of delivery
  DWORD status = 0;                  // of the final response
  std::string rawHeaders;            // of the final response (UTF-8)
  std::vector<DWORD> redirectStatuses;
  std::vector<std::string> redirectHeaders;
  std::vector<std::string> redirectTargets;
  std::string body;
  DWORD error = 0;  // of a request error, 0 when none
  DWORD errorApi = 0;
  DWORD secureFlags = 0;    // of a secure-failure notification, 0 when none
  bool overlapped = false;  // two notifications of the request ran at once
  bool finished = false;
};

class Exchange {
 public:
  // `prepare` runs on the request handle before it is sent (headers, options, credentials).
  Exchange(HINTERNET session, const std::string& url, const std::string& verb = "GET",
           std::string body = {}, std::function<void(HINTERNET)> prepare = {});
  ~Exchange();

  bool Opened() const { return mRequest != nullptr; }
  HINTERNET Request() const { return mRequest; }
  // Sends and waits for the end; the request handle is then closed.
  Outcome Run();
  // The two halves of Run.
  bool Start();
  Outcome Wait();
  // Stops at headers available until Continue (the body is then not asked for).
  void HoldAtHeaders() { mHold = true; }
  bool WaitForHeaders();
  void Continue();
  // Bytes asked for in each read; 0 means what DATA_AVAILABLE announced.
  void SetReadSize(DWORD size) { mReadSize = size; }

  // Queries the raw header block (size first, then the block) as UTF-8.
  static std::string RawHeaders(HINTERNET request);
  static DWORD StatusCode(HINTERNET request);

 private:
  static void CALLBACK_Status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD length);
  void OnStatus(HINTERNET handle, DWORD status, LPVOID info, DWORD length);
  void Finish();

  HINTERNET mConnect = nullptr;
  HINTERNET mRequest = nullptr;
  std::string mBody;
  DWORD mReadSize = 0;
  bool mHold = false;
  bool mHeaders = false;
  std::vector<char> mBuffer;
  std::atomic<int> mInside{0};
  std::mutex mMutex;
  std::condition_variable mDone;
  Outcome mOutcome;
};

}  // namespace winhttp::test
