#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace winhttp::test {

bool ScriptedServer::Connection::Receive() {
    char buffer[65536];
    const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    mPending.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string ScriptedServer::Connection::ReadHead() {
    size_t headEnd;
    while ((headEnd = mPending.find("\r\n\r\n")) == std::string::npos)
        if (!Receive()) return {};
    std::string head = mPending.substr(0, headEnd + 4);
    mPending.erase(0, headEnd + 4);
    return head;
}

std::string ScriptedServer::Connection::ReadSome() {
    if (mPending.empty() && !Receive()) return {};
    return std::exchange(mPending, {});
}

std::string ScriptedServer::Connection::ReadRequest() {
    std::string request = ReadHead();
    if (request.empty()) return {};
    size_t length = 0;
    std::string lower = request;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    while (mPending.size() < length)
        if (!Receive()) return {};
    request.append(mPending, 0, length);
    mPending.erase(0, length);
    std::lock_guard<std::mutex> lock(mServer.mMutex);
    mServer.mRequests.push_back(request);
    return request;
}

bool ScriptedServer::Connection::Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(mFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ScriptedServer::Connection::WaitForClose() {
    char buffer[4096];
    while (::recv(mFd, buffer, sizeof buffer, 0) > 0) {
    }
}

bool ScriptedServer::Connection::Stopping() const { return mServer.mStopping.load(); }

ScriptedServer::ScriptedServer(Script script) : mScript(std::move(script)) {
    mListener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(mListener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(mListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(mListener, 512);
    ::getsockname(mListener, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    mAcceptThread = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    mStopping = true;
    ::shutdown(mListener, SHUT_RDWR);
    mAcceptThread.join();
    ::close(mListener);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const int fd : mSockets) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& thread : mThreads) thread.join();
    for (const int fd : mSockets) ::close(fd);
}

std::string ScriptedServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

std::vector<std::string> ScriptedServer::Requests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

void ScriptedServer::AcceptLoop() {
    while (!mStopping) {
        pollfd p{mListener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept(mListener, nullptr, nullptr);
        if (fd < 0) continue;
        ++mAccepted;
        const int open = ++mOpen;
        for (int peak = mPeakOpen.load(); open > peak && !mPeakOpen.compare_exchange_weak(peak, open);) {
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mSockets.push_back(fd);
        mThreads.emplace_back([this, fd] {
            Connection connection(fd, *this);
            mScript(connection);
            // Half-close, then count the connection closed once the client has gone too.
            ::shutdown(fd, SHUT_WR);
            connection.WaitForClose();
            --mOpen;
        });
    }
}

std::string Response(int status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}

}  // namespace winhttp::test
