#pragma once
// One client request on its way through WinHTTP.
#include <atomic>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <plinth/Strings.h>
#include <plinth/threads/RecursiveMutex.h>
#include <plinth/utility/Guid.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>
#include <plinth/utility/SmallBlockAllocator.h>
#include <winhttp/Types.h>

#include "tessel/Configuration.h"
#include "tessel/HTTPTypes.h"
#include "tessel/Response.h"
#include "win/GZipInflater.h"
#include "win/HandleContext.h"
#include "win/WinHTTPHandle.h"

namespace tessel::win {

class WinHTTPProcessor;

// The largest response body a request takes by default, received or inflated: responses are held
// in memory, so a larger one ends the request with status 0 and ERROR_NOT_ENOUGH_MEMORY.
constexpr std::size_t kMaxResponseBodySize = plinth::utility::kMaxDecompressedSize;

// The WinHTTP work of one request: it prepares its request handle (Init), sends (Send), takes
// the header lines and the body that the status callback hands it (ReceiveHeader,
// ReceivePayload), and is finished and delivered by the processor (FinishResponse,
// DeliverResponse). The subclass of each method supplies the verb and the redirect policy.
//
// Threads: Init and Send run on the host's thread inside the processor's AddRequest; the receive
// operations on WinHTTP's worker threads; a cancellation may finish the request on any thread
// meanwhile; DeliverResponse on the processor's executor. The response state is therefore guarded
// by mStateMutex, which is never held across a WinHTTP call, a dialog or the receiver, and once
// the request is finished the receive operations change nothing. mStatus is atomic because the
// inflater reads it between chunks to stop early when the request is cancelled.
//
// The receiver has a single owner at any time: whoever refuses the request, or whoever takes it
// out of the processor's table (and then finishes and delivers it, or drops it when a later
// request replaced it). So it is called at most once and never touched by two threads at once.
class WinRequest : public boost::enable_shared_from_this<WinRequest> {
 public:
  WinRequest(const Configuration& configuration, const plinth::utility::Guid& requestId,
             const ResponseReceiver& receiver, const plinth::utility::ImmutableString& url,
             const HTTPHeaderMap& headers,
             const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload);
  WinRequest(const WinRequest&) = delete;
  WinRequest& operator=(const WinRequest&) = delete;

  // Cracks the URL, takes a connection from the processor's cache (or opens one), opens the
  // request handle, switches cookies off (and certificate checks, when the debug switch says so)
  // and adds the default headers, the server credentials and the caller's headers. The processor
  // judges the outcome by whether a request handle is set.
  virtual void Init(const boost::shared_ptr<WinHTTPProcessor>& processor,
                    const plinth::utility::ImmutableString& userAgent);
  // Installs the status callback, applies the proxy settings and sends the body. True when
  // WinHTTP took the request; every outcome is then a notification.
  virtual bool Send(const boost::shared_ptr<WinHTTPProcessor>& processor);
  // Setters of the request's inputs. The library configures a request through its constructor
  // alone; these exist for hosts' and tests' use before Init.
  virtual void SetRequestID(const plinth::utility::Guid& requestId);
  virtual void SetURL(const plinth::utility::ImmutableString& url);
  virtual void SetConfiguration(const Configuration& configuration);
  virtual void SetHeaders(const HTTPHeaderMap& headers);
  virtual void AddHeader(const plinth::utility::ImmutableString& name,
                         const plinth::utility::ImmutableString& value);
  virtual void SetPayload(const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload);
  virtual void SetReceiver(const ResponseReceiver& receiver);
  virtual ~WinRequest();

  // A request identifier, a URL and a receiver are all set.
  bool IsValid() const;
  // WINHTTP_OPTION_DISABLE_FEATURE with `flags`; a failure releases the request handle.
  void DisableFeature(std::uint32_t flags);
  // Removes the status callback from the request handle (no further notification reaches the
  // library), releases the handle and the context.
  void CloseRequestHandle();
  // Settles status and body once: a status set before (-1 by a cancellation, 0 by a short body) is
  // kept; a transport failure without body gets the system's text for its error code; the
  // received (or inflated) bytes become the body without a copy. Then the handle is closed.
  void FinishResponse(StatusCode status);
  // Sets the error code a failed request reports.
  void SetUnderlyingLibraryError(std::uint32_t error);
  // On the executor: adds the duration and (when missing) the request-identifier headers, builds
  // the response and calls the receiver once.
  void DeliverResponse();
  // Drops the receiver without calling it.
  void ClearReceiver();

  // What the status callback hands over: one header line, and the whole body.
  void ReceiveHeader(const char* line, std::size_t length);
  void ReceivePayload(const char* data, std::size_t length);
  static std::size_t StaticReceiveHeader(const char* data, std::size_t size, std::size_t count,
                                         WinRequest* request);
  static std::size_t StaticReceivePayload(const char* data, std::size_t size, std::size_t count,
                                          WinRequest* request);

  const plinth::utility::Guid& GetRequestID() const { return mRequestID; }
  bool HasRequestHandle() const;

 protected:
  friend class GZipInflater;
  friend class WinHTTPProcessor;

  // False when one of the caller's headers cannot go on the wire as given; the request is then
  // not sent at all rather than sent without it.
  bool SetupHeaders(const plinth::utility::ImmutableString& userAgent);
  void SetupCredentials();
  bool AddRequestHeader(const plinth::UTF8String& line);
  // The request handle for a WinHTTP call made outside mStateMutex; empty once closed.
  WinHTTPHandle TakeShareOfRequestHandle();

  WinHTTPHandle mSession;
  WinHTTPHandle mConnection;
  WinHTTPHandle mRequest;
  std::uint32_t mUsable;
  Configuration mConfiguration;
  plinth::utility::Guid mRequestID;
  plinth::utility::ImmutableString mRequestIDHeaderValue;
  ResponseReceiver mReceiver;
  plinth::utility::ImmutableString mURL;
  HTTPHeaderMap mHeaders;
  boost::shared_ptr<const plinth::utility::RecycledMemory> mPayload;
  plinth::UTF16String mVerb;
  boost::posix_time::ptime mStartTime;
  std::atomic<StatusCode> mStatus;
  std::uint32_t mUnderlyingLibraryError;
  HTTPHeaderMap mResponseHeaders;
  boost::shared_ptr<const plinth::utility::RecycledMemory> mResponsePayload;
  // The received body (empty while an inflated body is being collected by mInflater).
  boost::shared_ptr<plinth::utility::SmallBlockAllocator::vector<char>> mReceivedBytes;
  HTTPContentEncoding mContentEncoding;
  std::unique_ptr<GZipInflater> mInflater;
  // The processor's response body limit when the request was sent.
  std::size_t mMaxBodySize;
  // The CONTENT-LENGTH of the response the body belongs to. The header map also holds the lines
  // of redirect responses, whose lengths and encodings say nothing about the final body, so each
  // status line starts these two afresh.
  plinth::utility::ImmutableString mFinalContentLength;

  // Guards the response state (headers, received bytes, encoding, inflater, error, body), the
  // request handle and the two flags below.
  mutable plinth::threads::RecursiveMutex mStateMutex;
  // Set by FinishResponse: from then on the receive operations change nothing.
  std::atomic<bool> mFinished;
  // Set by CloseRequestHandle: a Send that comes later sends nothing.
  bool mClosed;
  // The registry key of the context given to WinHTTP by Send; 0 before.
  DWORD_PTR mContextKey;
};

// The subclasses, one per method. Each sets its verb; all but GET switch redirects off.
class GETWinRequest : public WinRequest,
                      public plinth::utility::SmallBlockAllocator::Allocated<GETWinRequest> {
 public:
  using WinRequest::WinRequest;
  void Init(const boost::shared_ptr<WinHTTPProcessor>& processor,
            const plinth::utility::ImmutableString& userAgent) override;
  ~GETWinRequest() override;
};

class HEADWinRequest : public WinRequest,
                       public plinth::utility::SmallBlockAllocator::Allocated<HEADWinRequest> {
 public:
  using WinRequest::WinRequest;
  void Init(const boost::shared_ptr<WinHTTPProcessor>& processor,
            const plinth::utility::ImmutableString& userAgent) override;
  ~HEADWinRequest() override;
};

class DELETEWinRequest : public WinRequest,
                         public plinth::utility::SmallBlockAllocator::Allocated<DELETEWinRequest> {
 public:
  using WinRequest::WinRequest;
  void Init(const boost::shared_ptr<WinHTTPProcessor>& processor,
            const plinth::utility::ImmutableString& userAgent) override;
  ~DELETEWinRequest() override;
};

class PUTWinRequest : public WinRequest,
                      public plinth::utility::SmallBlockAllocator::Allocated<PUTWinRequest> {
 public:
  using WinRequest::WinRequest;
  void Init(const boost::shared_ptr<WinHTTPProcessor>& processor,
            const plinth::utility::ImmutableString& userAgent) override;
  ~PUTWinRequest() override;
};

class POSTWinRequest : public WinRequest,
                       public plinth::utility::SmallBlockAllocator::Allocated<POSTWinRequest> {
 public:
  using WinRequest::WinRequest;
  void Init(const boost::shared_ptr<WinHTTPProcessor>& processor,
            const plinth::utility::ImmutableString& userAgent) override;
  ~POSTWinRequest() override;
};

class PATCHWinRequest : public WinRequest,
                        public plinth::utility::SmallBlockAllocator::Allocated<PATCHWinRequest> {
 public:
  using WinRequest::WinRequest;
  void Init(const boost::shared_ptr<WinHTTPProcessor>& processor,
            const plinth::utility::ImmutableString& userAgent) override;
  ~PATCHWinRequest() override;
};

// Whether a caller's header can go on the wire as given: its name a token (no colon, blank or
// control, which would make another name of it) and its value without CR, LF or NUL (which would
// end the line, or cut it short, where the caller did not mean it to).
bool IsSendableHeader(const plinth::utility::ImmutableString& name,
                      const plinth::utility::ImmutableString& value);
// "name:" and, when the value is not empty, " value".
plinth::UTF8String MakeHeaderLine(const plinth::utility::ImmutableString& name,
                                  const plinth::utility::ImmutableString& value);
// Signed decimal text ("%lli").
plinth::UTF8String Int64ToUTF8String(std::int64_t value);

// How much room to reserve for a response body: the first of NTCOENT-LENGTH,
// UNCOMPRESSED-CONTENT-LENGTH, X-UNCOMPRESSED-CONTENT-LENGTH and CONTENT-LENGTH that has a value
// decides; 16384 when it is not a positive number or none is there.
int GetExpectedPayloadSize(const HTTPHeaderMap& headers);

// The proxy option and, with a proxy user, the proxy credentials of a request handle.
void ApplyProxySettings(HINTERNET request, const HandleContext& context);

// The status callback installed on every request handle.
void WinHTTPStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                           DWORD informationLength);

}  // namespace tessel::win
