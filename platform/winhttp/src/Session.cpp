#include "Session.h"

#include <algorithm>
#include <thread>

namespace winhttp {

namespace {
// Enough transfer threads that curl's work for one session is not bound to one core.
unsigned EngineCount() { return std::thread::hardware_concurrency() >= 4 ? 2 : 1; }
}  // namespace

Session::Session(std::string userAgent, ProxySetting proxy)
    : Object(Kind::Session), mInUse(EngineCount()) {
  mDefaults.userAgent = std::move(userAgent);
  mDefaults.proxy = std::move(proxy);
  for (unsigned i = 0; i < mInUse; ++i) mEngines.push_back(std::make_unique<Engine>());
}

Engine& Session::NextEngine() {
  return *mEngines[mNext.fetch_add(1, std::memory_order_relaxed) %
                   mInUse.load(std::memory_order_relaxed)];
}

void Session::SetMaxConnectionsPerServer(long connections) {
  const auto count = static_cast<long>(mEngines.size());
  // 0 is no limit. A limit below the number of engines leaves the rest without new requests
  // (and with one connection for requests they already had).
  const long inUse = connections == 0 ? count : std::min(connections, count);
  // One change at a time: two callers at once must not leave the engines with shares of
  // different limits.
  std::lock_guard<std::mutex> lock(mMutex);
  for (long i = 0; i < count; ++i)
    mEngines[i]->SetMaxConnectionsPerServer(connections == 0 ? 0
                                            : i < inUse
                                                ? connections / inUse + (i < connections % inUse)
                                                : 1);
  mInUse = static_cast<unsigned>(inUse);
}

Session::Defaults Session::GetDefaults() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDefaults;
}

Timeouts Session::GetTimeouts() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDefaults.timeouts;
}

void Session::SetProxy(ProxySetting proxy) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDefaults.proxy = std::move(proxy);
}

void Session::SetUserAgent(std::string userAgent) {
  std::lock_guard<std::mutex> lock(mMutex);
  mDefaults.userAgent = std::move(userAgent);
}

}  // namespace winhttp
