#pragma once
#include <chrono>

namespace pion::tcp {

// How long a server waits for a client, per kind of wait; zero means no limit. The defaults
// are nginx's: a slow or silent client holds a connection and its descriptor for this long at
// most. A server reads them when it accepts a connection, so a change applies to connections
// accepted afterwards.
struct timeouts {
  // To receive a request's head: from the accept, or from the first byte after a kept-alive
  // pause, to the end of the head. Answered with 408 when bytes of the head have come, closed
  // quietly when none have.
  std::chrono::milliseconds head{std::chrono::seconds(60)};
  // Between two reads of a request body. Answered with 408.
  std::chrono::milliseconds body{std::chrono::seconds(60)};
  // Idle on a kept-alive connection between an answer and the next request. Closed quietly.
  std::chrono::milliseconds keep_alive{std::chrono::seconds(75)};
  // Between two writes of an answer to a client that does not read. Closed.
  std::chrono::milliseconds send{std::chrono::seconds(60)};
};

}  // namespace pion::tcp
