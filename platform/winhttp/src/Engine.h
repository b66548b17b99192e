#pragma once
// One session's transfer thread: it alone drives the session's curl multi handle (and with it the
// connection pool), waiting in curl_multi_poll and woken by curl_multi_wakeup when a command
// arrives. It never runs a status callback and never releases the last share of a request (that
// could end the session, whose destructor joins this thread): releases go to the worker pool.
#include <curl/curl.h>

#include <cstdint>

#include "WorkerPool.h"
#include "winhttp/Types.h"
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace winhttp {

class Request;
class Transfer;

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts the request's transfer, which Transfer::Begin has set up (on the caller's thread).
  void Start(std::shared_ptr<Request> request, Transfer* transfer);
  void Abort(Request* request);
  void Resume(Request* request);
  void SetMaxConnectionsPerServer(long connections);

  // Transfer thread only: the time of the current loop turn (steady clock, milliseconds).
  std::int64_t Now() const { return mNow; }

 private:
  enum class What { Start, Abort, Resume, MaxConnections };
  struct Command {
    What what;
    std::shared_ptr<Request> request;
    Transfer* transfer;
    Request* key;
    long value;
  };
  // A transfer in the multi handle, and the share of its request that keeps both alive.
  struct Active {
    std::shared_ptr<Request> request;
    Transfer* transfer;
  };

  void Post(Command command);
  void Run();
  void Execute(Command& command);
  void Collect();
  void CheckTimeouts();
  void End(Active& active, DWORD error, DWORD secureFlags, bool report);

  std::mutex mMutex;
  std::vector<Command> mCommands;
  bool mStopping = false;
  bool mPolling = false;  // the thread waits in curl_multi_poll and has not been woken

  CURLM* const mMulti;
  std::int64_t mNow = 0;
  std::int64_t mNextTimeoutCheck = 0;
  std::unordered_map<Request*, Active> mTransfers;
  std::vector<Task> mBatch;  // work for the pool, handed over once per turn
  std::thread mThread;       // last: starts once everything else is built
};

}  // namespace winhttp
