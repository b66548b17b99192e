#include "Request.h"

#include <algorithm>
#include <cstring>

#include "Engine.h"
#include "Errors.h"
#include "Runtime.h"
#include "Session.h"
#include "Text.h"
#include "Transfer.h"

namespace winhttp {

namespace {

// How many status callbacks the calling thread is inside. A close or callback removal made from
// inside a callback does not wait for another thread's notification of that handle: two
// callbacks closing each other's handles would otherwise wait for each other for ever. The
// closing notice then follows once that notification has returned.
thread_local int tCallbackDepth = 0;

// Flow control: the transfer pauses once this much body waits unread, and goes on below half.
constexpr size_t kPauseAt = 1 << 20;
constexpr size_t kResumeBelow = kPauseAt / 2;
// Read bytes are dropped from the front of the buffer once they are this many.
constexpr size_t kCompactAt = 256 << 10;
// A pump delivers at most this many notifications before it lets other requests' pumps run.
constexpr int kNotificationsPerTurn = 16;

}  // namespace

Request::Request(std::shared_ptr<Connect> connect, std::string verb, std::string path, bool secure,
                 bool http10)
    : Object(Kind::Request),
      mConnect(std::move(connect)),
      mEngine(mConnect->GetSession()->NextEngine()) {
  RequestSetup& s = mSetup;
  s.verb = std::move(verb);
  s.scheme = secure ? "https" : "http";
  s.host = mConnect->Host();
  s.port = mConnect->Port() != INTERNET_DEFAULT_PORT
               ? mConnect->Port()
               : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  const bool ipv6 = s.host.find(':') != std::string::npos;
  s.url =
      s.scheme + "://" + (ipv6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port) + path;
  s.http10 = http10;
  auto defaults = mConnect->GetSession()->GetDefaults();
  s.userAgent = std::move(defaults.userAgent);
  mProxy = std::move(defaults.proxy);
  mTimeouts = defaults.timeouts;
  // The connection's own callback, else the session's; each setting read once, as one pair.
  const CallbackSetting own = mConnect->Callback();
  mCallback = own.callback != nullptr ? own : mConnect->GetSession()->Callback();
}

Request::~Request() = default;

BOOL Request::AddHeaders(std::u16string_view lines, DWORD modifiers) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mPhase != Phase::Opened) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  const DWORD error = AddHeaderLine(mSetup.headers, lines, modifiers);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

BOOL Request::SetCredentials(DWORD target, DWORD scheme, const char16_t* user,
                             const char16_t* password) {
  if (scheme != WINHTTP_AUTH_SCHEME_BASIC || user == nullptr ||
      (target != WINHTTP_AUTH_TARGET_SERVER && target != WINHTTP_AUTH_TARGET_PROXY))
    return Fail(ERROR_INVALID_PARAMETER);
  Credentials credentials{true, ToUTF8(WideView(user)), ToUTF8(WideView(password))};
  std::lock_guard<std::mutex> lock(mMutex);
  (target == WINHTTP_AUTH_TARGET_SERVER ? mServerCredentials : mProxyCredentials) =
      std::move(credentials);
  return TRUE;
}

Timeouts Request::GetTimeouts() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mTimeouts;
}

BOOL Request::SetDwordOption(DWORD option, DWORD value) {
  std::lock_guard<std::mutex> lock(mMutex);
  switch (option) {
    case WINHTTP_OPTION_SECURITY_FLAGS:
      mSecurityFlags = value;
      return TRUE;
    case WINHTTP_OPTION_DISABLE_FEATURE:
      if (value & ~(WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                    WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_KEEP_ALIVE))
        return Fail(ERROR_INVALID_PARAMETER);
      mDisabledFeatures |= value;
      return TRUE;
    case WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS:
      mMaxRedirects = value;
      return TRUE;
    default:
      return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

void Request::SetProxy(ProxySetting proxy) {
  std::lock_guard<std::mutex> lock(mMutex);
  mProxy = std::move(proxy);
}

void Request::SetContext(DWORD_PTR context) {
  std::lock_guard<std::mutex> lock(mMutex);
  mContext = context;
}

DWORD_PTR Request::GetContext() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mContext;
}

BOOL Request::Send(std::u16string_view headers, const void* body, DWORD length, DWORD total,
                   DWORD_PTR context) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPhase != Phase::Opened) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    // No WinHttpWriteData here: the whole body comes with the send.
    if ((body == nullptr && length != 0) || (total != 0 && total != length))
      return Fail(ERROR_INVALID_PARAMETER);
    RequestSetup& s = mSetup;
    // A refused send leaves the request as it was, its added headers included.
    HeaderList withSendHeaders;
    if (!headers.empty()) {
      withSendHeaders = s.headers;
      const DWORD error = AddHeaderLine(withSendHeaders, headers, WINHTTP_ADDREQ_FLAG_ADD);
      if (error != ERROR_SUCCESS) return Fail(error);
    }
    const bool sendsBody = length != 0 || s.verb == "POST" || s.verb == "PUT" || s.verb == "PATCH";
    if (!FramesBodyAsSent(headers.empty() ? s.headers : withSendHeaders, sendsBody, length))
      return Fail(ERROR_INVALID_PARAMETER);
    if (!headers.empty()) s.headers = std::move(withSendHeaders);

    mBody = static_cast<const char*>(body);
    s.bodyLength = length;
    s.sendsBody = sendsBody;
    s.timeouts = mTimeouts;
    s.securityFlags = mSecurityFlags;
    s.disabledFeatures = mDisabledFeatures;
    s.maxRedirects = mMaxRedirects;
    s.server = mServerCredentials;

    mContext = context;
    mPhase = Phase::Sending;  // a second send is refused from here on
  }
  // The easy handle is set up here rather than on the transfer thread, which drives everyone's
  // transfers.
  auto transfer = std::make_unique<Transfer>(mEngine, *this);
  const bool ready = transfer->Begin();
  std::lock_guard<std::mutex> lock(mMutex);
  if (!ready || mClosed) {
    mPhase = Phase::Opened;
    return mClosed ? Fail(ERROR_INVALID_HANDLE) : Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  mOp = Op::Send;
  mTransfer = std::move(transfer);
  // Queued under the lock, so that a close after this point finds the transfer to abort.
  mEngine.Start(shared_from_this(), mTransfer.get());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL Request::Begin(Op op, Phase required) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPhase != required || mOp != Op::None) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    mOp = op;
    if (op == Op::Receive) mPhase = Phase::Receiving;
  }
  Kick();
  return TRUE;
}

BOOL Request::ReceiveResponse() { return Begin(Op::Receive, Phase::Sent); }

BOOL Request::QueryDataAvailable() { return Begin(Op::QueryData, Phase::HeadersAvailable); }

BOOL Request::ReadData(void* buffer, DWORD size) {
  if (buffer == nullptr && size != 0) return Fail(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mPhase != Phase::HeadersAvailable || mOp != Op::None)
      return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    mReadBuffer = static_cast<char*>(buffer);
    mReadSize = size;
    mOp = Op::Read;
  }
  Kick();
  return TRUE;
}

BOOL Request::QueryHeaders(DWORD level, const char16_t* name, void* buffer, DWORD* length,
                           DWORD* index) {
  if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (level & WINHTTP_QUERY_FLAG_REQUEST_HEADERS) return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mHaveHead) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  DWORD next = index != nullptr ? *index : 0;
  std::u16string text;
  std::u16string_view value;
  DWORD error = QueryHead(mHead, mHeadWide, level, name, next, text, value);
  // Written under the lock: the raw block's answer is the kept block itself, which the next
  // head (after a redirect) replaces.
  if (error == ERROR_SUCCESS)
    error = WriteQueryAnswer(value, (level & WINHTTP_QUERY_FLAG_NUMBER) != 0, buffer, *length);
  if (error != ERROR_SUCCESS) return Fail(error);
  // The index moves on only with an answer given: a caller that asks for the size first asks
  // for the same line again.
  if (index != nullptr) *index = next;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

std::pair<std::string, Credentials> Request::ProxyForHop(const std::string& scheme,
                                                         const std::string& host) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return {ProxyFor(mProxy, scheme, host), mProxyCredentials};
}

template <typename Change>
void Request::ChangeThenSchedule(Change change) {
  bool schedule;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    schedule = change() && ScheduleLocked();
  }
  // Posted outside the lock: a worker may take the pump at once, and it takes the lock first.
  if (schedule) Runtime::Get().Pool().Dispatch({shared_from_this()});
}

void Request::OnResponseStarted() {
  ChangeThenSchedule([this] { return !std::exchange(mResponseStarted, true); });
}

void Request::OnHead(ResponseHead head, bool redirect, std::string location) {
  ChangeThenSchedule([&] {
    if (mClosed) return false;
    mEvents.push_back({std::move(head), redirect, FromWire(location)});
    return true;
  });
}

bool Request::OnBody(const char* data, size_t size) {
  bool taken = true;
  ChangeThenSchedule([&] {
    if (mClosed) return false;
    if (mData.size() - mDataRead >= kPauseAt) {
      mTransferPaused = true;
      taken = false;
      return false;
    }
    if (mDataRead >= kCompactAt) {
      mData.erase(mData.begin(), mData.begin() + static_cast<std::ptrdiff_t>(mDataRead));
      mDataRead = 0;
    }
    mData.insert(mData.end(), data, data + size);
    return mOp == Op::QueryData || mOp == Op::Read;
  });
  return taken;
}

size_t Request::CopyBody(char* to, size_t offset, size_t size) const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mClosed) return kBodyGone;
  if (offset >= mSetup.bodyLength) return 0;
  const size_t count = std::min(size, mSetup.bodyLength - offset);
  std::memcpy(to, mBody + offset, count);
  return count;
}

void Request::OnDone(DWORD error, DWORD secureFlags) {
  ChangeThenSchedule([&] {
    mDone = true;
    mError = error;
    mSecureFlags = secureFlags;
    return true;
  });
}

bool Request::ScheduleLocked() {
  if (mScheduled || !((mOp != Op::None && !mClosed) || mClosingPending)) return false;
  mScheduled = true;
  return true;
}

void Request::Kick() {
  ChangeThenSchedule([] { return true; });
}

void Request::Run() {
  for (int turn = 0;; ++turn) {
    Notification n;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (turn == kNotificationsPerTurn) {
        // Still scheduled: this request's turn continues after others have had theirs.
        Runtime::Get().Pool().Post({shared_from_this()});
        return;
      }
      if (!NextLocked(n)) {
        mScheduled = false;
        return;
      }
    }
    if (n.resume) mEngine.Resume(this);
    if (n.callback != nullptr) Deliver(n);
  }
}

void Request::StartDeliveryLocked(Notification& n, WINHTTP_STATUS_CALLBACK callback) {
  n.callback = callback;
  mDelivering = true;
  mDeliveringThread = std::this_thread::get_id();
}

void Request::Deliver(const Notification& n) {
  ++tCallbackDepth;
  n.callback(n.handle, n.context, n.status, n.info, n.length);
  --tCallbackDepth;
  std::lock_guard<std::mutex> lock(mMutex);
  mDelivering = false;
  mDelivered.notify_all();
}

void Request::ErrorLocked(Notification& n, DWORD api) {
  if (mSecureFlags != 0 && !mSecureFailureNotified) {
    // WinHTTP tells what was wrong with the certificate before the request fails.
    mSecureFailureNotified = true;
    n.status = WINHTTP_CALLBACK_STATUS_SECURE_FAILURE;
    n.number = mSecureFlags;
    n.info = &n.number;
    n.length = sizeof(DWORD);
    return;
  }
  mPhase = Phase::Finished;
  mOp = Op::None;
  n.status = WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
  n.result.dwResult = api;
  n.result.dwError = mError != 0 ? mError : ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  n.info = &n.result;
  n.length = sizeof(WINHTTP_ASYNC_RESULT);
}

bool Request::NextLocked(Notification& n) {
  n.handle = Handle();
  n.context = mContext;
  const size_t available = mData.size() - mDataRead;
  if (mClosed) {
    if (!mClosingPending) return false;
    mClosingPending = false;
    n.status = WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING;
    n.info = &n.handle;
    n.length = sizeof(HINTERNET);
  } else {
    switch (mOp) {
      case Op::None:
        return false;
      case Op::Send:
        if (!mResponseStarted && mEvents.empty() && !mDone) return false;
        if (!mResponseStarted && mEvents.empty() && mError != 0) {
          ErrorLocked(n, API_SEND_REQUEST);
        } else {
          mOp = Op::None;
          mPhase = Phase::Sent;
          n.status = WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE;
        }
        break;
      case Op::Receive:
        if (!mEvents.empty()) {
          HeadEvent event = std::move(mEvents.front());
          mEvents.pop_front();
          mHead = std::move(event.head);
          mHeadWide.clear();
          mHaveHead = true;
          if (event.redirect) {
            n.status = WINHTTP_CALLBACK_STATUS_REDIRECT;
            n.text = std::move(event.location);
            n.info = n.text.data();
            n.length = static_cast<DWORD>(n.text.size());
          } else {
            mOp = Op::None;
            mPhase = Phase::HeadersAvailable;
            n.status = WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE;
          }
        } else if (mDone) {
          ErrorLocked(n, API_RECEIVE_RESPONSE);
        } else {
          return false;
        }
        break;
      case Op::QueryData:
        if (available == 0 && !mDone) return false;
        if (available == 0 && mError != 0) {
          ErrorLocked(n, API_QUERY_DATA_AVAILABLE);
        } else {
          mOp = Op::None;
          n.status = WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE;
          n.number = static_cast<DWORD>(std::min<size_t>(available, 0xFFFFFFFFu));
          n.info = &n.number;
          n.length = sizeof(DWORD);
        }
        break;
      case Op::Read: {
        if (mReadSize != 0 && available == 0 && !mDone) return false;
        if (mReadSize != 0 && available == 0 && mError != 0) {
          ErrorLocked(n, API_READ_DATA);
          break;
        }
        const size_t count = std::min<size_t>(available, mReadSize);
        if (count != 0) std::memcpy(mReadBuffer, mData.data() + mDataRead, count);
        mDataRead += count;
        if (mDataRead == mData.size()) {
          mData.clear();
          mDataRead = 0;
        }
        if (mTransferPaused && mData.size() - mDataRead < kResumeBelow) {
          mTransferPaused = false;
          n.resume = true;
        }
        mOp = Op::None;
        n.status = WINHTTP_CALLBACK_STATUS_READ_COMPLETE;
        n.info = mReadBuffer;
        n.length = static_cast<DWORD>(count);
        break;
      }
    }
  }
  if (mCallback.callback != nullptr && (mCallback.flags & n.status) != 0)
    StartDeliveryLocked(n, mCallback.callback);
  if (n.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) mCallback = {};
  return true;
}

void Request::WaitForDeliveryLocked(std::unique_lock<std::mutex>& lock) {
  // A notification running on another thread finishes first; inside a callback (of this request
  // or of another) there is nothing to wait for.
  if (tCallbackDepth > 0) return;
  mDelivered.wait(
      lock, [this] { return !mDelivering || mDeliveringThread == std::this_thread::get_id(); });
}

WINHTTP_STATUS_CALLBACK Request::SetCallback(WINHTTP_STATUS_CALLBACK callback, DWORD flags) {
  std::unique_lock<std::mutex> lock(mMutex);
  const auto previous = mCallback.callback;
  mCallback = {callback, flags};
  if (callback == nullptr) WaitForDeliveryLocked(lock);
  return previous;
}

void Request::Close() {
  bool sent, closingLater = false;
  Notification closing;
  {
    std::unique_lock<std::mutex> lock(mMutex);
    if (mClosed) return;
    // From here on the transfer thread neither copies the body nor fills the read buffer.
    mClosed = true;
    mBody = nullptr;
    // A transfer that ended has left the transfer thread already.
    sent = mPhase != Phase::Opened && !mDone;
    mOp = Op::None;
    mEvents.clear();
    std::vector<char>().swap(mData);
    mDataRead = 0;
    const CallbackSetting callback = mCallback;
    mCallback = {};
    WaitForDeliveryLocked(lock);
    if (callback.callback != nullptr &&
        (callback.flags & WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) != 0) {
      if (mDelivering) {
        // Inside one of this request's callbacks: the closing notice follows when it returns.
        mCallback = callback;
        mClosingPending = closingLater = true;
      } else {
        // The last notice, given before the close returns, so that the caller may free its
        // context as soon as it has closed the handle.
        closing.context = mContext;
        closing.handle = Handle();
        closing.status = WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING;
        closing.info = &closing.handle;
        closing.length = sizeof(HINTERNET);
        StartDeliveryLocked(closing, callback.callback);
      }
    }
  }
  if (sent) mEngine.Abort(this);
  if (closing.callback != nullptr) Deliver(closing);
  if (closingLater) Kick();
}

}  // namespace winhttp
