#pragma once
// The request processor that performs requests over WinHTTP.
#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <plinth/Strings.h>
#include <plinth/threads/AsyncExecutor.h>
#include <plinth/threads/RecursiveMutex.h>
#include <plinth/utility/Guid.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/SmallBlockAllocator.h>

#include "tessel/http/RequestProcessor.h"
#include "win/HandleContext.h"
#include "win/WinHTTPHandle.h"

namespace tessel::win {

class WinRequest;

constexpr std::uint32_t kMaxConnectionsPerServer = 8;
constexpr std::uint32_t kConnectTimeoutMS = 60000;
constexpr std::uint32_t kTransferTimeoutMS = 900000;

// A connection cache key: the host name as cracked from the URL (case kept) and the port.
using ConnectionKey = std::pair<plinth::UTF16String, std::uint16_t>;

// Owns one asynchronous WinHTTP session, the table of requests in flight (keyed by request
// identifier), a cache of connection handles per host and port, and a sub-executor on which every
// response is delivered. Always held by a boost::shared_ptr (CreateWinHTTPProcessor).
//
// A request is taken out of the table exactly once (finished, cancelled, shut down, or replaced by
// a later request with the same identifier), always under mRequestsMutex; whoever takes it out
// finishes and delivers it, so a receiver is called at most once. Neither mutex is held across a
// WinHTTP call on a request, a receiver or the executor's waits; the two are never held together.
class WinHTTPProcessor : public http::RequestProcessor,
                         public boost::enable_shared_from_this<WinHTTPProcessor> {
 public:
  WinHTTPProcessor();
  ~WinHTTPProcessor() override;

  void TryToCancelRequest(const plinth::utility::Guid& requestId) override;
  bool GET(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
           const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
           const Configuration& configuration) override;
  bool HEAD(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
            const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
            const Configuration& configuration) override;
  bool PUT(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
           const plinth::utility::ImmutableString& url,
           const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
           const HTTPHeaderMap& headers, const Configuration& configuration) override;
  bool PUTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
               const plinth::utility::ImmutableString& url, const HTTPForm& form,
               const HTTPHeaderMap& headers, const Configuration& configuration) override;
  bool POST(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
            const plinth::utility::ImmutableString& url,
            const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
            const HTTPHeaderMap& headers, const Configuration& configuration) override;
  bool POSTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                const plinth::utility::ImmutableString& url, const HTTPForm& form,
                const HTTPHeaderMap& headers, const Configuration& configuration) override;
  bool PATCH(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
             const plinth::utility::ImmutableString& url,
             const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
             const HTTPHeaderMap& headers, const Configuration& configuration) override;
  bool DEL(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
           const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
           const Configuration& configuration) override;
  bool ExecuteAsync(const boost::function<void()>& job, std::int32_t value) override;
  bool IsExecutorThread() override;
  // Refuses every later request, delivers status -1 to each request in flight (before it
  // returns, unless called on this processor's own executor), stops the executor and closes the
  // connections and the session. Running it again, or on several threads at once, changes
  // nothing. In a child made by fork it does nothing (see IsInForkedChild).
  void Shutdown() override;
  const plinth::utility::Guid& GetProcessUniqueID() override;

  // True in a child made by fork after this processor was made. The child has none of the
  // threads that would carry or deliver its requests, so they are refused, cancels and Shutdown
  // do nothing, and the processor must not be destroyed there (its handles would wait for
  // threads that the child does not have).
  bool IsInForkedChild() const;
  // Checks, prepares, enters and sends a request; what every request operation returns.
  bool AddRequest(const boost::shared_ptr<WinRequest>& request);
  // From the status callback: the request ended. Only the request object `origin` is finished:
  // a later request that replaced it under the same identifier is left alone.
  void FinishRequest(const plinth::utility::Guid& requestId, StatusCode status,
                     std::uint32_t underlyingLibraryError, const WinRequest* origin);
  // From the status callback: hands received data to the request `origin` if it is still in
  // flight (0 and nothing called otherwise). The callback runs outside the lock.
  std::size_t CallReceiver(const plinth::utility::Guid& requestId,
                           const WinRequestDataCallback& callback, const char* data,
                           std::size_t size, std::size_t count, const WinRequest* origin);
  // The request `origin` if it is still in flight under `requestId`; null otherwise.
  boost::shared_ptr<WinRequest> FindInFlight(const plinth::utility::Guid& requestId,
                                             const WinRequest* origin);
  // Withdraws a request whose send failed. False when another thread took the request out of the
  // table first: that thread then settles the request (a cancellation delivers it, a replacement
  // drops it), so the request counts as accepted.
  bool CancelRequest(const boost::shared_ptr<WinRequest>& request);
  void TryToCancelEverything();
  void CloseAllOpenConnectionHandles();

  // The largest response body, received or inflated, that requests sent from now on take
  // (kMaxResponseBodySize by default, at most 4 GiB - 2 since the receive buffer is 32-bit);
  // a larger one ends its request with status 0 and ERROR_NOT_ENOUGH_MEMORY.
  void SetMaxResponseBodySize(std::size_t bytes);
  std::size_t GetMaxResponseBodySize() const;

  // For requests being prepared: a share of the session, and the cached connection for a host and
  // port (opened on a miss).
  WinHTTPHandle GetSession();
  WinHTTPHandle GetConnection(const WinHTTPHandle& session, const plinth::UTF16String& host,
                              std::uint16_t port);

 private:
  using RequestTable =
      std::map<plinth::utility::Guid, boost::shared_ptr<WinRequest>,
               std::less<plinth::utility::Guid>,
               plinth::utility::SmallBlockAllocator::STLAllocator<
                   std::pair<const plinth::utility::Guid, boost::shared_ptr<WinRequest>>>>;
  using ConnectionCache = std::map<ConnectionKey, WinHTTPHandle, std::less<ConnectionKey>,
                                   plinth::utility::SmallBlockAllocator::STLAllocator<
                                       std::pair<const ConnectionKey, WinHTTPHandle>>>;

  // Cancels one request that has been taken out of the table: status -1, handle closed, delivery
  // posted.
  void CancelTakenRequest(const boost::shared_ptr<WinRequest>& request);
  void PostDelivery(const boost::shared_ptr<WinRequest>& request);
  // A request taken out of the table by FinishRequest or TryToCancelRequest is finished and its
  // delivery posted outside the lock. Shutdown waits for those under way before it stops the
  // executor, so that an accepted request whose end meets a shutdown is still delivered.
  // Incremented under mRequestsMutex, together with the removal.
  void BeginDelivery();
  void EndDelivery();
  void WaitForDeliveriesUnderWay();

  plinth::threads::RecursiveMutex mRequestsMutex;
  RequestTable mRequests;
  plinth::utility::ImmutableString mUserAgent;
  boost::shared_ptr<plinth::threads::AsyncExecutor> mExecutor;
  bool mShuttingDown;
  plinth::utility::Guid mProcessUniqueID;
  std::mutex mDeliveriesMutex;
  std::condition_variable mDeliveriesDone;
  std::atomic<int> mDeliveriesUnderWay{0};
  std::atomic<std::size_t> mMaxResponseBodySize;
  plinth::threads::RecursiveMutex mConnectionsMutex;
  ConnectionCache mConnections;
  // Guarded by mConnectionsMutex: requests take shares of it while Shutdown releases it.
  WinHTTPHandle mSession;
  // The process's fork count when the processor was made.
  const unsigned mForkGeneration;
};

// Makes a new processor; the only way one is made.
boost::shared_ptr<http::RequestProcessor> CreateWinHTTPProcessor();

}  // namespace tessel::win
