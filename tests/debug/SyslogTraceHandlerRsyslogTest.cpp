// A real collector: rsyslog's RFC 5424 parser reads what the handler sends.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>

#include <plinth/config/Client.h>
#include <plinth/debug/Trace.h>

#include "SyslogMessage.h"
#include "UdpCollector.h"
#include "tessel/debug/SyslogTraceHandler.h"
#include "tessel_test/Capture.h"
#include "tessel_test/Peers.h"
#include "tessel_test/Wait.h"

namespace {

using tessel_test::WaitFor;

TEST(Rsyslog, ParsesWhatTheHandlerSends) {
  TESSEL_START_PEER(collector, tessel_test::Rsyslog::Shared());
  const std::uint16_t port = collector->Port();
  {
    plinth::config::SetClientName(u"Tessel Tests");
    // The handler tells its PROCID in a trace line when it is made.
    plinth::debug::ClearTraceSettings();
    plinth::debug::SetTraceEnabled("SyslogTraceHandler", 0);
    boost::shared_ptr<tessel::debug::SyslogTraceHandler> handler;
    std::string procID;
    {
      tessel_test::TraceCapture traces;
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
      received = collector->Output();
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
}

}  // namespace
