// One timed run: a 100 MiB gzip body inflated by the client's receive path (the body handed to a
// request that was told "Content-Encoding: gzip", until it is the response's payload), against
// zlib alone inflating the same stream into one buffer of the right size. Reaches the request
// object, so it links the static library.
#include <zlib.h>

#include <boost/make_shared.hpp>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include <plinth/config/Client.h>

#include "tessel_test/ClientTest.h"
#include "win/WinRequest.h"

namespace {

constexpr std::size_t kBody = 100u << 20;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Text-like bytes that compress about as well as JSON does.
std::string Sample() {
  std::string text;
  text.reserve(kBody);
  std::uint32_t state = 1;
  static const char* const kWords[] = {"\"id\":", "\"name\":", "\"value\":", "true,",
                                       "false,",  "null,",     "{",          "}",
                                       "[",       "],",        "\"tessel\"", " "};
  while (text.size() < kBody) {
    state = state * 1664525u + 1013904223u;
    text += kWords[(state >> 24) % 12];
    text += std::to_string(state % 100000);
  }
  text.resize(kBody);
  return text;
}

std::string GZip(const std::string& data) { return tessel_test::Compress(data, 31, Z_FINISH, 6); }

// The output buffer is allocated inside the timing, as any consumer's must be (its pages are
// first touched by inflate).
double ZlibAlone(const std::string& gzip, std::size_t& produced) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<char[]> out(new char[kBody + 1]);
  z_stream stream{};
  inflateInit2(&stream, 47);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
  stream.avail_in = static_cast<uInt>(gzip.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.get());
  stream.avail_out = static_cast<uInt>(kBody + 1);
  inflate(&stream, Z_FINISH);
  produced = stream.total_out;
  inflateEnd(&stream);
  return Seconds(start);
}

struct Request : tessel::win::GETWinRequest {
  Request()
      : GETWinRequest(
            tessel::Configuration(), plinth::utility::Guid::CreateUnique(),
            [](const plinth::utility::Guid&, const boost::shared_ptr<tessel::Response>&) {},
            plinth::utility::ImmutableString::CreateDynamic("http://127.0.0.1/"),
            tessel::HTTPHeaderMap(), nullptr) {}
  std::size_t Received() const { return mResponsePayload ? mResponsePayload->Size() : 0; }
};

double ThroughTheClient(const std::string& gzip, const char* lengthLine, std::size_t& produced) {
  auto request = boost::make_shared<Request>();
  const std::string encoding = "Content-Encoding: gzip\r";
  request->ReceiveHeader(encoding.data(), encoding.size());
  if (lengthLine) request->ReceiveHeader(lengthLine, std::char_traits<char>::length(lengthLine));
  const auto start = std::chrono::steady_clock::now();
  request->ReceivePayload(gzip.data(), gzip.size());
  request->FinishResponse(static_cast<tessel::StatusCode>(200));  // the body becomes the payload
  const double seconds = Seconds(start);
  produced = request->Received();
  return seconds;
}

}  // namespace

int main() {
  plinth::config::SetClientName(u"inflate bench");
  const std::string plain = Sample();
  const std::string gzip = GZip(plain);
  std::size_t zlibBytes = 0, clientBytes = 0, sizedBytes = 0;
  ZlibAlone(gzip, zlibBytes);  // warm-up
  const double zlib = ZlibAlone(gzip, zlibBytes);
  const double client = ThroughTheClient(gzip, nullptr, clientBytes);
  const std::string length = "X-Uncompressed-Content-Length: " + std::to_string(kBody) + "\r";
  const double sized = ThroughTheClient(gzip, length.c_str(), sizedBytes);
  std::printf(
      "100 MiB gzip body (%.1f MiB compressed): zlib alone %.0f MiB/s; client %.0f MiB/s"
      " (%.2fx); client with the uncompressed length announced %.0f MiB/s (%.2fx)"
      " (goal >= 0.9x); bytes %zu / %zu / %zu\n",
      gzip.size() / 1048576.0, kBody / 1048576.0 / zlib, kBody / 1048576.0 / client, zlib / client,
      kBody / 1048576.0 / sized, zlib / sized, zlibBytes, clientBytes, sizedBytes);
  return 0;
}
