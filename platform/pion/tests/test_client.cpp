#include "test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace pion_test {

raw_client::raw_client(unsigned port, int timeout_seconds, int receive_buffer) {
  m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (m_fd < 0) return;
  if (receive_buffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  timeval tv{timeout_seconds, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
}

raw_client::~raw_client() { close(); }

void raw_client::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool raw_client::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool raw_client::fill() {
  if (m_fd < 0) return false;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

http_answer raw_client::read_answer(bool head) {
  http_answer a;
  std::size_t end;
  while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return a;
  }
  const std::string header = m_buffer.substr(0, end + 2);
  m_buffer.erase(0, end + 4);
  std::size_t pos = header.find("\r\n");
  const std::string status_line = header.substr(0, pos);
  const std::size_t sp1 = status_line.find(' ');
  const std::size_t sp2 = status_line.find(' ', sp1 + 1);
  a.version = status_line.substr(0, sp1);
  a.status = std::atoi(status_line.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
  a.reason = sp2 == std::string::npos ? std::string() : status_line.substr(sp2 + 1);
  pos += 2;
  while (pos < header.size()) {
    const std::size_t eol = header.find("\r\n", pos);
    const std::string line = header.substr(pos, eol - pos);
    const std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    a.headers.emplace(line.substr(0, colon), value);
    pos = eol + 2;
  }
  if (head || a.status < 200 || a.status == 204 || a.status == 304) return a;
  const std::string length = a.header("Content-Length");
  if (length.empty()) {
    // No length: the body runs to the end of the connection.
    while (fill()) {
    }
    a.body.swap(m_buffer);
    return a;
  }
  const std::size_t want = std::strtoull(length.c_str(), nullptr, 10);
  while (m_buffer.size() < want) {
    if (!fill()) {
      a.status = 0;
      return a;
    }
  }
  a.body = m_buffer.substr(0, want);
  m_buffer.erase(0, want);
  return a;
}

bool raw_client::wait_closed() {
  if (m_fd < 0) return true;
  char c;
  for (;;) {
    const ssize_t n = ::recv(m_fd, &c, 1, 0);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == ECONNRESET;  // a time-out means still open
    }
    m_buffer.push_back(c);
  }
}

bool raw_client::has_input() {
  if (!m_buffer.empty()) return true;
  if (m_fd < 0) return false;
  pollfd p{m_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::string raw_client::read_all() {
  while (fill()) {
  }
  std::string out;
  out.swap(m_buffer);
  return out;
}

http_answer request_once(unsigned port, const std::string& bytes, bool head) {
  raw_client c(port);
  if (!c.connected() || !c.send(bytes)) return {};
  return c.read_answer(head);
}

unsigned long raise_descriptor_limit(unsigned long wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur >= wanted) return limit.rlim_cur;
  rlimit raised{wanted, std::max<rlim_t>(limit.rlim_max, wanted)};
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    raised = {limit.rlim_max, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return limit.rlim_cur;
  }
  return raised.rlim_cur;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace pion_test
