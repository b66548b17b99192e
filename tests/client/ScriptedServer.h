#pragma once
// A small HTTP/1.1 server on a loopback address whose answers a test scripts byte for byte, for the cases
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
  // Which connection of the server it came on, counted from 0 in the order they were accepted.
  std::size_t connection = 0;

  // The value of the first header whose name matches without regard to case; empty when none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class ScriptedServer {
 public:
  // The raw bytes to answer with, or nullopt to hold the connection open without answering until
  // the server stops; then `stream` filler bytes, made as they are sent (a large body is never
  // held in memory). After the answer the connection is closed when `close` is set; the
  // streaming ends early when the client goes away.
  struct Answer {
    std::optional<std::string> bytes;
    bool close = false;
    std::uint64_t stream = 0;
  };
  using Script = std::function<Answer(const ReceivedRequest&)>;

  // Listens on `address` (127.0.0.1 unless told; any of 127.0.0.0/8), on `port` or, when 0, on one
  // the system chooses.
  explicit ScriptedServer(Script script, const std::string& address = "127.0.0.1",
                          std::uint16_t port = 0);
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
  void Serve(int socket, std::size_t connection);

  Script mScript;
  std::string mAddress;
  int mListener = -1;
  std::uint16_t mPort = 0;
  std::size_t mConnections = 0;  // accepted so far
  std::atomic<bool> mStopping{false};
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<ReceivedRequest> mRequests;
  std::vector<int> mSockets;
  std::vector<std::thread> mThreads;
  std::thread mAcceptor;
};

}  // namespace tessel::testing
