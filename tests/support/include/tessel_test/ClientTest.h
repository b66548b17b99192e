#pragma once
// What the client's tests share: short ways to make texts, bodies and compressed data, to read
// responses, and a fixture with a WinHTTP processor of its own.
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <string>
#include <zlib.h>

#include <plinth/config/Client.h>
#include <plinth/utility/Guid.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>

#include <gtest/gtest.h>

#include "tessel/HTTPTypes.h"
#include "tessel/Response.h"
#include "tessel/http/RequestProcessor.h"
#include "tessel_test/ResponseRecorder.h"
#include "tessel_test/Text.h"
#include "win/WinHTTPProcessor.h"

namespace tessel_test {

using tessel::Configuration;
using tessel::HTTPHeaderMap;
using tessel::Response;

inline std::string BodyOf(const boost::shared_ptr<Response>& response) {
  return response ? response->GetPayloadAsUTF8String() : std::string();
}

// The value of the last header with this (upper-case) name, as text.
inline std::string HeaderOf(const boost::shared_ptr<Response>& response, const std::string& name) {
  std::string value;
  const auto range = response->mHeaders.equal_range(Text(name));
  for (auto it = range.first; it != range.second; ++it) value = it->second.ToString();
  return value;
}

inline std::size_t HeaderCount(const boost::shared_ptr<Response>& response,
                               const std::string& name) {
  return response->mHeaders.count(Text(name));
}

// `data` compressed by zlib with these window bits: 31 gzip, 15 the zlib format, -15 raw deflate.
inline std::string Compress(const std::string& data, int windowBits, int flush = Z_FINISH,
                            int level = Z_BEST_SPEED) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, flush);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}
inline std::string GZip(const std::string& data) { return Compress(data, 31); }
inline std::string ZLib(const std::string& data) { return Compress(data, 15); }
inline std::string RawDeflate(const std::string& data) { return Compress(data, -15); }

// Letters from a small alphabet in a fixed pseudo-random order: they compress, but not to nothing.
inline std::string Sample(std::size_t size) {
  std::string text;
  text.reserve(size);
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>('a' + (state >> 16) % 7);
  }
  return text;
}

// Every client test process names its host first, as hosts must.
inline void SetTestClientName() {
  plinth::config::SetClientName(u"My Host");
  plinth::config::SetClientVersion(u"1.2 beta");
}

// A test with its own WinHTTP processor, shut down at the end, so that tests do not share
// requests or the process-wide processor.
class ProcessorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetTestClientName(); }
  void SetUp() override { mProcessor = tessel::win::CreateWinHTTPProcessor(); }
  void TearDown() override { mProcessor->Shutdown(); }

  // Runs one GET and returns its response (null when none came in time).
  boost::shared_ptr<Response> Get(const std::string& url, const Configuration& configuration = {},
                                  const HTTPHeaderMap& headers = {}) {
    const plinth::utility::Guid id = plinth::utility::Guid::CreateUnique();
    EXPECT_TRUE(mProcessor->GET(id, mCollector.Receiver(), Text(url), headers, configuration));
    return mCollector.WaitFor(id);
  }

  boost::shared_ptr<tessel::http::RequestProcessor> mProcessor;
  ResponseRecorder mCollector;
};

}  // namespace tessel_test
