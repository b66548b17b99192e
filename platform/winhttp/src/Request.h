#pragma once
// A request handle: its settings, the response as it arrives from the transfer thread, and the
// delivery of its notifications.
//
// Threads: API calls come from any thread; the transfer thread (Engine/Transfer) reports what it
// receives through the On* members; notifications run on the worker pool. Everything below is
// guarded by mMutex, which is never held while a status callback runs. At most one pump per
// request runs at a time (mScheduled), so a request's notifications never overlap and an
// operation asked for inside a callback is answered after that callback returns.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HeaderBlock.h"
#include "Object.h"
#include "Settings.h"
#include "WorkerPool.h"

namespace winhttp {

class Connect;
class Engine;
class Transfer;

// What a request sends: the request line, user agent and added headers from the open on, the rest
// taken from the settings at the send; fixed from then on, read by the transfer thread.
struct RequestSetup {
  std::string verb;
  std::string scheme;  // "http" or "https"
  std::string host;
  unsigned port = 0;
  std::string url;  // of the first hop
  bool http10 = false;
  HeaderList headers;  // as added; the transfer writes them in curl's syntax
  std::string userAgent;
  size_t bodyLength = 0;   // the body itself stays with the request (Request::CopyBody)
  bool sendsBody = false;  // with Content-Length, also when the body is empty
  Timeouts timeouts;
  DWORD securityFlags = 0;
  DWORD disabledFeatures = 0;
  DWORD maxRedirects = 10;
  Credentials server;
};

class Request final : public Object, public Job, public std::enable_shared_from_this<Request> {
 public:
  Request(std::shared_ptr<Connect> connect, std::string verb, std::string path, bool secure,
          bool http10);
  ~Request() override;

  // --- API side ---------------------------------------------------------------------------
  BOOL AddHeaders(std::u16string_view lines, DWORD modifiers);
  BOOL SetCredentials(DWORD target, DWORD scheme, const char16_t* user, const char16_t* password);
  // Changes the time-outs in one step under the lock (see Session::UpdateTimeouts).
  template <typename Change>
  void UpdateTimeouts(Change change) {
    std::lock_guard<std::mutex> lock(mMutex);
    change(mTimeouts);
  }
  Timeouts GetTimeouts() const;
  BOOL SetDwordOption(DWORD option, DWORD value);
  void SetProxy(ProxySetting proxy);
  void SetContext(DWORD_PTR context);
  DWORD_PTR GetContext() const;
  BOOL Send(std::u16string_view headers, const void* body, DWORD length, DWORD total,
            DWORD_PTR context);
  BOOL ReceiveResponse();
  BOOL QueryDataAvailable();
  BOOL ReadData(void* buffer, DWORD size);
  BOOL QueryHeaders(DWORD level, const char16_t* name, void* buffer, DWORD* length, DWORD* index);
  WINHTTP_STATUS_CALLBACK SetCallback(WINHTTP_STATUS_CALLBACK callback, DWORD flags) override;
  void Close() override;

  // --- transfer thread side -----------------------------------------------------------------
  const RequestSetup& Setup() const { return mSetup; }  // immutable once sent
  // The proxy URL and credentials for a hop to `host` over `scheme`; they may change between hops.
  std::pair<std::string, Credentials> ProxyForHop(const std::string& scheme,
                                                  const std::string& host) const;
  void OnResponseStarted();
  void OnHead(ResponseHead head, bool redirect, std::string location);
  // Takes body bytes; returns false (pause) when the buffer is full, and then takes nothing.
  bool OnBody(const char* data, size_t size);
  // Copies up to `size` bytes of the request body from `offset` on into `to`; kBodyGone once
  // the request has been closed, since the caller may free the body as soon as the close
  // returns. The copy is made under the lock the close takes, so it never overlaps the free.
  static constexpr size_t kBodyGone = static_cast<size_t>(-1);
  size_t CopyBody(char* to, size_t offset, size_t size) const;
  void OnDone(DWORD error, DWORD secureFlags);

 private:
  enum class Phase { Opened, Sending, Sent, Receiving, HeadersAvailable, Finished };
  enum class Op { None, Send, Receive, QueryData, Read };

  struct HeadEvent {
    ResponseHead head;
    bool redirect;
    std::u16string location;
  };

  // One notification, with the storage its status information points into.
  struct Notification {
    WINHTTP_STATUS_CALLBACK callback = nullptr;
    DWORD_PTR context = 0;
    DWORD status = 0;
    void* info = nullptr;
    DWORD length = 0;
    DWORD number = 0;
    WINHTTP_ASYNC_RESULT result{};
    std::u16string text;
    HINTERNET handle = nullptr;
    bool resume = false;  // the transfer may go on: the buffer has room again
  };

  BOOL Begin(Op op, Phase required);
  // Marks the pump scheduled when there is something it may deliver; true: post it.
  bool ScheduleLocked();
  // Applies `change` under the lock; when it returns true and the pump may deliver something,
  // posts the pump. Every state change the pump must see goes through here or through Kick.
  template <typename Change>
  void ChangeThenSchedule(Change change);
  void Kick();
  // The pump: delivers what can be delivered now, one notification at a time.
  void Run() override;
  bool NextLocked(Notification& n);
  void ErrorLocked(Notification& n, DWORD api);
  // Marks `n` as the notification this thread delivers through `callback`; a close or callback
  // removal on another thread waits until Deliver has run it.
  void StartDeliveryLocked(Notification& n, WINHTTP_STATUS_CALLBACK callback);
  void Deliver(const Notification& n);
  void WaitForDeliveryLocked(std::unique_lock<std::mutex>& lock);

  const std::shared_ptr<Connect> mConnect;
  Engine& mEngine;

  mutable std::mutex mMutex;
  std::condition_variable mDelivered;

  // Settings (until sent).
  Timeouts mTimeouts;
  ProxySetting mProxy;
  Credentials mServerCredentials;
  Credentials mProxyCredentials;
  DWORD mSecurityFlags = 0;
  DWORD mDisabledFeatures = 0;
  DWORD mMaxRedirects = 10;
  DWORD_PTR mContext = 0;
  RequestSetup mSetup;
  const char* mBody = nullptr;  // the caller's, lent from the send until the close

  // Progress.
  Phase mPhase = Phase::Opened;
  Op mOp = Op::None;
  char* mReadBuffer = nullptr;
  DWORD mReadSize = 0;
  bool mResponseStarted = false;
  std::deque<HeadEvent> mEvents;
  ResponseHead mHead;
  std::u16string mHeadWide;  // mHead.raw as UTF-16, made on the first query
  bool mHaveHead = false;
  bool mDone = false;
  DWORD mError = 0;
  DWORD mSecureFlags = 0;
  bool mSecureFailureNotified = false;

  // Body bytes not yet read: mData[mDataRead, size()).
  std::vector<char> mData;
  size_t mDataRead = 0;
  bool mTransferPaused = false;

  std::unique_ptr<Transfer> mTransfer;  // from the send on

  // Delivery.
  bool mScheduled = false;
  bool mDelivering = false;
  std::thread::id mDeliveringThread;
  bool mClosed = false;
  bool mClosingPending = false;
};

}  // namespace winhttp
