// Arbitrary bytes through the server's request parsing path: Beast's parser filling a pion
// request, then the query and form parsing of every request that parses, pipelined requests
// one after another. The first byte chooses how the bytes are split into reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/http/error.hpp>

#include "http/request_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string pending;
  std::size_t next = 0;
  while (next < input.size() || !pending.empty()) {
    pion::http::detail::request_parser parser(64 * 1024, 16 * 1024);
    parser.eager(true);
    boost::system::error_code ec;
    while (!parser.is_done()) {
      if (next < input.size()) {
        pending.append(input, next, piece);
        next += piece;
      } else if (pending.empty()) {
        return 0;
      }
      const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
      pending.erase(0, used);
      if (ec == boost::beast::http::error::need_more) {
        if (next >= input.size()) return 0;  // the input ends inside a request
        ec = {};
        continue;
      }
      if (ec) return 0;
    }
    const auto req = parser.finish_request();
    // Touch what a handler reads.
    volatile std::size_t sink = req->get_resource().size() + req->get_queries().size() + req->get_content_length();
    (void)sink;
  }
  return 0;
}
