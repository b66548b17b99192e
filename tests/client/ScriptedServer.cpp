#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

namespace tessel::testing {

std::string ReceivedRequest::Header(const std::string& name) const {
  for (const std::string& line : headerLines) {
    const std::size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
      std::size_t start = colon + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      return line.substr(start);
    }
  }
  return std::string();
}

bool ReceivedRequest::HasHeader(const std::string& name) const {
  for (const std::string& line : headerLines) {
    const std::size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) return true;
  }
  return false;
}

ScriptedServer::ScriptedServer(Script script) : mScript(std::move(script)) {
  mListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(mListener, 128);
  socklen_t length = sizeof address;
  ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
  mPort = ntohs(address.sin_port);
  mAcceptor = std::thread([this] { Accept(); });
}

ScriptedServer::~ScriptedServer() {
  mStopping.store(true);
  ::shutdown(mListener, SHUT_RDWR);
  mAcceptor.join();
  ::close(mListener);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (int socket : mSockets) ::shutdown(socket, SHUT_RDWR);
    mChanged.notify_all();
    threads.swap(mThreads);
  }
  for (std::thread& thread : threads) thread.join();
}

std::string ScriptedServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

std::vector<ReceivedRequest> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRequests;
}

bool ScriptedServer::WaitForRequests(std::size_t count) {
  std::unique_lock<std::mutex> lock(mMutex);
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
    if (mStopping.load()) {
      ::close(socket);
      return;
    }
    mSockets.push_back(socket);
    mThreads.emplace_back([this, socket] { Serve(socket); });
  }
}

namespace {

bool SendAll(int socket, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void ScriptedServer::Serve(int socket) {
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
      ReceivedRequest request;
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
        mRequests.push_back(request);
        mChanged.notify_all();
      }
      if (!answer.bytes) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mStopping.load(); });
        goto done;
      }
      if (!SendAll(socket, *answer.bytes) || answer.close) goto done;
    }
  }
done:
  {
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto it = mSockets.begin(); it != mSockets.end(); ++it)
      if (*it == socket) {
        mSockets.erase(it);
        break;
      }
  }
  ::close(socket);
}

}  // namespace tessel::testing
