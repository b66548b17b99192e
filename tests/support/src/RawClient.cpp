/*
 * Talks HTTP to a loopback port over a blocking socket, sending bytes exactly as given so that
 * tests can send malformed requests too. Fill does all the receiving and appends to mBuffer, and
 * the reading methods loop over it; what lies beyond one reply stays there for the next. A socket
 * of -1 means closed, and the time-outs set at construction keep a silent server from blocking a
 * test for good. ParseReply does the parsing for text that was already collected, and the
 * functions at the end make one exchange on a connection of their own.
 */
#include "tessel_test/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tessel_test {

namespace {

std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  // A character other than a blank exists here, so the last search cannot fail: " a b " has begin
  // 1 and last 3, giving length 3.
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The status line and header lines of `head` (without the empty line) into `reply`.
bool ParseHead(const std::string& head, Reply& reply) {
  std::size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  if (statusLine.compare(0, 5, "HTTP/") != 0) return false;
  const std::size_t firstSpace = statusLine.find(' ');
  const std::size_t secondSpace = statusLine.find(' ', firstSpace + 1);
  reply.version = statusLine.substr(0, firstSpace);
  // atoi stops at the space after the code, so "HTTP/1.1 404 Not Found" gives 404. If the line has
  // no space at all, firstSpace + 1 wraps to 0 and the text "HTTP/" gives status 0.
  reply.status = std::atoi(statusLine.c_str() + firstSpace + 1);
  reply.reason =
      secondSpace == std::string::npos ? std::string() : statusLine.substr(secondSpace + 1);
  // ParseReply reuses one reply for several heads, so the headers of an interim reply must not
  // remain.
  reply.headers.clear();
  // `lineEnd` is the line break before the next header, so each line starts two characters after
  // it. Lines without a colon are skipped.
  while (lineEnd != std::string::npos) {
    const std::size_t next = head.find("\r\n", lineEnd + 2);
    const std::string line = head.substr(
        lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos)
      reply.headers.emplace(line.substr(0, colon), Trim(line.substr(colon + 1)));
    lineEnd = next;
  }
  return true;
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string Reply::Header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

Reply ParseReply(const std::string& wire, std::string* rest) {
  Reply reply;
  std::size_t pos = 0;
  // Interim replies such as 100 Continue are passed over until a final one comes. If the text ends
  // before that, the last interim status is returned with `complete` unset.
  do {
    const std::size_t headEnd = wire.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return reply;
    const std::string head = wire.substr(pos, headEnd - pos);
    pos = headEnd + 4;
    if (!ParseHead(head, reply)) return reply;
  } while (reply.status < 200);
  const std::string length = reply.Header("Content-Length");
  // Without a length the body is everything left, as when the server ends it by closing the
  // connection.
  const std::size_t bodyLength = length.empty() ? wire.size() - pos : std::stoul(length);
  // A body that is too short leaves `body` empty and `complete` unset, and does not touch `rest`.
  if (wire.size() - pos < bodyLength) return reply;
  reply.body = wire.substr(pos, bodyLength);
  reply.complete = true;
  if (rest) *rest = wire.substr(pos + bodyLength);
  return reply;
}

// ---------------------------------------------------------------------------------------------

RawClient::RawClient(unsigned port, std::chrono::seconds timeout, int receiveBuffer) {
  mSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mSocket < 0) return;
  // Set before connect, because the window scale that TCP agrees on at that point depends on the
  // buffer size.
  if (receiveBuffer > 0)
    ::setsockopt(mSocket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // A time-out of 0 would mean to wait without limit.
  timeval tv{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(mSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(mSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Close();
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (mSocket >= 0) ::close(mSocket);
  mSocket = -1;
}

bool RawClient::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken connection
    // into an error result instead of a signal that ends the test program.
    const ssize_t n = ::send(mSocket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// `closed` is written only when recv fails or meets the end, not when there is no socket, so
// callers set it beforehand.
bool RawClient::Fill(bool* closed) {
  if (mSocket < 0) return false;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(mSocket, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A time-out means still open.
      if (closed != nullptr) *closed = n == 0 || errno == ECONNRESET;
      return false;
    }
    mBuffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// `head` says that the request was a HEAD, whose reply may name a Content-Length but has no body;
// waiting for one would run into the time-out. Unlike ParseReply this returns interim replies too,
// so after a 100 it must be called again.
Reply RawClient::ReadReply(bool head) {
  Reply reply;
  std::size_t end;
  while ((end = mBuffer.find("\r\n\r\n")) == std::string::npos)
    if (!Fill()) return reply;
  const std::string headText = mBuffer.substr(0, end);
  mBuffer.erase(0, end + 4);
  if (!ParseHead(headText, reply)) {
    reply.status = 0;
    return reply;
  }
  reply.complete = true;
  if (head || reply.status < 200 || reply.status == 204 || reply.status == 304) return reply;
  const std::string length = reply.Header("Content-Length");
  if (length.empty()) {
    // No length: the body runs to the end of the connection.
    while (Fill()) {
    }
    reply.body.swap(mBuffer);
    return reply;
  }
  const std::size_t want = std::strtoull(length.c_str(), nullptr, 10);
  while (mBuffer.size() < want) {
    if (!Fill()) {
      // A body cut short counts as no reply, though the headers stay filled in and the bytes
      // received so far stay in mBuffer.
      reply.status = 0;
      reply.complete = false;
      return reply;
    }
  }
  reply.body = mBuffer.substr(0, want);
  mBuffer.erase(0, want);
  return reply;
}

bool RawClient::WaitClosed() {
  // Without a socket Fill leaves the flag alone, so the answer for that case is set here.
  bool closed = mSocket < 0;
  while (Fill(&closed)) {
  }
  return closed;
}

bool RawClient::HasInput() {
  if (!mBuffer.empty()) return true;
  if (mSocket < 0) return false;
  pollfd ready{mSocket, POLLIN, 0};
  // A time-out of 0 only looks and does not wait. The end of the connection counts as input as
  // well, so true does not promise any bytes.
  return ::poll(&ready, 1, 0) > 0;
}

std::string RawClient::ReadAll(bool* closed) {
  bool ended = mSocket < 0;
  while (Fill(&ended)) {
  }
  if (closed != nullptr) *closed = ended;
  std::string out;
  out.swap(mBuffer);
  return out;
}

Reply RequestOnce(unsigned port, const std::string& bytes, bool head) {
  RawClient client(port);
  if (!client.Connected() || !client.Send(bytes)) return {};
  return client.ReadReply(head);
}

std::string RawExchange(unsigned port, const std::string& request, bool* closed) {
  RawClient client(port);
  if (!client.Connected()) return std::string();
  // The result is ignored on purpose of reading: a server may refuse a request and close before it
  // has taken all of it, and its answer is still wanted.
  client.Send(request);
  return client.ReadAll(closed);
}

// The Connection: close header asks the server to end the connection, which lets ReadAll finish
// without waiting for the time-out.
Reply RawGet(unsigned port, const std::string& target, const std::string& method) {
  return ParseReply(RawExchange(
      port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
}

}  // namespace tessel_test
