/*
 * Carries a session's transfers on one thread. The public calls only queue commands and, if the
 * thread is waiting, wake it; Run takes the whole queue, executes it, lets curl move data, gathers
 * finished transfers, checks time-outs and waits again. A transfer that finishes, expires, is
 * aborted or cannot be started goes through End, which frees its easy handle and gives the
 * request's share to the worker pool. mMutex guards the queue and the two flags, while the map,
 * the batch and the clock belong to the thread alone.
 */
#include "Engine.h"

#include <pthread.h>

#include <chrono>
#include <utility>

#include "Request.h"
#include "Runtime.h"
#include "Transfer.h"
#include "winhttp/Errors.h"

namespace winhttp {

namespace {

CURLM* MakeMulti() {
  // A static local is initialised once even if several sessions start together, and curl's global
  // set-up must precede the first multi handle.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  CURLM* multi = curl_multi_init();
  if (multi != nullptr) {
    // HTTP/1.1 only, one request per connection at a time.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  }
  return multi;
}

// The steady clock does not jump when the system time is changed, so such a change cannot make
// transfers expire.
std::int64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Also the longest wait while transfers are running, so a time-out is noticed roughly this many
// milliseconds late at most.
constexpr std::int64_t kTimeoutCheckInterval = 20;

}  // namespace

Engine::Engine() : mMulti(MakeMulti()), mThread([this] { Run(); }) {}

// The order matters: the flag is set before the wake-up so the thread sees it, and the multi
// handle is cleaned up only after the join because the thread uses it until then.
Engine::~Engine() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopping = true;
  }
  if (mMulti != nullptr) curl_multi_wakeup(mMulti);
  mThread.join();
  if (mMulti != nullptr) curl_multi_cleanup(mMulti);
}

void Engine::Start(std::shared_ptr<Request> request, Transfer* transfer) {
  // Taken before the move below empties `request`.
  Request* key = request.get();
  Post({What::Start, std::move(request), transfer, key, 0});
}

// The pointer serves only as a key into mTransfers and is not dereferenced, so a request whose
// transfer has already ended is simply not found.
void Engine::Abort(Request* request) { Post({What::Abort, nullptr, nullptr, request, 0}); }

void Engine::Resume(Request* request) { Post({What::Resume, nullptr, nullptr, request, 0}); }

void Engine::SetMaxConnectionsPerServer(long connections) {
  Post({What::MaxConnections, nullptr, nullptr, nullptr, connections});
}

void Engine::Post(Command command) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mCommands.push_back(std::move(command));
    // Only a thread waiting in curl_multi_poll needs the wake-up, and only once: otherwise it
    // takes the commands at the start of its next turn.
    wake = std::exchange(mPolling, false);
  }
  if (wake && mMulti != nullptr) curl_multi_wakeup(mMulti);
}

void Engine::Run() {
  pthread_setname_np(pthread_self(), "winhttp-curl");
  WorkerPool& pool = Runtime::Get().Pool();
  WorkerPool::SetBatch(&mBatch);
  std::vector<Command> commands;
  for (;;) {
    mNow = SteadyMilliseconds();
    bool stopping;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // The swap keeps the lock short: commands run without it, and callers can queue more
      // meanwhile.
      commands.swap(mCommands);
      stopping = mStopping;
      mPolling = false;
    }
    for (auto& command : commands) Execute(command);
    commands.clear();
    // The session goes only when no request holds it, so nothing is in flight by now.
    if (stopping || mMulti == nullptr) break;

    // curl_multi_perform measured faster here than curl_multi_socket_action (curl 7.88) for
    // the few dozen connections a session keeps.
    int running = 0;
    curl_multi_perform(mMulti, &running);
    Collect();
    if (mNow >= mNextTimeoutCheck) {
      CheckTimeouts();
      mNextTimeoutCheck = mNow + kTimeoutCheckInterval;
    }
    // Work gathered during the turn goes to the pool before the thread may sleep, or it would wait
    // as long as the poll does.
    pool.PostAll(mBatch);
    int wait = mTransfers.empty() ? 1000 : static_cast<int>(kTimeoutCheckInterval);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (!mCommands.empty() || mStopping) wait = 0;  // commands came during the turn
      // Set under the same lock as the queue test, so no command is missed: it is either seen here
      // or its Post finds mPolling true and wakes the thread. A wake-up sent before the poll
      // begins still makes that poll return at once.
      mPolling = wait != 0;
    }
    if (wait != 0) curl_multi_poll(mMulti, nullptr, 0, wait, nullptr);
  }
  // Anything left is ended without a report. Without a multi handle the map is empty, because
  // Start adds to it only after curl has accepted the transfer.
  for (auto& entry : mTransfers) {
    curl_multi_remove_handle(mMulti, entry.second.transfer->Easy());
    End(entry.second, 0, 0, false);
  }
  mTransfers.clear();
  pool.PostAll(mBatch);
  WorkerPool::SetBatch(nullptr);
}

void Engine::Execute(Command& command) {
  switch (command.what) {
    case What::Start: {
      Active active{std::move(command.request), command.transfer};
      if (mMulti == nullptr || curl_multi_add_handle(mMulti, active.transfer->Easy()) != CURLM_OK) {
        End(active, ERROR_NOT_ENOUGH_MEMORY, 0, true);
        return;
      }
      mTransfers.emplace(command.key, std::move(active));
      return;
    }
    case What::Abort: {
      const auto it = mTransfers.find(command.key);
      if (it == mTransfers.end()) return;
      curl_multi_remove_handle(mMulti, it->second.transfer->Easy());
      End(it->second, 0, 0, false);
      mTransfers.erase(it);
      return;
    }
    case What::Resume: {
      const auto it = mTransfers.find(command.key);
      if (it == mTransfers.end()) return;
      // Cleared first, because curl_easy_pause may deliver held-back data through the write
      // callback before it returns.
      it->second.transfer->SetPaused(false, mNow);
      curl_easy_pause(it->second.transfer->Easy(), CURLPAUSE_CONT);
      return;
    }
    case What::MaxConnections:
      if (mMulti != nullptr)
        curl_multi_setopt(mMulti, CURLMOPT_MAX_HOST_CONNECTIONS, command.value);
      return;
  }
}

void Engine::Collect() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(mMulti, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
    // Copied out now, since removing the handle below invalidates the message.
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(mMulti, transfer->Easy());
    DWORD error = 0, secureFlags = 0;
    // True means the transfer wants another round: its easy handle goes back into the multi handle
    // and its map entry stays.
    if (transfer->Finish(code, error, secureFlags)) {
      if (curl_multi_add_handle(mMulti, transfer->Easy()) == CURLM_OK) continue;
      error = ERROR_NOT_ENOUGH_MEMORY;
    }
    const auto it = mTransfers.find(&transfer->GetRequest());
    End(it->second, error, secureFlags, true);
    mTransfers.erase(it);
  }
}

void Engine::CheckTimeouts() {
  for (auto it = mTransfers.begin(); it != mTransfers.end();) {
    Transfer* transfer = it->second.transfer;
    if (const DWORD error = transfer->Expired(mNow)) {
      curl_multi_remove_handle(mMulti, transfer->Easy());
      End(it->second, error, 0, true);
      it = mTransfers.erase(it);
    } else {
      ++it;
    }
  }
}

// Leaves `active` without its request, so the caller must drop the entry and no longer use the
// transfer. OnDone has to come before the share is moved away.
void Engine::End(Active& active, DWORD error, DWORD secureFlags, bool report) {
  // Released here, where the multi handle lives; never reused (see Transfer::Begin).
  if (CURL* easy = active.transfer->ReleaseEasy()) curl_easy_cleanup(easy);
  if (report) active.request->OnDone(error, secureFlags);
  // The request, and with it the transfer, goes on a worker thread.
  Runtime::Get().Pool().Dispatch({std::move(active.request), false});
}

}  // namespace winhttp
