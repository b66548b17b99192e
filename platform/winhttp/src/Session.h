#pragma once
// A session (its connection pool, defaults and transfer thread) and a connection (a server named
// by host and port, sharing the session's pool).
#include <atomic>
#include <memory>
#include <vector>
#include <mutex>
#include <string>

#include "Engine.h"
#include "Object.h"
#include "Settings.h"

namespace winhttp {

class Session final : public Object {
 public:
  Session(std::string userAgent, ProxySetting proxy);

  // The transfer thread for a new request. A session drives its transfers on a few threads, each
  // with its own part of the pool; requests are spread over them in turn.
  Engine& NextEngine();
  // The per-server limit is shared out between the engines, so that together they keep it.
  void SetMaxConnectionsPerServer(long connections);

  // Defaults copied into each request when it is opened.
  struct Defaults {
    std::string userAgent;
    ProxySetting proxy;
    Timeouts timeouts;
  };
  Defaults GetDefaults() const;
  // Changes the time-outs in one step under the lock, so that two threads changing different
  // ones at once both keep their change.
  template <typename Change>
  void UpdateTimeouts(Change change) {
    std::lock_guard<std::mutex> lock(mMutex);
    change(mDefaults.timeouts);
  }
  Timeouts GetTimeouts() const;
  void SetProxy(ProxySetting proxy);
  void SetUserAgent(std::string userAgent);

 private:
  mutable std::mutex mMutex;  // the defaults, and the sharing out of the connection limit
  Defaults mDefaults;
  std::atomic<unsigned> mNext{0};
  std::atomic<unsigned> mInUse;  // engines that may take requests (no more than the limit)
  std::vector<std::unique_ptr<Engine>> mEngines;  // last: their threads stop before the rest goes
};

class Connect final : public Object {
 public:
  Connect(std::shared_ptr<Session> session, std::string host, INTERNET_PORT port)
      : Object(Kind::Connect), mSession(std::move(session)), mHost(std::move(host)), mPort(port) {}

  const std::shared_ptr<Session>& GetSession() const { return mSession; }
  const std::string& Host() const { return mHost; }
  INTERNET_PORT Port() const { return mPort; }

 private:
  const std::shared_ptr<Session> mSession;
  const std::string mHost;    // UTF-8, an IPv6 literal without brackets
  const INTERNET_PORT mPort;  // INTERNET_DEFAULT_PORT: the scheme's port
};

}  // namespace winhttp
