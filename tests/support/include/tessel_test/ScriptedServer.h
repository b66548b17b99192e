#pragma once
// A small HTTP/1.1 server on a loopback address whose answers a test scripts byte for byte, for
// what real servers do not do on demand: short bodies, connections dropped mid-body, slow drips,
// long redirect chains, odd header lines, foreign request identifiers, 407s, garbage, answers
// that never come. Every request it reads is recorded; it counts connections, to check a client's
// pool.
//
// A script is given either each connection (it reads and writes as it likes) or each request (it
// returns the answer).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessel_test {

struct ReceivedRequest {
  std::string method;
  std::string target;
  // Header lines exactly as received, without their CRLF, in order.
  std::vector<std::string> headerLines;
  std::string body;
  // The request as received: head, the empty line and body.
  std::string text;
  // Which connection of the server it came on, counted from 0 in the order they were accepted.
  std::size_t connection = 0;

  // The value of the first header whose name matches without regard to case; empty when none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

class ScriptedServer {
 public:
  // One accepted connection, handed to the script on a thread of its own.
  class Connection {
   public:
    Connection(int socket, std::size_t index, ScriptedServer& server)
        : mSocket(socket), mIndex(index), mServer(server) {}
    // The next request (head and, by its Content-Length, body), recorded; empty when the client
    // closed first.
    std::string ReadRequest();
    // Only the head of the next request (not recorded); its body is left to ReadSome.
    std::string ReadHead();
    // Whatever bytes come next; empty when the client closed.
    std::string ReadSome();
    bool Write(const std::string& bytes);
    // Sends `count` filler bytes, made as they are sent (a large body is never held in memory).
    bool WriteFiller(std::uint64_t count);
    // Blocks until the client closes the connection or the server stops.
    void WaitForClose();
    // Blocks until the server stops.
    void WaitForStop();
    bool Stopping() const;
    // Which connection of the server this is, counted from 0 in the order they were accepted.
    std::size_t Index() const { return mIndex; }

   private:
    bool Receive();  // appends what one recv gives to mPending; false when the client closed
    bool Send(const char* bytes, std::size_t size);

    int mSocket;
    std::size_t mIndex;
    ScriptedServer& mServer;
    std::string mPending;
  };
  using ConnectionScript = std::function<void(Connection&)>;

  // The raw bytes to answer a request with, or nullopt to hold the connection open without
  // answering until the server stops; then `stream` filler bytes. After the answer the connection
  // is closed when `close` is set; the streaming ends early when the client goes away.
  struct Answer {
    std::optional<std::string> bytes;
    bool close = false;
    std::uint64_t stream = 0;
  };
  using RequestScript = std::function<Answer(const ReceivedRequest&)>;

  // Listens on `address` (127.0.0.1 unless told; any of 127.0.0.0/8), on `port` or, when 0, on one
  // the system chooses; throws when it cannot.
  explicit ScriptedServer(ConnectionScript script, const std::string& address = "127.0.0.1",
                          std::uint16_t port = 0);
  explicit ScriptedServer(RequestScript script, const std::string& address = "127.0.0.1",
                          std::uint16_t port = 0);
  // Shuts every connection down and joins their threads.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t Port() const { return mPort; }
  std::string Url(const std::string& path) const;
  int Accepted() const { return mAccepted.load(); }
  // The most connections open at once (closed: both sides have closed).
  int PeakOpen() const { return mPeakOpen.load(); }
  // Every request read so far, in order.
  std::vector<ReceivedRequest> Requests() const;
  // Waits (generously) until `count` requests have been read.
  bool WaitForRequests(std::size_t count);

  // A complete answer with the given status line tail ("200 OK"), extra header lines (each
  // "Name: value") and body; Content-Length is added unless `withLength` is false.
  static std::string Response(const std::string& status, const std::vector<std::string>& headers,
                              const std::string& body, bool withLength = true);

 private:
  void Accept();
  void Record(ReceivedRequest request);

  ConnectionScript mScript;
  std::string mAddress;
  int mListener = -1;
  std::uint16_t mPort = 0;
  std::atomic<bool> mStopping{false};
  std::atomic<int> mAccepted{0};
  std::atomic<int> mOpen{0};
  std::atomic<int> mPeakOpen{0};
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<ReceivedRequest> mRequests;
  std::vector<int> mSockets;
  std::vector<std::thread> mThreads;
  std::thread mAcceptor;
};

}  // namespace tessel_test
