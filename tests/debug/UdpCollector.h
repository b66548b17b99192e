#pragma once
// A syslog collector for tests: a UDP socket on 127.0.0.1 with a port the system chooses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessel::test {

class UdpCollector {
 public:
  UdpCollector() : mSocket(::socket(AF_INET, SOCK_DGRAM, 0)) {
    if (mSocket < 0) throw std::runtime_error("socket");
    // Room for bursts of large datagrams.
    int size = 8 << 20;
    ::setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("bind");
    socklen_t length = sizeof address;
    ::getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
  }
  ~UdpCollector() { ::close(mSocket); }
  UdpCollector(const UdpCollector&) = delete;
  UdpCollector& operator=(const UdpCollector&) = delete;

  std::uint16_t Port() const { return mPort; }

  // The next datagram, or nothing once `timeoutMs` has passed without one.
  std::optional<std::string> Receive(int timeoutMs = 20000) {
    pollfd ready{mSocket, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) return std::nullopt;
    std::vector<char> buffer(70000);
    const ssize_t n = ::recv(mSocket, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
  }

 private:
  int mSocket;
  std::uint16_t mPort = 0;
};

}  // namespace tessel::test
