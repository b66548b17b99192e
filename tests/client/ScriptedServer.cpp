/*
 * Answers HTTP requests over real sockets, with one thread accepting connections and one more for
 * each connection. Accept passes a new socket to Serve, which reads a request, asks the script for
 * the answer, records the request, sends the answer and goes on with the next request on that
 * connection. mMutex guards the recorded requests, sockets and threads, and mChanged signals both
 * a new record and the stop. The script runs on the connection threads without the lock, so a
 * script with state shared between connections must guard it itself.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tessel::testing {

std::string ReceivedRequest::Header(const std::string& name) const {
  for (const std::string& line : headerLines) {
    const std::size_t colon = line.find(':');
    // The name matches only if the colon stands right at its length: "Host: a" has it at 4. A line
    // without a colon gives npos and is skipped.
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      std::size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
  }
  return std::string();
}

// Tells a header with an empty value from a missing one; Header returns an empty string for both.
bool ReceivedRequest::HasHeader(const std::string& name) const {
  for (const std::string& line : headerLines) {
    const std::size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) return true;
  }
  return false;
}

ScriptedServer::ScriptedServer(Script script, const std::string& address, std::uint16_t port)
    : mScript(std::move(script)), mAddress(address) {
  mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
  bound.sin_port = htons(port);
  if (::bind(mListener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0)
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  ::listen(mListener, 128);
  // With port 0 the system picks the port during bind, so the real one is read back for Url.
  socklen_t length = sizeof bound;
  ::getsockname(mListener, reinterpret_cast<sockaddr*>(&bound), &length);
  mPort = ntohs(bound.sin_port);
  // Started last, when the listener is ready, because Accept uses it at once.
  mAcceptor = std::thread([this] { Accept(); });
}

ScriptedServer::~ScriptedServer() {
  // The flag is set before anything is woken, so a woken thread finds it set.
  mStopping.store(true);
  ::shutdown(mListener, SHUT_RDWR);
  // Once the acceptor has ended, no socket or thread can be added to the lists taken below.
  mAcceptor.join();
  ::close(mListener);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The sockets are only shut down, which ends a blocked recv or send; each Serve thread closes
    // its own.
    for (int socket : mSockets) ::shutdown(socket, SHUT_RDWR);
    mChanged.notify_all();
    threads.swap(mThreads);
  }
  // Joined without the lock, because Serve takes mMutex on its way out and would otherwise
  // deadlock with this thread.
  for (std::thread& thread : threads) thread.join();
}

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://" + mAddress + ":" + std::to_string(mPort) + path;
}

std::vector<ReceivedRequest> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRequests;
}

bool ScriptedServer::WaitForRequests(std::size_t count) {
  std::unique_lock<std::mutex> lock(mMutex);
  // Counts all requests since the server started and gives up with false after 60 seconds. A
  // counted request may not have been answered yet.
  return mChanged.wait_for(lock, std::chrono::seconds(60),
                           [&] { return mRequests.size() >= count; });
}

std::string ScriptedServer::Response(const std::string& status,
                                     const std::vector<std::string>& headers,
                                     const std::string& body, bool withLength) {
  std::string bytes = "HTTP/1.1 " + status + "\r\n";
  for (const std::string& header : headers) bytes += header + "\r\n";
  if (withLength) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n";
  bytes += body;
  return bytes;
}

void ScriptedServer::Accept() {
  for (;;) {
    const int socket = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) return;
    std::lock_guard<std::mutex> lock(mMutex);
    // A connection accepted while the server is stopping is closed here and gets no thread.
    if (mStopping.load()) {
      ::close(socket);
      return;
    }
    mSockets.push_back(socket);
    const std::size_t connection = mConnections++;
    mThreads.emplace_back([this, socket, connection] { Serve(socket, connection); });
  }
}

namespace {

// send may take fewer bytes than offered, so it is repeated for the rest. MSG_NOSIGNAL turns a
// vanished client into an error return; SIGPIPE would end the test process.
bool SendAll(int socket, const char* bytes, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(socket, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Sends `count` filler bytes, a block at a time.
bool SendFiller(int socket, std::uint64_t count) {
  const std::string block(1 << 16, 'x');
  while (count != 0) {
    // For 150000 bytes the blocks are 65536, 65536 and 18928.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size()));
    if (!SendAll(socket, block.data(), size)) return false;
    count -= size;
  }
  return true;
}

}  // namespace

void ScriptedServer::Serve(int socket, std::size_t connection) {
  // Holds bytes read past the current request, so a body or a next request that arrived with the
  // head is not lost.
  std::string pending;
  char chunk[16384];
  for (;;) {
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
      if (n <= 0) goto done;
      pending.append(chunk, static_cast<std::size_t>(n));
    }
    {
      // These objects have a block of their own because the `goto done` above may not jump past
      // their initialisation within one scope.
      ReceivedRequest request;
      request.connection = connection;
      std::istringstream head(pending.substr(0, headEnd));
      std::string line;
      std::getline(head, line);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream requestLine(line);
      requestLine >> request.method >> request.target;
      while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        request.headerLines.push_back(line);
      }
      pending.erase(0, headEnd + 4);
      const std::string length = request.Header("Content-Length");
      const std::size_t bodyLength = length.empty() ? 0 : std::stoul(length);
      while (pending.size() < bodyLength) {
        const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
        if (n <= 0) goto done;
        pending.append(chunk, static_cast<std::size_t>(n));
      }
      request.body = pending.substr(0, bodyLength);
      pending.erase(0, bodyLength);

      const Answer answer = mScript(request);
      {
        std::lock_guard<std::mutex> lock(mMutex);
        // Recorded before the answer is sent, so a client that has its answer can count on finding
        // the request in Requests().
        mRequests.push_back(request);
        mChanged.notify_all();
      }
      if (!answer.bytes) {
        std::unique_lock<std::mutex> lock(mMutex);
        // New records also wake this wait; the predicate lets it end only for the stop.
        mChanged.wait(lock, [this] { return mStopping.load(); });
        goto done;
      }
      if (!SendAll(socket, answer.bytes->data(), answer.bytes->size()) ||
          !SendFiller(socket, answer.stream) || answer.close)
        goto done;
    }
  }
done:
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mSockets.begin(); it != mSockets.end(); ++it)
      if (*it == socket) {
        // Removed before it is closed: the system may reuse a closed number, and the destructor
        // would then shut down an unrelated socket.
        mSockets.erase(it);
        break;
      }
  }
  ::close(socket);
}

}  // namespace tessel::testing
