// The same 100-byte answer from cpp-httplib, with TCP_NODELAY on, as the baseline of run.sh.
// Prints its port, then serves until standard input closes. Debian ships cpp-httplib compiled,
// so its settings are made through the server's setters rather than the header's macros; it
// runs with cpp-httplib's defaults: a pool of max(8, cores - 1) threads, at most 5 requests per
// kept-alive connection.
#include <httplib.h>

#include <iostream>
#include <string>
#include <thread>

int main() {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  const std::string body(100, 'x');
  server.Get(R"(/hello.*)", [&body](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread listener([&server] { server.listen_after_bind(); });
  std::cout << port << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  listener.join();
  return 0;
}
