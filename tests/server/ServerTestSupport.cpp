#include "ServerTestSupport.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include <plinth/debug/Assert.h>
#include <plinth/debug/Trace.h>
#include <plinth/logging/Logging.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>

extern char** environ;

namespace tessel::http::server::test {

plinth::utility::ImmutableString Str(const std::string& text) {
  return plinth::utility::ImmutableString::CreateDynamic(text);
}

boost::shared_ptr<const plinth::utility::RecycledMemory> Bytes(const std::string& text) {
  auto memory = plinth::utility::RecycledMemory::Create(text.size());
  std::copy(text.begin(), text.end(), memory->Buffer());
  return memory;
}

boost::shared_ptr<Service> MakeTextService(const std::string& text) {
  return MakeService([text](const boost::shared_ptr<Request>&,
                            const boost::shared_ptr<MutableResponse>& response,
                            const ResponseCallback& done) {
    response->SetStatus(static_cast<tessel::StatusCode>(200));
    response->AddHeader(Str("X-SERVICE"), Str(text));
    response->SetPayload(Bytes(text));
    done(response);
  });
}

std::string GzipForm(const std::string& name, char fill, std::size_t size) {
  const std::string head = "--XYZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
  const std::string tail = "\r\n--XYZ--\r\n";
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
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

std::string CompressedFormUpload(const std::string& target, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
         "Content-Type: multipart/form-data; boundary=XYZ\r\nContent-Encoding: gzip\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Reply::Header(const std::string& lowerName) const {
  const auto found = headers.find(lowerName);
  return found == headers.end() ? std::string() : found->second;
}

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

Reply ParseReply(const std::string& wire, std::string* rest) {
  Reply reply;
  std::size_t pos = 0;
  // curl -i prints the interim 100 Continue answer too; skip any 1xx.
  for (;;) {
    const std::size_t headerEnd = wire.find("\r\n\r\n", pos);
    if (headerEnd == std::string::npos) return reply;
    const std::string head = wire.substr(pos, headerEnd - pos);
    pos = headerEnd + 4;
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.compare(0, 5, "HTTP/") != 0) return reply;
    const std::size_t firstSpace = statusLine.find(' ');
    reply.status = std::atoi(statusLine.c_str() + firstSpace + 1);
    const std::size_t secondSpace = statusLine.find(' ', firstSpace + 1);
    reply.reason = secondSpace == std::string::npos ? std::string() : statusLine.substr(secondSpace + 1);
    reply.headers.clear();
    while (lineEnd != std::string::npos) {
      const std::size_t next = head.find("\r\n", lineEnd + 2);
      const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        reply.headers.emplace(Lower(line.substr(0, colon)), Trim(line.substr(colon + 1)));
      }
      lineEnd = next;
    }
    if (reply.status >= 200) break;
  }
  const std::string length = reply.Header("content-length");
  const std::size_t bodyLength = length.empty() ? wire.size() - pos : std::stoul(length);
  if (wire.size() - pos < bodyLength) return reply;
  reply.body = wire.substr(pos, bodyLength);
  reply.complete = true;
  if (rest) *rest = wire.substr(pos + bodyLength);
  return reply;
}

std::string RawExchange(unsigned port, const std::string& request, bool* closed) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
  if (ec) return std::string();
  timeval timeout{30, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  boost::asio::write(socket, boost::asio::buffer(request), ec);
  std::string received;
  char buffer[16384];
  for (;;) {
    const std::size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
    if (ec) {
      if (closed) *closed = ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
      break;
    }
    received.append(buffer, n);
  }
  return received;
}

Reply RawGet(unsigned port, const std::string& target, const std::string& method) {
  return ParseReply(RawExchange(
      port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    if (output) output->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProgramAvailable(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

Reply Curl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "60"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string output;
  if (RunProgram(argv, &output) != 0) return Reply();
  return ParseReply(output);
}

bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Event::Set() {
  std::lock_guard<std::mutex> lock(mMutex);
  mSet = true;
  mCondition.notify_all();
}

bool Event::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mMutex);
  return mCondition.wait_for(lock, timeout, [this] { return mSet; });
}

bool Event::IsSet() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSet;
}

namespace {

struct CaptureTraceHandler : plinth::debug::TraceHandler {
  explicit CaptureTraceHandler(boost::shared_ptr<ReportCapture::State> state) : state(std::move(state)) {}
  void HandleTrace(const plinth::UTF8String& line) override {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->traceLines.push_back(line);
  }
  boost::shared_ptr<ReportCapture::State> state;
};

}  // namespace

ReportCapture::ReportCapture() : mState(boost::make_shared<State>()) {
  boost::shared_ptr<State> state = mState;
  plinth::logging::SetLogSink([state](const boost::shared_ptr<plinth::logging::LogMessage>& m) {
    Record record{m->level, m->category, m->function, m->message, m->tags[0].key, {}, 0};
    if (const auto* text = boost::any_cast<plinth::UTF8String>(&m->tags[0].value)) record.tagText = *text;
    if (const auto* number = boost::any_cast<std::uint64_t>(&m->tags[0].value)) record.tagNumber = *number;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->records.push_back(record);
  });
  plinth::debug::InstallMasterTraceHandler(boost::make_shared<CaptureTraceHandler>(state));
  plinth::debug::SetTraceEnabled("tessel::Server", 7);
  mPreviousDialog = plinth::debug::SetAssertDialogHandler(
      [state](bool&, const char* condition, const char* message, const char*, int,
              const char* function, bool isAssertion) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->dialogs.push_back({condition, message, function, isAssertion});
        return false;
      });
}

ReportCapture::~ReportCapture() {
  plinth::debug::SetAssertDialogHandler(mPreviousDialog);
  plinth::debug::ClearTraceSettings();
  plinth::debug::RemoveMasterTraceHandler();
  plinth::logging::SetLogSink(nullptr);
}

std::vector<ReportCapture::Record> ReportCapture::Records() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->records;
}

std::vector<std::string> ReportCapture::TraceLines() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->traceLines;
}

std::vector<ReportCapture::Dialog> ReportCapture::Dialogs() {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->dialogs;
}

}  // namespace tessel::http::server::test
