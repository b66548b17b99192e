// The same 100-byte answer from cpp-httplib, with TCP_NODELAY on, as the baseline of run.sh.
// Prints its port, then serves until standard input closes. Debian ships cpp-httplib compiled,
// so its settings are made through the server's setters rather than the header's macros.
//
//   tessel_server_httplib_bench           cpp-httplib's defaults: a pool of max(8, cores - 1)
//                                         threads, at most 5 requests per kept-alive connection
//   tessel_server_httplib_bench THREADS   THREADS workers and no limit on requests per connection
#include <httplib.h>

#include <cstdlib>

#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  httplib::Server server;
  server.set_tcp_nodelay(true);
  if (argc > 1) {
    const std::size_t threads = static_cast<std::size_t>(std::atoi(argv[1]));
    server.set_keep_alive_max_count(1000000000);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }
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
