#pragma once
// A small HTTP/1.1 server on 127.0.0.1 whose answers a test scripts byte for byte, for the cases
// real servers do not produce on demand: short bodies, odd header lines, foreign request
// identifiers, 407s, answers that never come. Every request it reads is recorded.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessel::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  // Header lines exactly as received, without their CRLF, in order.
  std::vector<std::string> headerLines;
  std::string body;

  // The value of the first header whose name matches without regard to case; empty when none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class ScriptedServer {
 public:
  // The raw bytes to answer with, or nullopt to hold the connection open without answering until
  // the server stops. After the answer the connection is closed when `close` is set.
  struct Answer {
    std::optional<std::string> bytes;
    bool close = false;
  };
  using Script = std::function<Answer(const ReceivedRequest&)>;

  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t Port() const { return mPort; }
  std::string Url(const std::string& path) const;
  std::vector<ReceivedRequest> Requests() const;
  // Waits (generously) until `count` requests have been read.
  bool WaitForRequests(std::size_t count);

  // A complete answer with the given status line tail ("200 OK"), extra header lines (each
  // "Name: value") and body; Content-Length is added unless `withLength` is false.
  static std::string Response(const std::string& status, const std::vector<std::string>& headers,
                              const std::string& body, bool withLength = true);

 private:
  void Accept();
  void Serve(int socket);

  Script mScript;
  int mListener = -1;
  std::uint16_t mPort = 0;
  std::atomic<bool> mStopping{false};
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<ReceivedRequest> mRequests;
  std::vector<int> mSockets;
  std::vector<std::thread> mThreads;
  std::thread mAcceptor;
};

}  // namespace tessel::testing
