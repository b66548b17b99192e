// A real collector: rsyslog's RFC 5424 parser reads what the handler sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <plinth/config/Client.h>
#include <plinth/debug/Trace.h>

#include "../core/Capture.h"
#include "../core/WaitFor.h"
#include "SyslogMessage.h"
#include "UdpCollector.h"
#include "tessel/debug/SyslogTraceHandler.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tessel::test::WaitFor;

bool PeersRequired() {
  const char* value = std::getenv("TESSEL_REQUIRE_PEERS");
  return value != nullptr && std::string(value) == "1";
}

std::string FindRsyslogd() {
  for (const char* candidate : {"/usr/sbin/rsyslogd", "/sbin/rsyslogd", "/usr/bin/rsyslogd"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return "";
}

// A port the system chose for a socket that is closed again.
std::uint16_t FreeUdpPort() {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

// Whether some process has a UDP socket bound to 127.0.0.1:port, read from the kernel's table
// so that looking never gets in the way of the process that binds.
bool UdpPortIsBound(std::uint16_t port) {
  char local[32];
  std::snprintf(local, sizeof local, " 0100007F:%04X ", port);
  std::ifstream table("/proc/net/udp");
  std::string line;
  while (std::getline(table, line))
    if (line.find(local) != std::string::npos) return true;
  return false;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// rsyslogd in the foreground with a configuration of the test's own, stopped on destruction.
class Rsyslog {
 public:
  Rsyslog(const std::string& executable, const fs::path& directory, std::uint16_t port)
      : mOutput(directory / "received.log") {
    const fs::path config = directory / "rsyslog.conf";
    std::ofstream(config) << "global(workDirectory=\"" << directory.string() << "\"\n"
                          << "       parser.escapeControlCharactersOnReceive=\"off\")\n"
                          << "module(load=\"imudp\")\n"
                          << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port
                          << "\" ruleset=\"tessel\")\n"
                          << "template(name=\"fields\" type=\"string\"\n"
                          << "         string=\"%app-name%|%procid%|%msgid%|%msg%\\n\")\n"
                          << "ruleset(name=\"tessel\") {\n"
                          << "  action(type=\"omfile\" file=\"" << mOutput.string()
                          << "\" template=\"fields\")\n"
                          << "}\n";
    const std::string configText = config.string();
    const std::string pidText = (directory / "rsyslogd.pid").string();
    const char* argv[] = {executable.c_str(), "-n", "-f", configText.c_str(), "-i",
                          pidText.c_str(),    nullptr};
    if (::posix_spawn(&mPid, executable.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                      environ) != 0)
      mPid = -1;
  }
  ~Rsyslog() {
    if (mPid > 0) {
      ::kill(mPid, SIGTERM);
      int status = 0;
      ::waitpid(mPid, &status, 0);
    }
  }
  bool Started() const { return mPid > 0; }
  const fs::path& Output() const { return mOutput; }

 private:
  fs::path mOutput;
  pid_t mPid = -1;
};

TEST(Rsyslog, ParsesWhatTheHandlerSends) {
  const std::string rsyslogd = FindRsyslogd();
  if (rsyslogd.empty()) {
    if (PeersRequired()) FAIL() << "rsyslogd is not installed";
    GTEST_SKIP() << "rsyslogd is not installed";
  }
  char pattern[] = "/tmp/tessel-rsyslog-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path directory(pattern);
  const std::uint16_t port = FreeUdpPort();
  {
    Rsyslog collector(rsyslogd, directory, port);
    ASSERT_TRUE(collector.Started());
    // rsyslog is listening once the port is bound.
    ASSERT_TRUE(WaitFor([&] { return UdpPortIsBound(port); })) << "rsyslogd did not start";

    plinth::config::SetClientName(u"Tessel Tests");
    // The handler tells its PROCID in a trace line when it is made.
    plinth::debug::ClearTraceSettings();
    plinth::debug::SetTraceEnabled("SyslogTraceHandler", 0);
    boost::shared_ptr<tessel::debug::SyslogTraceHandler> handler;
    std::string procID;
    {
      tessel::test::TraceCapture traces;
      handler = boost::make_shared<tessel::debug::SyslogTraceHandler>(
          plinth::utility::ImmutableString::CreateStatic("127.0.0.1"), port, nullptr);
      const auto lines = traces.Lines();
      ASSERT_EQ(lines.size(), 1u);
      const std::string marker = "Syslog PROCID is ";
      procID = lines[0].substr(lines[0].find(marker) + marker.size(), 36);
    }
    plinth::debug::ClearTraceSettings();
    const std::string text = "<7> <tessel> <6> caf\xC3\xA9 | for rsyslog";
    handler->HandleTrace(text + "\r\n");
    // The next message of the process, sent to a socket of the test, has the next MSGID.
    tessel::test::UdpCollector next;
    auto nextHandler = boost::make_shared<tessel::debug::SyslogTraceHandler>(
        plinth::utility::ImmutableString::CreateStatic("127.0.0.1"), next.Port(), nullptr);

    std::string received;
    ASSERT_TRUE(WaitFor([&] {
      received = ReadFile(collector.Output());
      return received.find('\n') != std::string::npos;
    })) << "nothing reached rsyslog's output";
    const std::size_t first = received.find('|');
    const std::size_t second = received.find('|', first + 1);
    const std::size_t third = received.find('|', second + 1);
    ASSERT_NE(third, std::string::npos) << received;
    EXPECT_EQ(received.substr(0, first), "TesselTests");
    EXPECT_EQ(received.substr(first + 1, second - first - 1), procID);
    const std::string msgID = received.substr(second + 1, third - second - 1);
    nextHandler->HandleTrace("next\r\n");
    const std::optional<std::string> datagram = next.Receive();
    ASSERT_TRUE(datagram);
    const auto nextMessage = tessel::test::SyslogMessage::Parse(*datagram);
    ASSERT_TRUE(nextMessage);
    EXPECT_EQ(std::stoul(nextMessage->msgID), std::stoul(msgID) + 1) << msgID;
    // rsyslog keeps the byte-order mark and drops the line feed that ends the datagram.
    EXPECT_EQ(received.substr(third + 1), "\xEF\xBB\xBF" + text + "\r\n");
  }
  fs::remove_all(directory);
}

}  // namespace
