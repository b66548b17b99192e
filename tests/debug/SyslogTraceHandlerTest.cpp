// The syslog trace handler against a UDP socket of the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <plinth/config/Client.h>
#include <plinth/debug/Trace.h>

#include "tessel_test/Capture.h"
#include "SyslogMessage.h"
#include "UdpCollector.h"
#include "tessel/debug/SyslogTraceHandler.h"
#include "tessel/utility/LocalHostIPAddress.h"

namespace {

using tessel::debug::SyslogTraceHandler;
using tessel::test::SyslogMessage;
using tessel::test::UdpCollector;

// U+FEFF in UTF-8, three bytes. The handler puts it between the header and the line.
const std::string kBOM = "\xEF\xBB\xBF";

// A previous master handler: records what is handed on to it.
using RecordingHandler = tessel_test::RecordingTraceHandler;

// The base handler is passed as a raw pointer, so the caller must keep it alive as long as the
// handler. The tests declare it first, and it is therefore destroyed last.
boost::shared_ptr<SyslogTraceHandler> MakeHandler(std::uint16_t port,
                                                  plinth::debug::TraceHandler* base = nullptr,
                                                  const char* host = "127.0.0.1") {
  return boost::make_shared<SyslogTraceHandler>(
      plinth::utility::ImmutableString::CreateDynamic(host), port, base);
}

// Reports a missing or malformed datagram with EXPECT, because ASSERT cannot be used in a function
// that returns a value. The caller then gets a message with empty fields, and std::stoul on its
// msgID would throw.
SyslogMessage ReceiveMessage(UdpCollector& collector) {
  const std::optional<std::string> datagram = collector.Receive();
  EXPECT_TRUE(datagram.has_value()) << "no datagram arrived";
  if (!datagram) return {};
  const std::optional<SyslogMessage> message = SyslogMessage::Parse(*datagram);
  EXPECT_TRUE(message.has_value()) << *datagram;
  return message.value_or(SyslogMessage{});
}

class SyslogTraceHandlerTest : public ::testing::Test {
 protected:
  // The blank in the name is deliberate: the header must show it as "MyApp".
  void SetUp() override { plinth::config::SetClientName(u"My App"); }
};

TEST_F(SyslogTraceHandlerTest, DatagramIsAnRfc5424MessageOfTheLine) {
  UdpCollector collector;
  RecordingHandler base;
  auto handler = MakeHandler(collector.Port(), &base);
  EXPECT_EQ(handler->GetBaseTraceHandler(), &base);
  const std::string line = "<42> <tessel> <6> hello \xC3\xA9t\xC3\xA9\r\n";
  handler->HandleTrace(line);

  const std::optional<std::string> datagram = collector.Receive();
  ASSERT_TRUE(datagram);
  const std::optional<SyslogMessage> m = SyslogMessage::Parse(*datagram);
  ASSERT_TRUE(m);
  // RFC 5424 computes the priority as facility times 8 plus severity: 150 is 18 * 8 + 6, facility
  // local2 with severity informational. The 1 behind it is the version of the protocol.
  EXPECT_EQ(m->priorityAndVersion, "<150>1");
  EXPECT_TRUE(
      std::regex_match(m->timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z)")))
      << m->timestamp;
  EXPECT_EQ(m->hostname, tessel::utility::LocalHostIPAddress::getAddress());
  EXPECT_EQ(m->appName, "MyApp");
  EXPECT_TRUE(std::regex_match(m->procID, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")))
      << m->procID;
  EXPECT_TRUE(std::regex_match(m->msgID, std::regex("[1-9][0-9]*"))) << m->msgID;
  EXPECT_EQ(m->structuredData, "-");
  // Byte for byte: the header, the byte-order mark directly before the line, the line with its
  // own CR LF and nothing after it.
  EXPECT_EQ(*datagram, m->Header() + kBOM + line);
  // The base handler gets the bare line, without header or byte-order mark.
  EXPECT_EQ(base.Lines(), std::vector<std::string>{line});
}

TEST_F(SyslogTraceHandlerTest, MessageIdsRunOnAcrossHandlers) {
  // One collector for each handler, so that a datagram's sender is known from the socket it
  // arrives at.
  UdpCollector first;
  UdpCollector second;
  auto a = MakeHandler(first.Port());
  auto b = MakeHandler(second.Port());
  std::vector<unsigned long> ids;
  std::string procA;
  std::string procB;
  for (int i = 0; i < 4; ++i) {
    a->HandleTrace("a\r\n");
    const SyslogMessage fromA = ReceiveMessage(first);
    b->HandleTrace("b\r\n");
    const SyslogMessage fromB = ReceiveMessage(second);
    // Each datagram is received before the next line is traced, so the ids are stored in the order
    // of sending. The first value is left open, since other tests in the same process may have
    // used ids already.
    ids.push_back(std::stoul(fromA.msgID));
    ids.push_back(std::stoul(fromB.msgID));
    // The first round fixes the PROCID of each handler; the later rounds must repeat it. It
    // belongs to the handler, while the message id is shared by both.
    if (i == 0) {
      procA = fromA.procID;
      procB = fromB.procID;
    }
    EXPECT_EQ(fromA.procID, procA);
    EXPECT_EQ(fromB.procID, procB);
  }
  EXPECT_NE(procA, procB);
  // Sent one after the other: one process-wide sequence, without gaps.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
}

TEST_F(SyslogTraceHandlerTest, TooLongMessageIsResentTruncated) {
  UdpCollector collector;
  auto handler = MakeHandler(collector.Port());
  // 70000 bytes are more than the 65507 that a UDP datagram over IPv4 can carry, so the message
  // cannot go out whole.
  const std::string line = std::string(70000 - 2, 'x') + "\r\n";
  handler->HandleTrace(line);
  const std::optional<std::string> datagram = collector.Receive();
  ASSERT_TRUE(datagram);
  // 4096 bytes of the message plus the 11 of "[Truncated]".
  EXPECT_EQ(datagram->size(), 4107u);
  const std::optional<SyslogMessage> m = SyslogMessage::Parse(*datagram);
  ASSERT_TRUE(m);
  // The cut is counted from the start of the datagram, so the header and the byte-order mark use
  // up part of the 4096 bytes. The line's CR LF is cut off with its tail.
  EXPECT_EQ(*datagram, (m->Header() + kBOM + line).substr(0, 4096) + "[Truncated]");

  // The handler goes on with the next line.
  handler->HandleTrace("short\r\n");
  const std::optional<std::string> next = collector.Receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->substr(next->size() - 7), "short\r\n");
}

TEST_F(SyslogTraceHandlerTest, AppNameIsTheClientNameWithoutWhiteSpace) {
  struct Case {
    std::u16string clientName;
    std::string appName;
  };
  // A blank inside the name, each of the six ASCII white-space characters, a letter beyond ASCII
  // that must arrive as UTF-8, and no name at all.
  const Case cases[] = {{u"two words", "twowords"},
                        {u" \t\v\f\r\nx y\t", "xy"},
                        {u"caf\u00e9", "caf\xC3\xA9"},
                        {u"", ""}};
  for (const Case& c : cases) {
    plinth::config::SetClientName(c.clientName);
    UdpCollector collector;
    auto handler = MakeHandler(collector.Port());
    handler->HandleTrace("x\r\n");
    const std::optional<std::string> datagram = collector.Receive();
    ASSERT_TRUE(datagram);
    const std::optional<SyslogMessage> m = SyslogMessage::Parse(*datagram);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->appName, c.appName);
    if (c.appName.empty()) {
      // With an empty name, the blank before the field and the one after it stand side by side.
      EXPECT_NE(datagram->find(m->hostname + "  " + m->procID), std::string::npos) << *datagram;
    }
  }
}

TEST_F(SyslogTraceHandlerTest, ConstructionTracesTheProcId) {
  plinth::debug::ClearTraceSettings();
  // The constructor traces its PROCID at level 0 in this category, so the category has to be on,
  // and the capture in place, before the handler is made.
  plinth::debug::SetTraceEnabled("SyslogTraceHandler", 0);
  UdpCollector collector;
  boost::shared_ptr<SyslogTraceHandler> handler;
  std::vector<std::string> lines;
  {
    tessel_test::TraceCapture traces;
    handler = MakeHandler(collector.Port());
    lines = traces.Lines();
  }
  plinth::debug::ClearTraceSettings();
  handler->HandleTrace("x\r\n");
  const SyslogMessage m = ReceiveMessage(collector);
  ASSERT_EQ(lines.size(), 1u);
  // The search starts at the "> " that closes the thread field, so the thread id itself is not
  // checked. The PROCID comes from a datagram of the same handler, which ties the traced value to
  // the one sent.
  EXPECT_NE(lines[0].find("> <SyslogTraceHandler> <0> Syslog PROCID is " + m.procID + "\r\n"),
            std::string::npos)
      << lines[0];
}

// Failures to resolve or send stay inside the handler: the tracing thread returns, nothing ends
// the process, and the handler can be traced to and destroyed as usual.
TEST_F(SyslogTraceHandlerTest, FailuresStayInsideTheHandler) {
  struct Case {
    const char* host;
    std::uint16_t port;
  };
  // Two host names that cannot be resolved (the top-level domain .invalid is reserved for that), a
  // port that cannot be sent to, and an empty host.
  const Case cases[] = {{"no-such-host.invalid", 514}, {"   ", 514}, {"127.0.0.1", 0}, {"", 514}};
  for (const Case& c : cases) {
    RecordingHandler base;
    auto handler = MakeHandler(c.port, &base, c.host);
    // Twenty lines, so that a failure is also followed by further calls. The base handler must get
    // each line whether or not the sending works.
    for (int i = 0; i < 20; ++i) handler->HandleTrace("line\r\n");
    EXPECT_EQ(base.Lines().size(), 20u) << c.host;
    handler.reset();
  }
  // Message ids are only used by messages that were formatted: a working handler still sends.
  UdpCollector collector;
  auto working = MakeHandler(collector.Port());
  working->HandleTrace("after\r\n");
  EXPECT_EQ(ReceiveMessage(collector).rest, kBOM + "after\r\n");
}

}  // namespace
