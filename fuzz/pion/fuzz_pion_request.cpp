// Arbitrary bytes through the server's request reading path: the framer (empty lines, head,
// Beast's parser filling a pion request, the body by length or chunks), then the query and
// form parsing of every request that completes, pipelined requests one after another. The
// first byte chooses how the bytes are split into reads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/request_framer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string pending;
  std::size_t next = 0;
  auto framer = std::make_unique<pion::http::detail::request_framer>(64 * 1024, 16 * 1024);
  for (;;) {
    pending.erase(0, framer->put(pending.data(), pending.size()));
    if (framer->refusal_status() != 0) return 0;
    if (framer->is_done()) {
      const auto req = framer->finish_request();
      // Touch what a handler reads.
      volatile std::size_t sink =
          req->get_resource().size() + req->get_queries().size() + req->get_content_length();
      (void)sink;
      framer = std::make_unique<pion::http::detail::request_framer>(64 * 1024, 16 * 1024);
      continue;
    }
    if (next >= input.size()) return 0;  // the input ends inside a request
    pending.append(input, next, piece);
    next += piece;
  }
}
