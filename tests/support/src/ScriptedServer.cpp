/*
 * Serves HTTP connections whose behaviour a test supplies as a script. One thread accepts, and
 * each connection gets a thread that runs the script on a Connection object; a script written for
 * requests is wrapped in a loop that reads a request, asks for an answer and sends it. Complete
 * requests are recorded for the test to inspect or wait for. mMutex guards the requests, sockets
 * and threads, and mChanged announces both a new request and the stop. The destructor depends on
 * its order: stop accepting, wake the connections, then join their threads.
 */
#include "tessel_test/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "tessel_test/Wait.h"

namespace tessel_test {

namespace {

// The header line's value when its name is `name` (any case).
std::optional<std::string> ValueOf(const std::string& line, const std::string& name) {
  const std::size_t colon = line.find(':');
  // The colon must stand right after the name, so "Content-Length" does not match
  // "Content-Length-X: 1". A line without a colon never matches.
  if (colon != name.size() || strncasecmp(line.c_str(), name.c_str(), colon) != 0)
    return std::nullopt;
  std::size_t start = colon + 1;
  while (start < line.size() && line[start] == ' ') ++start;
  return line.substr(start);
}

ReceivedRequest Parse(const std::string& text, std::size_t connection) {
  ReceivedRequest request;
  request.text = text;
  request.connection = connection;
  const std::size_t headEnd = text.find("\r\n\r\n");
  // Without an empty line the whole text is taken as the head and the body stays empty.
  std::istringstream head(text.substr(0, headEnd));
  std::string line;
  std::getline(head, line);
  // getline splits at the line feed and leaves the carriage return behind.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream requestLine(line);
  requestLine >> request.method >> request.target;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines are kept as received and in order, so repeated headers and unusual spelling remain
    // visible to a test.
    request.headerLines.push_back(line);
  }
  if (headEnd != std::string::npos) request.body = text.substr(headEnd + 4);
  return request;
}

}  // namespace

// The first matching line wins. An absent header and an empty one both give an empty string;
// HasHeader tells them apart.
std::string ReceivedRequest::Header(const std::string& name) const {
  for (const std::string& line : headerLines)
    if (auto value = ValueOf(line, name)) return *value;
  return std::string();
}

bool ReceivedRequest::HasHeader(const std::string& name) const {
  for (const std::string& line : headerLines)
    if (ValueOf(line, name)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------

bool ScriptedServer::Connection::Receive() {
  char buffer[65536];
  const ssize_t n = ::recv(mSocket, buffer, sizeof buffer, 0);
  // The end of the connection, an error and the destructor's shutdown all arrive here as false,
  // which is how a blocked script gets to return.
  if (n <= 0) return false;
  mPending.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string ScriptedServer::Connection::ReadHead() {
  std::size_t headEnd;
  while ((headEnd = mPending.find("\r\n\r\n")) == std::string::npos)
    if (!Receive()) return {};
  // The empty line is included, so a head that was read is never empty, and an empty result means
  // that the connection ended.
  std::string head = mPending.substr(0, headEnd + 4);
  mPending.erase(0, headEnd + 4);
  return head;
}

std::string ScriptedServer::Connection::ReadSome() {
  // Bytes left over from an earlier read are handed out first; receiving instead could block
  // although data is there.
  if (mPending.empty() && !Receive()) return {};
  return std::exchange(mPending, {});
}

std::string ScriptedServer::Connection::ReadRequest() {
  std::string text = ReadHead();
  if (text.empty()) return {};
  ReceivedRequest request = Parse(text, mIndex);
  const std::string length = request.Header("Content-Length");
  // Only Content-Length is understood. The bytes of a chunked body stay in mPending, where a
  // script can fetch them with ReadSome.
  const std::size_t bodyLength = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
  while (mPending.size() < bodyLength)
    if (!Receive()) return {};
  request.body = mPending.substr(0, bodyLength);
  text += request.body;
  request.text = text;
  mPending.erase(0, bodyLength);
  // Recorded once the body is complete but before any answer is written, so a client that has its
  // answer finds the request in Requests(). A request cut short is not recorded.
  mServer.Record(std::move(request));
  return text;
}

bool ScriptedServer::Connection::Write(const std::string& bytes) {
  return Send(bytes.data(), bytes.size());
}

bool ScriptedServer::Connection::Send(const char* bytes, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(mSocket, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool ScriptedServer::Connection::WriteFiller(std::uint64_t count) {
  const std::string block(1 << 16, 'x');
  while (count != 0) {
    // A count of 150000 goes out as 65536, 65536 and 18928 bytes, so memory use does not grow with
    // the count.
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size()));
    if (!Send(block.data(), size)) return false;
    count -= size;
  }
  return true;
}

void ScriptedServer::Connection::WaitForClose() {
  char buffer[4096];
  while (::recv(mSocket, buffer, sizeof buffer, 0) > 0) {
  }
}

void ScriptedServer::Connection::WaitForStop() {
  std::unique_lock<std::mutex> lock(mServer.mMutex);
  // Record signals the same condition, so the predicate is needed to go on waiting when just a
  // request came in.
  mServer.mChanged.wait(lock, [this] { return mServer.mStopping.load(); });
}

bool ScriptedServer::Connection::Stopping() const { return mServer.mStopping.load(); }

// ---------------------------------------------------------------------------------------------

ScriptedServer::ScriptedServer(ConnectionScript script, const std::string& address,
                               std::uint16_t port)
    : mScript(std::move(script)), mAddress(address) {
  mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
  // Port 0 lets the kernel choose; getsockname below then finds the real number.
  bound.sin_port = htons(port);
  if (::bind(mListener, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    ::close(mListener);
    // The destructor does not run when a constructor throws, so the listener is closed by hand
    // first.
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  }
  ::listen(mListener, 512);
  socklen_t length = sizeof bound;
  ::getsockname(mListener, reinterpret_cast<sockaddr*>(&bound), &length);
  mPort = ntohs(bound.sin_port);
  // Started last, because the thread uses the listener and the other members at once.
  mAcceptor = std::thread([this] { Accept(); });
}

// Each request of the connection goes to the script; its answer is sent, held or streamed.
ScriptedServer::ScriptedServer(RequestScript script, const std::string& address, std::uint16_t port)
    : ScriptedServer(
          [script = std::move(script)](Connection& connection) {
            for (;;) {
              const std::string text = connection.ReadRequest();
              if (text.empty()) return;
              const Answer answer = script(Parse(text, connection.Index()));
              // An answer without bytes leaves the client waiting until the server is destroyed.
              if (!answer.bytes) return connection.WaitForStop();
              // The bytes go first, then the filler. Unless the answer asks to close, the loop
              // goes on to the next request on the same connection.
              if (!connection.Write(*answer.bytes) || !connection.WriteFiller(answer.stream) ||
                  answer.close)
                return;
            }
          },
          address, port) {}

ScriptedServer::~ScriptedServer() {
  // Set before the listener is woken, so that a connection accepted at the last moment is dropped
  // by Accept.
  mStopping.store(true);
  // Wakes the blocked accept.
  ::shutdown(mListener, SHUT_RDWR);
  // After this no socket or thread can be added, so the lists below are final apart from
  // connections that end by themselves.
  mAcceptor.join();
  ::close(mListener);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const int socket : mSockets) ::shutdown(socket, SHUT_RDWR);
    // Signalled under the lock: a script in WaitForStop has either not yet tested the flag or is
    // already waiting, so it cannot miss this.
    mChanged.notify_all();
    // Moved out so that the joins happen without the lock. Each ending thread needs it to remove
    // its socket, and joining while holding it would deadlock.
    threads.swap(mThreads);
  }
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
  // `count` is the total since the server started, not the number of new requests. False means
  // that the time-out passed first.
  return mChanged.wait_for(lock, kTimeout, [&] { return mRequests.size() >= count; });
}

void ScriptedServer::Record(ReceivedRequest request) {
  std::lock_guard<std::mutex> lock(mMutex);
  mRequests.push_back(std::move(request));
  mChanged.notify_all();
}

std::string ScriptedServer::Response(const std::string& status,
                                     const std::vector<std::string>& headers,
                                     const std::string& body, bool withLength) {
  std::string bytes = "HTTP/1.1 " + status + "\r\n";
  for (const std::string& header : headers) bytes += header + "\r\n";
  // Leaving the length out lets a test give its own framing in `headers`, or none at all.
  if (withLength) bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "\r\n";
  bytes += body;
  return bytes;
}

void ScriptedServer::Accept() {
  for (;;) {
    const int socket = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) return;
    // Held until the thread is listed, so the destructor sees the socket and its thread together,
    // and the thread cannot look for its socket before it is in the list.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStopping.load()) {
      ::close(socket);
      return;
    }
    const std::size_t index = static_cast<std::size_t>(mAccepted++);
    const int open = ++mOpen;
    // Raises the peak only if it is lower: with open 5 and peak 3 it stores 5. A failed exchange
    // reloads `peak`, and the comparison decides whether to try again.
    for (int peak = mPeakOpen.load();
         open > peak && !mPeakOpen.compare_exchange_weak(peak, open);) {
    }
    mSockets.push_back(socket);
    // Finished threads stay in mThreads until the destructor joins them.
    mThreads.emplace_back([this, socket, index] {
      Connection connection(socket, index, *this);
      mScript(connection);
      // Half-close, then count the connection closed once the client has gone too.
      ::shutdown(socket, SHUT_WR);
      connection.WaitForClose();
      --mOpen;
      {
        // Out of the list before the descriptor can be reused, so that the destructor never
        // shuts down someone else's socket.
        std::lock_guard<std::mutex> lock(mMutex);
        mSockets.erase(std::find(mSockets.begin(), mSockets.end(), socket));
      }
      ::close(socket);
    });
  }
}

}  // namespace tessel_test
