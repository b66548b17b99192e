#include "ServerTestSupport.h"

#include <zlib.h>

#include <plinth/debug/Trace.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>

namespace tessel::http::server::test {

boost::shared_ptr<Service> MakeTextService(const std::string& text) {
  return MakeService([text](const boost::shared_ptr<Request>&,
                            const boost::shared_ptr<MutableResponse>& response,
                            const ResponseCallback& done) {
    response->SetStatus(static_cast<tessel::StatusCode>(200));
    response->AddHeader(Text("X-SERVICE"), Text(text));
    response->SetPayload(Bytes(text));
    done(response);
  });
}

std::string GzipForm(const std::string& name, char fill, std::size_t size) {
  const std::string head = "--XYZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
  const std::string tail = "\r\n--XYZ--\r\n";
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out;
  char room[64 * 1024];
  const auto feed = [&](const char* data, std::size_t n, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = static_cast<uInt>(n);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(room);
      stream.avail_out = sizeof room;
      deflate(&stream, flush);
      out.append(room, sizeof room - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  const std::string block(1 << 20, fill);
  feed(head.data(), head.size(), Z_NO_FLUSH);
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    feed(block.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  feed(tail.data(), tail.size(), Z_FINISH);
  deflateEnd(&stream);
  return out;
}

std::string WithAnnouncedSize(std::string gzip, std::uint32_t size) {
  for (int i = 0; i < 4; ++i) gzip[gzip.size() - 4 + i] = static_cast<char>(size >> (8 * i));
  return gzip;
}

std::string CompressedFormUpload(const std::string& target, const std::string& body,
                                 const std::string& encoding) {
  return "POST " + target +
         " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
         "Content-Type: multipart/form-data; boundary=XYZ\r\nContent-Encoding: " +
         encoding + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Reply Curl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "60"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string output;
  if (RunProgram(argv, &output) != 0) return Reply();
  return ParseReply(output);
}

ReportCapture::ReportCapture() { plinth::debug::SetTraceEnabled("tessel::Server", 7); }

ReportCapture::~ReportCapture() { plinth::debug::ClearTraceSettings(); }

std::vector<ReportCapture::Record> ReportCapture::Records() {
  std::vector<Record> records;
  for (const auto& m : mRecords.Records()) {
    Record record{m->level, m->category, m->function, m->message, m->tags[0].key, {}, 0};
    if (const auto* text = boost::any_cast<plinth::UTF8String>(&m->tags[0].value))
      record.tagText = *text;
    if (const auto* number = boost::any_cast<std::uint64_t>(&m->tags[0].value))
      record.tagNumber = *number;
    records.push_back(record);
  }
  return records;
}

}  // namespace tessel::http::server::test
