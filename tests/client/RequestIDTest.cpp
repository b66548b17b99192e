/*
 * Checks the text that identifies a request in its header: how it is put together, how its number
 * advances, and when a received value counts as naming a different request. A value is "tessel-",
 * the request's identifier, a dash, the process's identifier, a dash and a number, so the number
 * starts at offset 81. The numbers come from http::sRequestIDCounter, which the tests in this
 * process share; the test that overwrites it puts the old number back at its end.
 */
#include "tessel/http/RequestID.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tessel_test/ClientTest.h"
#include "client/RequestIDCounter.h"
#include "tessel/Client.h"

namespace tessel::testing {
namespace {

using namespace tessel_test;

using plinth::utility::Guid;
using plinth::utility::ImmutableString;

// The client is named once before the first test, since a processor made without a client name
// raises an assertion.
class RequestIDTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetTestClientName(); }
};

TEST_F(RequestIDTest, ValueNamesLibraryRequestProcessAndSequenceNumber) {
  const Guid id = Guid::CreateUnique();
  const ImmutableString first = http::MakeRequestIDHeaderValue(id);
  const ImmutableString second = http::MakeRequestIDHeaderValue(id);
  const std::string text = first.ToString();
  // 7 + 36 + 1 + 36 + 1 = 81 characters come before the number, so 82 is the least length with one
  // digit. Stopping here keeps the offsets below within the text.
  ASSERT_GE(text.size(), 82u);
  EXPECT_EQ(text.substr(0, 7), "tessel-");
  EXPECT_EQ(text.substr(7, 36), id.AsUTF8String());
  EXPECT_EQ(text[43], '-');
  EXPECT_EQ(text.substr(44, 36), tessel::GetProcessUniqueID().AsUTF8String());
  EXPECT_EQ(text[80], '-');
  // Two values for one request differ only in their number, which grows by one.
  const std::string next = second.ToString();
  EXPECT_EQ(next.substr(0, 81), text.substr(0, 81));
  EXPECT_EQ(std::stoll(next.substr(81)), std::stoll(text.substr(81)) + 1);
}

// The counter holds the last number given out, and a new value takes the next one: 41 gives "-42".
// After 2147483647 comes -2147483648, whose own minus sign follows the dash.
TEST_F(RequestIDTest, CounterStartsAtOneAndWrapsAsThirtyTwoBits) {
  const Guid id = Guid::CreateUnique();
  const std::int32_t saved = http::sRequestIDCounter.load();
  struct Case {
    std::int32_t counter;
    const char* ends;
  } cases[] = {
      {0, "-1"},   {41, "-42"}, {2147483646, "-2147483647"}, {2147483647, "--2147483648"},
      {-2, "--1"}, {-1, "-0"},
  };
  for (const Case& c : cases) {
    http::sRequestIDCounter.store(c.counter);
    const std::string value = http::MakeRequestIDHeaderValue(id).ToString();
    const std::string ends(c.ends);
    ASSERT_GE(value.size(), ends.size());
    EXPECT_EQ(value.substr(value.size() - ends.size()), ends) << "counter " << c.counter;
    // The ending alone would not tell 1 from -1, since "--1" also ends in "-1". The length does:
    // 82 against 83.
    EXPECT_EQ(value.size(), 80u + ends.size()) << "counter " << c.counter;
  }
  http::sRequestIDCounter.store(saved);
}

TEST_F(RequestIDTest, ConcurrentValuesGetDistinctNumbers) {
  const Guid id = Guid::CreateUnique();
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  // The outer vector gets its full size before the threads start and each thread appends to its
  // own element, so no lock is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        made[t].push_back(http::MakeRequestIDHeaderValue(id).ToString().substr(81));
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> numbers;
  for (const auto& each : made) numbers.insert(each.begin(), each.end());
  // The set drops duplicates, so one number given out twice would leave fewer than 8 * 500 = 4000.
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kEach));
}

// A value is wrong only if it has the prefix and a readable, non-null identifier that differs from
// the request's. Foreign, cut-off or unreadable values pass as not wrong.
TEST_F(RequestIDTest, OnlyAValueOfThisLibraryNamingAnotherRequestIsWrong) {
  const Guid id = Guid::CreateUnique();
  const Guid other = Guid::CreateUnique();
  const std::string idText = id.AsUTF8String();
  const std::string nullText = Guid().AsUTF8String();
  std::string lower = idText;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string value;
    bool wrongForId;
  } cases[] = {
      {http::MakeRequestIDHeaderValue(id).ToString(), false},
      {http::MakeRequestIDHeaderValue(other).ToString(), true},
      // Another process and any number still name the right request.
      {"tessel-" + idText + "-" + other.AsUTF8String() + "-99", false},
      {"tessel-" + idText, false},
      {"tessel-" + lower, false},
      // Byte 6 is not examined.
      {"tesselX" + other.AsUTF8String(), true},
      {"TESSEL-" + other.AsUTF8String(), false},
      {"other-" + other.AsUTF8String() + "-1", false},
      {"tessel", false},
      {"tessel-" + other.AsUTF8String().substr(0, 35), false},
      {"tessel-" + nullText + "-x", false},
      {"tessel-not-a-guid-at-all-but-long-enough-xyz", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const ImmutableString value = ImmutableString::CreateDynamic(c.value);
    EXPECT_EQ(http::RequestIDHeaderIsWrong(value, id), c.wrongForId) << c.value;
  }
  EXPECT_FALSE(http::RequestIDHeaderIsWrong(ImmutableString(), id));
}

}  // namespace
}  // namespace tessel::testing
