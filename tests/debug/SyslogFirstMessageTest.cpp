// In a process of its own: the first syslog message of a process has MSGID 1.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <plinth/utility/ImmutableString.h>

#include "SyslogMessage.h"
#include "UdpCollector.h"
#include "tessel/debug/SyslogTraceHandler.h"

namespace {

TEST(SyslogMessageId, FirstMessageOfTheProcessIsOne) {
  tessel::test::UdpCollector collector;
  // A handler without a collector uses no message id.
  auto silent = boost::make_shared<tessel::debug::SyslogTraceHandler>(
      plinth::utility::ImmutableString(), 514, nullptr);
  silent->HandleTrace("dropped\r\n");
  silent.reset();
  auto handler = boost::make_shared<tessel::debug::SyslogTraceHandler>(
      plinth::utility::ImmutableString::CreateStatic("127.0.0.1"), collector.Port(), nullptr);
  for (const char* expected : {"1", "2", "3"}) {
    handler->HandleTrace("line\r\n");
    const std::optional<std::string> datagram = collector.Receive();
    ASSERT_TRUE(datagram);
    const std::optional<tessel::test::SyslogMessage> m =
        tessel::test::SyslogMessage::Parse(*datagram);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->msgID, expected);
  }
}

}  // namespace
