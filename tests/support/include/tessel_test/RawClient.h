#pragma once
// A blocking raw-socket HTTP client on 127.0.0.1: sends bytes exactly as given and reads answers
// with a generous receive time-out, so that a broken server fails a test instead of hanging it.
#include <chrono>
#include <map>
#include <string>

namespace tessel_test {

// Header names compare without regard to case.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// One HTTP answer as a client saw it; names and values as received (values without the blanks
// around them).
struct Reply {
  bool complete = false;  // a status line, headers and the whole body arrived
  int status = 0;         // 0: no answer (closed or timed out)
  std::string reason;
  std::string version;
  std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
  std::string body;

  // The first header of that name (any case); empty when none.
  std::string Header(const std::string& name) const;
};

// Parses the first final answer in `wire` (1xx answers before it are skipped, as curl -i prints
// them); a body without Content-Length runs to the end. `rest` gets what follows it.
Reply ParseReply(const std::string& wire, std::string* rest = nullptr);

class RawClient {
 public:
  // receiveBuffer: the socket's receive buffer in bytes (0: the system's), set before the connect
  // so that the window the server sees is that small. `timeout` bounds each read and write.
  explicit RawClient(unsigned port, std::chrono::seconds timeout = std::chrono::seconds(30),
                     int receiveBuffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return mSocket >= 0; }
  // False when the peer has gone (the write failed).
  bool Send(const std::string& bytes);
  // Reads one answer (a 1xx too); a HEAD answer has no body however long its Content-Length.
  // status 0 when the connection ended first.
  Reply ReadReply(bool head = false);
  // True when the server closed the connection (end of stream, or a reset); false when the
  // time-out passed with it still open.
  bool WaitClosed();
  // True when bytes (or the end of the stream) wait to be read; does not wait.
  bool HasInput();
  // Everything the server sends until it closes or the time-out passes; `closed`, when given,
  // tells which.
  std::string ReadAll(bool* closed = nullptr);
  void Close();

 private:
  // Reads more bytes into mBuffer; false at the end of the stream or an error (`closed` then
  // tells whether the server ended the connection).
  bool Fill(bool* closed = nullptr);

  int mSocket = -1;
  std::string mBuffer;
};

// One request, one answer, on a new connection.
Reply RequestOnce(unsigned port, const std::string& bytes, bool head = false);
// Sends `request` as it is on a new connection and reads until the server closes it; every byte
// received.
std::string RawExchange(unsigned port, const std::string& request, bool* closed = nullptr);
// One request with "Connection: close", read to the end.
Reply RawGet(unsigned port, const std::string& target, const std::string& method = "GET");

}  // namespace tessel_test
