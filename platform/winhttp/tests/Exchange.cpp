/*
 * Runs one asynchronous WinHTTP request and collects in an Outcome what its notifications report.
 * Start registers the callback and sends with the Exchange as context; from then on OnStatus
 * drives the request, asking for the next step at each stage until a read of 0 bytes or a request
 * error calls Finish. While notifications run, mMutex guards mOutcome and mHeaders, and mDone
 * wakes the waiting test. Wait copies the outcome and closes the request, so an Exchange serves
 * for one request.
 */
#include "Exchange.h"

#include <gtest/gtest.h>

namespace winhttp::test {

// Widens char by char without decoding, which suits ASCII text such as URLs and verbs.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

void AddLines(HINTERNET request, const std::vector<const char16_t*>& lines) {
  for (const char16_t* line : lines)
    EXPECT_TRUE(
        WinHttpAddRequestHeaders(request, line, static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_ADD))
        << Narrow(line);
}

Session::Session(DWORD timeoutMs)
    : handle(WinHttpOpen(u"WinHttpTest/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)) {
  const int t = static_cast<int>(timeoutMs);
  // The 0 sets no limit on name resolution; connecting, sending and receiving each get timeoutMs.
  WinHttpSetTimeouts(handle, 0, t, t, t);
  WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &timeoutMs, sizeof timeoutMs);
}

Session::~Session() { WinHttpCloseHandle(handle); }

Exchange::Exchange(HINTERNET session, const std::string& url, const std::string& verb,
                   std::string body, std::function<void(HINTERNET)> prepare)
    : mBody(std::move(body)) {
  const std::u16string wide = Wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 asks for a pointer into `wide` instead of a copy, so `wide` must outlive
  // `parts`. The host is not NUL-terminated there and is copied out below; the path runs to the
  // end of `wide` and is used in place.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  // On failure mRequest stays null, which is what Opened reports.
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return;
  const std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
  mConnect = WinHttpConnect(session, host.c_str(), parts.nPort, 0);
  const std::u16string method = Wide(verb);
  mRequest =
      WinHttpOpenRequest(mConnect, method.c_str(), parts.lpszUrlPath, nullptr, WINHTTP_NO_REFERER,
                         WINHTTP_DEFAULT_ACCEPT_TYPES,
                         WINHTTP_FLAG_BYPASS_PROXY_CACHE |
                             (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (mRequest != nullptr && prepare) prepare(mRequest);
}

Exchange::~Exchange() {
  // Wait sets mRequest to null once it has closed it, so the handle is not closed twice.
  if (mRequest != nullptr) WinHttpCloseHandle(mRequest);
  if (mConnect != nullptr) WinHttpCloseHandle(mConnect);
}

Outcome Exchange::Run() {
  if (!Start()) return mOutcome;
  return Wait();
}

bool Exchange::Start() {
  // Registered before sending, so that the first notification already finds the callback. The
  // context is `this` and the body is passed by pointer, so the Exchange must stay alive while the
  // request runs.
  WinHttpSetStatusCallback(mRequest, &Exchange::CALLBACK_Status,
                           WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  if (!WinHttpSendRequest(mRequest, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                          mBody.empty() ? nullptr : mBody.data(), static_cast<DWORD>(mBody.size()),
                          static_cast<DWORD>(mBody.size()), reinterpret_cast<DWORD_PTR>(this))) {
    mOutcome.error = GetLastError();
    return false;
  }
  return true;
}

bool Exchange::WaitForHeaders() {
  std::unique_lock<std::mutex> lock(mMutex);
  // The end of the request also ends this wait, so true can mean an error arrived before any
  // headers.
  return mDone.wait_for(lock, tessel_test::kTimeout,
                        [this] { return mHeaders || mOutcome.finished; });
}

void Exchange::Continue() { WinHttpQueryDataAvailable(mRequest, nullptr); }

Outcome Exchange::Wait() {
  std::unique_lock<std::mutex> lock(mMutex);
  mDone.wait_for(lock, tessel_test::kTimeout, [this] { return mOutcome.finished; });
  // Copied before the handle is closed, so the closing notification is not part of the result. If
  // the wait timed out, `finished` is false in the copy.
  Outcome outcome = mOutcome;
  // Closing can run OnStatus, which takes mMutex; holding it here would deadlock.
  lock.unlock();
  WinHttpCloseHandle(mRequest);
  mRequest = nullptr;
  return outcome;
}

std::string Exchange::RawHeaders(HINTERNET request) {
  DWORD size = 0;
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                          nullptr, &size, WINHTTP_NO_HEADER_INDEX) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
    return "<size query failed>";
  // Sizes are in bytes with two per unit. For a block "abc" the first query reports 8, the NUL
  // included, and the second 6, so the text is cut from 4 units to 3.
  std::u16string text(size / 2, u'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return "<query failed>";
  text.resize(size / 2);
  return Narrow(text);
}

DWORD Exchange::StatusCode(HINTERNET request) {
  DWORD status = 0, length = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX);
  return status;
}

void Exchange::CALLBACK_Status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                               DWORD length) {
  reinterpret_cast<Exchange*>(context)->OnStatus(handle, status, info, length);
}

void Exchange::OnStatus(HINTERNET handle, DWORD status, LPVOID info, DWORD length) {
  // The count is 1 when no other notification of this request is running; a second one starting
  // meanwhile gets 2 and is recorded as an overlap.
  const bool overlapped = ++mInside != 1;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mOutcome.overlapped = mOutcome.overlapped || overlapped;
    mOutcome.notifications.push_back(status);
  }
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      WinHttpReceiveResponse(handle, nullptr);
      break;
    case WINHTTP_CALLBACK_STATUS_REDIRECT: {
      std::lock_guard<std::mutex> lock(mMutex);
      // The three redirect vectors grow together, so one index describes the same redirect in
      // each.
      mOutcome.redirectStatuses.push_back(StatusCode(handle));
      mOutcome.redirectHeaders.push_back(RawHeaders(handle));
      mOutcome.redirectTargets.push_back(
          Narrow(std::u16string(static_cast<const char16_t*>(info), length)));
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mOutcome.status = StatusCode(handle);
        mOutcome.rawHeaders = RawHeaders(handle);
        mHeaders = true;
        mDone.notify_all();
      }
      // mHold is read without the lock, so it has to be set before Start.
      if (!mHold) WinHttpQueryDataAvailable(handle, nullptr);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      const DWORD available = *static_cast<DWORD*>(info);
      const DWORD size = mReadSize != 0 ? mReadSize : available;
      mBuffer.resize(size);
      // With mReadSize 5 and 100 bytes announced, 5 are asked for. When 0 are announced the read
      // asks for 0, whatever mReadSize is, and its completion ends the exchange.
      WinHttpReadData(handle, size != 0 ? mBuffer.data() : nullptr, available != 0 ? size : 0,
                      nullptr);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      if (length != 0) {
        {
          std::lock_guard<std::mutex> lock(mMutex);
          mOutcome.body.append(static_cast<const char*>(info), length);
        }
        WinHttpQueryDataAvailable(handle, nullptr);
      } else {
        Finish();
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      std::lock_guard<std::mutex> lock(mMutex);
      mOutcome.secureFlags = *static_cast<DWORD*>(info);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mOutcome.error = result->dwError;
        mOutcome.errorApi = static_cast<DWORD>(result->dwResult);
      }
      // Called after the block above has released mMutex, because Finish takes it again.
      Finish();
      break;
    }
    default:
      break;
  }
  --mInside;
}

void Exchange::Finish() {
  std::lock_guard<std::mutex> lock(mMutex);
  mOutcome.finished = true;
  mDone.notify_all();
}

}  // namespace winhttp::test
