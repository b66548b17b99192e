/*
 * Turns each HTTP verb into a request object, keeps it in a table while it is in flight and
 * delivers its outcome on an executor. AddRequest enters and sends a request; notifications then
 * reach it through CallReceiver and end it through FinishRequest. Whoever extracts the table entry
 * owns the outcome, so finishing and cancelling cannot both deliver. One mutex guards the table
 * and the shutdown flag, another the session and the connection cache. Shutdown refuses new
 * requests, cancels the rest, and waits for their deliveries before it closes the handles.
 */
#include "win/WinHTTPProcessor.h"

#include <algorithm>
#include <boost/bind/bind.hpp>
#include <limits>
#include <pthread.h>
#include <plinth/config/Client.h>
#include <plinth/debug/Trace.h>
#include <winhttp/winhttp.h>

#include "core/LogSite.h"
#include "core/ScopedLock.h"
#include "core/SmallBlockShared.h"
#include "core/AsciiText.h"
#include "core/TraceLineEnd.h"
#include "tessel/http/HTTPUtils.h"
#include "win/WinRequest.h"

namespace tessel {
namespace {

// The user agent: the host's client name, "/" and its version when it has one, without blanks
// and control characters.
plinth::utility::ImmutableString DetermineUserAgent() {
  // Static, so that disabling the assertion lasts for later calls. The check after it stands on
  // its own: without a client name the agent is empty, whether or not the assertion was raised.
  static tessel::core::DialogSwitch sNotInitializedDialog;
  if (!sNotInitializedDialog.IsDisabled() && !plinth::config::IsClientNameInitialized()) {
    plinth::oUTF8StringStream message;
    message << "HubClient: Client name has not been initialized" << plinth::debug::TraceLineEnd;
    tessel::core::RaiseAssertion(
        sNotInitializedDialog, "plinth::config::IsClientNameInitialized()", message.str().c_str(),
        TESSEL_SITE_LOCATION("tessel::`anonymous-namespace'::DetermineUserAgent"));
  }
  if (!plinth::config::IsClientNameInitialized()) return plinth::utility::ImmutableString();
  plinth::UTF16String agent = plinth::config::GetClientName();
  if (agent.empty()) return plinth::utility::ImmutableString();
  const plinth::UTF16String version = plinth::config::GetClientVersion();
  // A name "My Client" with version "1.2" becomes "My Client/1.2" here and "MyClient/1.2" once the
  // loop below has dropped the blank.
  if (!version.empty()) {
    agent += u'/';
    agent += version;
  }
  // Control characters go too: a line break in the host's name would otherwise end the header
  // line and start one of the name's making.
  plinth::UTF16String withoutBlanks;
  withoutBlanks.reserve(agent.size());
  for (char16_t unit : agent)
    if (unit != u' ' && !tessel::core::IsControl(unit)) withoutBlanks += unit;
  return plinth::utility::ImmutableString::CreateDynamic(plinth::utility::UTF16to8(withoutBlanks));
}

}  // namespace

namespace win {

using plinth::threads::ScopedLock;

namespace {

// Counts the forks this process came out of as a child. A child has none of its parent's threads
// (the executor's workers, WinHTTP's transfer and worker threads) and may hold copies of locks
// that one of them had taken, so a processor made before the fork cannot serve it.
std::atomic<unsigned> sForkGeneration{0};

// The static initialiser installs the fork handler once, however many processors are made. The
// constructor calls this function, so the handler is in place before a finished processor can be
// carried through a fork. The handler runs in the child only: a processor made at generation 0
// still matches in the parent, while the child counts 1.
unsigned CurrentForkGeneration() {
  static const int sForkHandler = pthread_atfork(
      nullptr, nullptr, [] { sForkGeneration.fetch_add(1, std::memory_order_relaxed); });
  (void)sForkHandler;
  return sForkGeneration.load(std::memory_order_relaxed);
}

}  // namespace

WinHTTPProcessor::WinHTTPProcessor()
    : mUserAgent(DetermineUserAgent()),
      mShuttingDown(false),
      mProcessUniqueID(plinth::utility::Guid::CreateUnique()),
      mMaxResponseBodySize(kMaxResponseBodySize),
      mForkGeneration(CurrentForkGeneration()) {
  const plinth::UTF16String agent = plinth::utility::UTF8to16(mUserAgent.ToString());
  mSession = MakeWinHTTPHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                           WINHTTP_FLAG_ASYNC));
  // Without a session the options are skipped and the processor is still built; a failure shows
  // per request, when AddRequest looks for the request handle.
  if (mSession) {
    HINTERNET session = mSession.get();
    DWORD maxConnections = kMaxConnectionsPerServer;
    WinHttpSetOption(session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &maxConnections,
                     sizeof maxConnections);
    // The 0 is the name resolution timeout, which WinHTTP takes as no limit; the others are for
    // connecting, sending and receiving.
    WinHttpSetTimeouts(session, 0, static_cast<int>(kConnectTimeoutMS),
                       static_cast<int>(kTransferTimeoutMS), static_cast<int>(kTransferTimeoutMS));
    DWORD transferTimeout = kTransferTimeoutMS;
    // WinHttpSetTimeouts has no parameter for the wait for the response headers, so that wait gets
    // its limit here.
    WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &transferTimeout,
                     sizeof transferTimeout);
    WinHttpSetOption(session, WINHTTP_OPTION_RECEIVE_TIMEOUT, &transferTimeout,
                     sizeof transferTimeout);
  }
  mExecutor = plinth::threads::CreateSubExecutor(plinth::threads::CreateCPUBoundExecutor(), -16);
}

// Blocks as Shutdown does, until the executor's work is complete; in a forked child it returns at
// once, because no worker exists there to wait for.
WinHTTPProcessor::~WinHTTPProcessor() { Shutdown(); }

// The processor must be owned by a shared pointer from the start, since AddRequest calls
// shared_from_this().
boost::shared_ptr<http::RequestProcessor> CreateWinHTTPProcessor() {
  return boost::shared_ptr<WinHTTPProcessor>(new WinHTTPProcessor());
}

namespace {

// The template argument alone selects the verb; the result is held as the common base, which is
// what the table and AddRequest work with.
template <class Request>
boost::shared_ptr<WinRequest> MakeRequest(
    const Configuration& configuration, const plinth::utility::Guid& requestId,
    const ResponseReceiver& receiver, const plinth::utility::ImmutableString& url,
    const HTTPHeaderMap& headers,
    const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload) {
  return core::MakeSmallBlockShared<Request>(configuration, requestId, receiver, url, headers,
                                             payload);
}

const boost::shared_ptr<const plinth::utility::RecycledMemory> kNoPayload;

}  // namespace

// Like the other verbs, this only builds its request type; validation, registration and sending
// are AddRequest's, and so is the meaning of the result.
bool WinHTTPProcessor::GET(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                           const plinth::utility::ImmutableString& url,
                           const HTTPHeaderMap& headers, const Configuration& configuration) {
  return AddRequest(
      MakeRequest<GETWinRequest>(configuration, requestId, receiver, url, headers, kNoPayload));
}

bool WinHTTPProcessor::HEAD(const plinth::utility::Guid& requestId,
                            const ResponseReceiver& receiver,
                            const plinth::utility::ImmutableString& url,
                            const HTTPHeaderMap& headers, const Configuration& configuration) {
  return AddRequest(
      MakeRequest<HEADWinRequest>(configuration, requestId, receiver, url, headers, kNoPayload));
}

bool WinHTTPProcessor::DEL(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                           const plinth::utility::ImmutableString& url,
                           const HTTPHeaderMap& headers, const Configuration& configuration) {
  return AddRequest(
      MakeRequest<DELETEWinRequest>(configuration, requestId, receiver, url, headers, kNoPayload));
}

bool WinHTTPProcessor::PUT(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                           const plinth::utility::ImmutableString& url,
                           const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
                           const HTTPHeaderMap& headers, const Configuration& configuration) {
  return AddRequest(
      MakeRequest<PUTWinRequest>(configuration, requestId, receiver, url, headers, payload));
}

bool WinHTTPProcessor::POST(const plinth::utility::Guid& requestId,
                            const ResponseReceiver& receiver,
                            const plinth::utility::ImmutableString& url,
                            const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
                            const HTTPHeaderMap& headers, const Configuration& configuration) {
  return AddRequest(
      MakeRequest<POSTWinRequest>(configuration, requestId, receiver, url, headers, payload));
}

bool WinHTTPProcessor::PATCH(
    const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
    const plinth::utility::ImmutableString& url,
    const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
    const HTTPHeaderMap& headers, const Configuration& configuration) {
  return AddRequest(
      MakeRequest<PATCHWinRequest>(configuration, requestId, receiver, url, headers, payload));
}

bool WinHTTPProcessor::PUTForm(const plinth::utility::Guid& requestId,
                               const ResponseReceiver& receiver,
                               const plinth::utility::ImmutableString& url, const HTTPForm& form,
                               const HTTPHeaderMap& headers, const Configuration& configuration) {
  // The caller's headers are const, so the conversion gets a copy it can change, and PUT must be
  // given that copy rather than the original.
  HTTPHeaderMap formHeaders(headers);
  const boost::shared_ptr<const plinth::utility::RecycledMemory> payload =
      http::ConvertFormToPayload(form, formHeaders);
  return PUT(requestId, receiver, url, payload, formHeaders, configuration);
}

bool WinHTTPProcessor::POSTForm(const plinth::utility::Guid& requestId,
                                const ResponseReceiver& receiver,
                                const plinth::utility::ImmutableString& url, const HTTPForm& form,
                                const HTTPHeaderMap& headers, const Configuration& configuration) {
  // A copy for the same reason as in PUTForm.
  HTTPHeaderMap formHeaders(headers);
  const boost::shared_ptr<const plinth::utility::RecycledMemory> payload =
      http::ConvertFormToPayload(form, formHeaders);
  return POST(requestId, receiver, url, payload, formHeaders, configuration);
}

// Asked before any lock is taken: a mutex copied while a thread of the parent held it would never
// be released in the child.
bool WinHTTPProcessor::IsInForkedChild() const {
  return sForkGeneration.load(std::memory_order_relaxed) != mForkGeneration;
}

// The request enters the table before it is sent, because a notification may arrive before Send
// returns and finds its request only there. Each refusal of a request clears its receiver, so a
// caller that gets false has no response to expect.
bool WinHTTPProcessor::AddRequest(const boost::shared_ptr<WinRequest>& request) {
  if (!request) return false;
  if (!request->IsValid() || IsInForkedChild() || mExecutor->IsStopped()) {
    request->ClearReceiver();
    return false;
  }
  request->Init(shared_from_this(), mUserAgent);
  // The outcome of Init is read from the request itself.
  if (!request->HasRequestHandle() || request->mUsable == 0) {
    request->ClearReceiver();
    return false;
  }
  // Has to precede Send, as WinHTTP takes this setting on a request handle that has not been sent
  // yet.
  if (!request->mConfiguration.mFollowRedirects) request->DisableFeature(WINHTTP_DISABLE_REDIRECTS);

  // The table's entry is made, and a replaced one let go, outside the lock that every
  // notification takes.
  RequestTable scratch;
  // Building the node in a scratch table moves its allocation out of the lock; the insert below
  // then only links it in.
  RequestTable::node_type entry =
      scratch.extract(scratch.emplace(request->mRequestID, request).first);
  boost::shared_ptr<WinRequest> replaced;
  bool shuttingDown;
  {
    ScopedLock lock(mRequestsMutex, "WinHTTPProcessor::AddRequest");
    // Read under the lock that Shutdown sets it under. Either the request is in the table before
    // the flag is set and gets cancelled with the others, or it sees the flag and is refused.
    shuttingDown = mShuttingDown;
    if (!shuttingDown) {
      auto placed = mRequests.insert(std::move(entry));
      // The identifier is already in use. The existing entry keeps its node and key and changes
      // its request, while the unused node comes back in `placed`.
      if (!placed.inserted) {
        replaced.swap(placed.position->second);
        placed.position->second = request;
        entry = std::move(placed.node);  // freed after the lock is released
      }
    }
  }
  if (shuttingDown) {
    request->ClearReceiver();
    return false;
  }
  if (replaced) {
    // The earlier request's receiver is never called, and its transfer is stopped so that its
    // notifications cannot reach this one.
    replaced->ClearReceiver();
    replaced->mStatus.store(kStatusCodeCancelled);
    replaced->CloseRequestHandle();
  }
  // When sending fails, the result depends on who removes the entry. If CancelRequest still finds
  // it, nobody else will report on the request and the answer is false. If it is gone, for example
  // because a cancellation took it and posted its delivery, the answer is true, so that the caller
  // does not see a failure as well as a response.
  if (request->Send(shared_from_this())) return true;
  return !CancelRequest(request);
}

// Withdraws a request without delivering anything. True only if this call removed it; the object
// is compared too, so a successor under the same identifier stays in the table.
bool WinHTTPProcessor::CancelRequest(const boost::shared_ptr<WinRequest>& request) {
  RequestTable::node_type withdrawn;
  {
    ScopedLock lock(mRequestsMutex, "WinHTTPProcessor::CancelRequest");
    auto found = mRequests.find(request->mRequestID);
    if (found != mRequests.end() && found->second == request) withdrawn = mRequests.extract(found);
  }
  if (!withdrawn) return false;
  request->ClearReceiver();
  return true;
}

// The callback runs on a share taken under the lock but outside the lock itself, so a slow one
// does not hold up other requests and it may call the processor again. A request no longer in
// flight takes 0 bytes.
std::size_t WinHTTPProcessor::CallReceiver(const plinth::utility::Guid& requestId,
                                           const WinRequestDataCallback& callback, const char* data,
                                           std::size_t size, std::size_t count,
                                           const WinRequest* origin) {
  const boost::shared_ptr<WinRequest> request = FindInFlight(requestId, origin);
  if (!request) return 0;
  return callback(data, size, count, request.get());
}

// `origin` is only compared, never dereferenced. A null one matches nothing, since AddRequest lets
// no null request into the table.
boost::shared_ptr<WinRequest> WinHTTPProcessor::FindInFlight(const plinth::utility::Guid& requestId,
                                                             const WinRequest* origin) {
  ScopedLock lock(mRequestsMutex, "WinHTTPProcessor::CallReceiver");
  auto found = mRequests.find(requestId);
  if (found == mRequests.end() || found->second.get() != origin)
    return boost::shared_ptr<WinRequest>();
  return found->second;
}

// Extracting the entry decides the race: a second finish, or a cancellation that comes later,
// finds nothing and returns without a delivery.
void WinHTTPProcessor::FinishRequest(const plinth::utility::Guid& requestId, StatusCode status,
                                     std::uint32_t underlyingLibraryError,
                                     const WinRequest* origin) {
  RequestTable::node_type taken;
  {
    ScopedLock lock(mRequestsMutex, "WinHTTPProcessor::FinishRequest");
    auto found = mRequests.find(requestId);
    if (found != mRequests.end() && found->second.get() == origin) {
      taken = mRequests.extract(found);
      BeginDelivery();
    }
  }
  if (!taken) return;
  // Refers into the extracted node, which keeps the request alive to the end of the function.
  const boost::shared_ptr<WinRequest>& request = taken.mapped();
  // Recorded before the delivery is posted, since the executor may run that job at once.
  if (underlyingLibraryError != 0) request->SetUnderlyingLibraryError(underlyingLibraryError);
  request->FinishResponse(status);
  PostDelivery(request);
  // Only after the post: Shutdown stops the executor once the count reaches zero, and a job posted
  // later would come too late.
  EndDelivery();
}

// Called under mRequestsMutex, so every delivery that began before Shutdown emptied the table is
// counted by the time Shutdown waits; the decrement takes mDeliveriesMutex so that the waiter
// cannot miss it.
void WinHTTPProcessor::BeginDelivery() { mDeliveriesUnderWay.fetch_add(1); }

// fetch_sub returns the count before the decrement. With two deliveries under way the first to end
// sees 2 and stays silent, the second sees 1 and wakes the waiter.
void WinHTTPProcessor::EndDelivery() {
  std::lock_guard<std::mutex> lock(mDeliveriesMutex);
  if (mDeliveriesUnderWay.fetch_sub(1) == 1) mDeliveriesDone.notify_all();
}

// Waits until the deliveries have been posted, not until they have run; running them is covered by
// WaitForCompletion in Shutdown. With none under way it returns at once.
void WinHTTPProcessor::WaitForDeliveriesUnderWay() {
  std::unique_lock<std::mutex> lock(mDeliveriesMutex);
  mDeliveriesDone.wait(lock, [this] { return mDeliveriesUnderWay.load() == 0; });
}

// The bound job holds a share of the request, which has already left the table and might otherwise
// be gone before the job runs.
void WinHTTPProcessor::PostDelivery(const boost::shared_ptr<WinRequest>& request) {
  ExecuteAsync(boost::bind(&WinRequest::DeliverResponse, request), 0);
}

// The caller must have taken the request out of the table and have a delivery counted. The status
// is set before the handle is closed, so notifications caused by the closing already find the
// request cancelled; an inflation in progress polls the same status and stops at its next step.
void WinHTTPProcessor::CancelTakenRequest(const boost::shared_ptr<WinRequest>& request) {
  request->mStatus.store(kStatusCodeCancelled);
  request->CloseRequestHandle();
  request->FinishResponse(kStatusCodeCancelled);
  PostDelivery(request);
}

// Matches by identifier alone, unlike FinishRequest, so it cancels whichever request holds the
// identifier now. An unknown identifier does nothing.
void WinHTTPProcessor::TryToCancelRequest(const plinth::utility::Guid& requestId) {
  if (IsInForkedChild()) return;
  RequestTable::node_type taken;
  {
    ScopedLock lock(mRequestsMutex, "WinHTTPProcessor::TryToCancel");
    auto found = mRequests.find(requestId);
    if (found != mRequests.end()) {
      taken = mRequests.extract(found);
      BeginDelivery();
    }
  }
  if (!taken) return;
  CancelTakenRequest(taken.mapped());
  EndDelivery();
}

void WinHTTPProcessor::TryToCancelEverything() {
  RequestTable requests;
  {
    ScopedLock lock(mRequestsMutex, "WinHTTPProcessor::TryToCancelEverything");
    // The swap empties the table in one short step; closing handles and posting deliveries then
    // happen without the lock.
    requests.swap(mRequests);
    // Counted like a single delivery, so that a Shutdown on another thread waits until every
    // request taken here has been posted before it stops the executor.
    if (!requests.empty()) BeginDelivery();
  }
  if (requests.empty()) return;
  for (const auto& entry : requests) CancelTakenRequest(entry.second);
  EndDelivery();
}

// The order matters. The flag goes up first, so that no request enters the table after it is
// emptied. Deliveries are posted before the executor stops, and the executor completes before the
// connections and then the session are let go.
void WinHTTPProcessor::Shutdown() {
  if (IsInForkedChild()) return;
  boost::shared_ptr<plinth::threads::AsyncExecutor> executor;
  {
    ScopedLock lock(mRequestsMutex, "WinHTTPProcessor::Shutdown");
    executor = mExecutor;
    mShuttingDown = true;
  }
  TryToCancelEverything();
  WaitForDeliveriesUnderWay();
  if (executor) {
    executor->Stop();
    executor->WaitForCompletion();
  }
  CloseAllOpenConnectionHandles();
  // Declared outside the locked block, so that dropping this share, which may close the handle,
  // happens after the lock is released. GetSession returns an empty handle from then on.
  WinHTTPHandle session;
  {
    ScopedLock lock(mConnectionsMutex, "WinHTTPProcessor::Shutdown");
    session.swap(mSession);
  }
}

void WinHTTPProcessor::CloseAllOpenConnectionHandles() {
  // The cached shares go when this local is destroyed, outside the lock. A connection that a
  // request still shares stays open until that request lets go of it.
  ConnectionCache connections;
  {
    ScopedLock lock(mConnectionsMutex, "WinHTTPProcessor::CloseAllOpenConnectionHandles");
    connections.swap(mConnections);
  }
}

void WinHTTPProcessor::SetMaxResponseBodySize(std::size_t bytes) {
  // The receive buffer's 32-bit length, and the byte after the body, bound what can be taken.
  constexpr std::size_t kLargest = std::numeric_limits<std::uint32_t>::max() - 1;
  // The largest value is 4294967295 - 1 = 4294967294, so the length plus the extra byte still fits
  // in 32 bits. A larger limit is lowered to it without an error.
  mMaxResponseBodySize.store(std::min(bytes, kLargest), std::memory_order_relaxed);
}

std::size_t WinHTTPProcessor::GetMaxResponseBodySize() const {
  // Relaxed, as the number stands alone and no other data is published with it.
  return mMaxResponseBodySize.load(std::memory_order_relaxed);
}

// Returns a share, so the session stays open for the caller even if Shutdown swaps the member out
// right afterwards.
WinHTTPHandle WinHTTPProcessor::GetSession() {
  ScopedLock lock(mConnectionsMutex, "WinRequest::Init");
  return mSession;
}

WinHTTPHandle WinHTTPProcessor::GetConnection(const WinHTTPHandle& session,
                                              const plinth::UTF16String& host, std::uint16_t port) {
  // Held from lookup to insertion, so two first requests to the same host and port end up with one
  // handle.
  ScopedLock lock(mConnectionsMutex, "WinRequest::Init");
  ConnectionKey key(host, port);
  auto found = mConnections.find(key);
  if (found != mConnections.end()) return found->second;
  WinHTTPHandle connection =
      MakeWinHTTPHandle(WinHttpConnect(session.get(), host.c_str(), port, 0));
  // A failed connect is not cached, so the next request to that host and port tries again.
  if (connection) mConnections.emplace(std::move(key), connection);
  return connection;
}

// Shutdown stops the executor but leaves the member set, so this call, IsExecutorThread and
// AddRequest's check still have an object to ask afterwards.
bool WinHTTPProcessor::ExecuteAsync(const boost::function<void()>& job, std::int32_t value) {
  return mExecutor->ExecuteAsync(job, value);
}

bool WinHTTPProcessor::IsExecutorThread() { return mExecutor->IsExecutorThread(); }

// Created in the constructor, so two processors in one process have different values.
const plinth::utility::Guid& WinHTTPProcessor::GetProcessUniqueID() { return mProcessUniqueID; }

}  // namespace win
}  // namespace tessel
