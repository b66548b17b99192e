#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <pion/hash_map.hpp>

// A blocking raw-socket HTTP client on 127.0.0.1 for the tests: sends bytes exactly as given
// and reads answers with a generous receive time-out, so that a broken server fails a test
// instead of hanging it.
namespace pion_test {

struct http_answer {
  int status = 0;  // 0: no answer (closed or timed out)
  std::string reason;
  std::string version;
  pion::ihash_multimap headers;
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class raw_client {
 public:
  // receive_buffer: the socket's receive buffer in bytes (0: the system's), set before the
  // connect so that the window the server sees is that small.
  explicit raw_client(unsigned port, int timeout_seconds = 20, int receive_buffer = 0);
  ~raw_client();
  raw_client(const raw_client&) = delete;
  raw_client& operator=(const raw_client&) = delete;

  bool connected() const { return m_fd >= 0; }
  // False when the peer has gone (the write failed).
  bool send(const std::string& bytes);
  // Reads one answer; a HEAD answer has no body however long its Content-Length.
  http_answer read_answer(bool head = false);
  // True when the server closed the connection (reads end of stream, or a reset).
  bool wait_closed();
  // True when bytes (or the end of the stream) wait to be read; does not wait.
  bool has_input();
  // Everything the server sends until it closes.
  std::string read_all();
  void close();

 private:
  bool fill();  // reads more bytes into m_buffer; false at end of stream or error
  int m_fd = -1;
  std::string m_buffer;
};

// One request, one answer, on a new connection.
http_answer request_once(unsigned port, const std::string& bytes, bool head = false);

// Raises this process's descriptor limit to at least `wanted` as far as it may; returns the
// limit in force afterwards.
unsigned long raise_descriptor_limit(unsigned long wanted);

// Waits for a condition with a generous time-out, without sleeping a fixed time.
class latch {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  bool wait(std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [this] { return m_open; });
  }
  bool is_open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// Polls a condition until it holds or the time-out passes (for state that has no event).
bool eventually(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(20));

}  // namespace pion_test
