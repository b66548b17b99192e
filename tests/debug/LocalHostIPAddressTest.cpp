// The choice of the local address, with a name service the test controls.
#include <gtest/gtest.h>

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <map>
#include <stdexcept>

#include <plinth/debug/Trace.h>

#include "tessel_test/Capture.h"
#include "debug/LocalAddressResolution.h"
#include "tessel/utility/LocalHostIPAddress.h"

namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using tessel::utility::GetLocalAddressResolution;
using tessel::utility::LocalHostIPAddress;

// Checks which address getAddress picks and what it does when a lookup fails. The forward and
// reverse lookups sit in a shared object that GetLocalAddressResolution returns by reference.
// Answer replaces both with functions that reply from tables, and the fixture saves the originals
// and puts them back, so later tests don't meet the replacements. Trace lines are caught to check
// how failures are reported. The last test runs on the saved lookups instead.
const std::string kA = "10.1.1.1";
const std::string kB = "10.2.2.2";
const char* const kFail = "<fail>";         // the reverse lookup of this address throws
const char* const kOddFail = "<odd fail>";  // throws something that is not a socket error

class LocalHostIPAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mSaved = GetLocalAddressResolution();
    mHost = boost::asio::ip::host_name();
    plinth::debug::ClearTraceSettings();
    // Failures are traced at level 6, so a lower setting would hide the lines the tests expect.
    plinth::debug::SetTraceEnabled("tessel", 6);
  }
  void TearDown() override {
    GetLocalAddressResolution() = mSaved;
    plinth::debug::ClearTraceSettings();
  }

  // The forward answer lists `addresses` in order; `reverse` maps an address to its name.
  void Answer(std::vector<std::string> addresses, std::map<std::string, std::string> reverse) {
    // The tables are captured by value because the parameters end with this call. The captured
    // this is valid only until TearDown swaps the lookups back.
    GetLocalAddressResolution().forward = [this, addresses](const std::string& host) {
      EXPECT_EQ(host, mHost);
      std::vector<tcp::endpoint> endpoints;
      for (const std::string& a : addresses) endpoints.emplace_back(make_address(a), 0);
      return endpoints;
    };
    GetLocalAddressResolution().reverse = [this, reverse](const tcp::endpoint& endpoint) {
      ++mReverseCalls;
      // Keys must be spelled as to_string prints the address, for example "fd00::1"; another
      // spelling would count as having no name.
      const auto found = reverse.find(endpoint.address().to_string());
      // A missing entry is an empty name, not a failure, so the choice goes on.
      if (found == reverse.end()) return std::string();
      // Compares the text with the marker, not the pointers, since the left side is a std::string.
      if (found->second == kFail)
        throw boost::system::system_error(boost::asio::error::host_not_found);
      if (found->second == kOddFail) throw std::runtime_error("odd");
      return found->second;
    };
  }

  tessel::utility::LocalAddressResolution mSaved;
  std::string mHost;
  int mReverseCalls = 0;
};

TEST_F(LocalHostIPAddressTest, ChoiceAmongTheAnswers) {
  std::string upper = mHost;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string lower = mHost;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A host called "node1" gives "NODE1"; one already in capitals falls back to its lower-case
  // form. A name of digits alone has no other case and stops at the assertion below.
  const std::string otherCase = upper != mHost ? upper : lower;
  ASSERT_NE(otherCase, mHost) << "the host name has no letters";
  struct Case {
    const char* what;
    std::vector<std::string> addresses;
    std::map<std::string, std::string> reverse;
    std::string expected;
  };
  // The last IPv4 address whose name equals the host name exactly wins. Without such a match the
  // last IPv4 address is taken, and without any answer the loopback address. The IPv6 row gives
  // the matching name to the IPv6 address, so choosing by name alone would fail there.
  const Case cases[] = {
      {"only the first matches", {kA, kB}, {{kA, mHost}, {kB, "elsewhere"}}, kA},
      {"both match: the last", {kA, kB}, {{kA, mHost}, {kB, mHost}}, kB},
      {"neither matches: the last", {kA, kB}, {{kA, "x"}, {kB, "y"}}, kB},
      {"letter case counts", {kA, kB}, {{kA, otherCase}, {kB, "y"}}, kB},
      {"a qualified name is another name", {kA, kB}, {{kA, mHost + ".example.com"}}, kB},
      {"no reverse name", {kA}, {}, kA},
      {"IPv6 answers are skipped", {kA, "fd00::1"}, {{"fd00::1", mHost}}, kA},
      {"no answer", {}, {}, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    Answer(c.addresses, c.reverse);
    EXPECT_EQ(LocalHostIPAddress::getAddress(), c.expected) << c.what;
  }
}

TEST_F(LocalHostIPAddressTest, FailureGivesLoopbackAndOneTraceLine) {
  struct Case {
    const char* what;
    std::vector<std::string> addresses;
    std::map<std::string, std::string> reverse;
    bool forwardFails;
    std::string traceText;
  };
  // The wording of the message depends on the platform, so it is taken from the error code and not
  // written out.
  const std::string notFound =
      boost::system::error_code(boost::asio::error::host_not_found).message();
  // In the first row kA has already matched when the lookup of kB throws; the match is dropped and
  // loopback is returned.
  const Case cases[] = {
      {"a later reverse lookup fails",
       {kA, kB},
       {{kA, mHost}, {kB, kFail}},
       false,
       "boost::asio error: " + notFound},
      {"the host name is unknown", {}, {}, true, "boost::asio error: " + notFound},
      {"something else fails", {kA}, {{kA, kOddFail}}, false, "boost::asio unknown error"},
  };
  for (const Case& c : cases) {
    Answer(c.addresses, c.reverse);
    // Has to come after Answer, which would otherwise overwrite the failing lookup.
    if (c.forwardFails)
      GetLocalAddressResolution().forward = [](const std::string&) -> std::vector<tcp::endpoint> {
        throw boost::system::system_error(boost::asio::error::host_not_found);
      };
    // Created anew for each case, so the count of one line covers that case alone.
    tessel_test::TraceCapture traces;
    EXPECT_EQ(LocalHostIPAddress::getAddress(), "127.0.0.1") << c.what;
    const auto lines = traces.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    const std::string suffix = "> <tessel> <6> " + c.traceText + "\r\n";
    // Without this check a shorter line would make the unsigned subtraction below wrap, and substr
    // would throw.
    ASSERT_GE(lines[0].size(), suffix.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - suffix.size()), suffix) << c.what;
  }

  // With the category below level 6 nothing is traced; the answer is the same.
  plinth::debug::SetTraceEnabled("tessel", 5);
  Answer({kA}, {{kA, kFail}});
  tessel_test::TraceCapture traces;
  EXPECT_EQ(LocalHostIPAddress::getAddress(), "127.0.0.1");
  EXPECT_TRUE(traces.Lines().empty());
}

TEST_F(LocalHostIPAddressTest, RealNameServiceGivesAnIPv4Address) {
  GetLocalAddressResolution() = mSaved;
  const std::string address = LocalHostIPAddress::getAddress();
  boost::system::error_code error;
  // The overload with an error code reports bad text without throwing. Loopback parses too, so the
  // test also passes where the real lookup fails.
  const auto parsed = boost::asio::ip::make_address_v4(address, error);
  EXPECT_FALSE(error) << address;
  // Printing the parsed address must give back the same text, so it is already in its plain dotted
  // form.
  EXPECT_EQ(parsed.to_string(), address);
}

}  // namespace
