// Log records: how they are made, copied and what text tags hold.
#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <memory>
#include <string>

#include <plinth/Strings.h>

#include "core/MakeLogMessage.h"
#include "tessel_test/Capture.h"

namespace {

using plinth::logging::LogMessage;
using tessel_test::TextOf;

// Checks records from creation to copying, without any log sink. MakeTagValue wraps text in a
// boost::any and TextOf reads it back by reference, which lets the copy test compare addresses as
// well as contents.
TEST(LogMessage, MadeRecordIsDefaultConstructed) {
  boost::shared_ptr<LogMessage> record = plinth::logging::MakeLogMessage();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->timestamp.is_not_a_date_time());
  for (const auto& tag : record->tags) EXPECT_TRUE(tag.value.empty());
}

TEST(LogMessage, AssignmentDeepCopiesTagValues) {
  auto source = std::make_unique<LogMessage>();
  source->level = plinth::logging::kLogLevelError;
  source->line = 42;
  std::snprintf(source->message, sizeof source->message, "%s", "short message");
  std::snprintf(source->tags[0].key, sizeof source->tags[0].key, "%s", "name");
  source->tags[0].value = plinth::logging::MakeTagValue("first value");
  std::snprintf(source->tags[1].key, sizeof source->tags[1].key, "%s", "msg");
  source->tags[1].value = plinth::logging::MakeTagValue("second value");

  LogMessage copy;
  // Slot 2 is empty in the source, so the assignment has to clear this value, not merely copy the
  // filled slots.
  copy.tags[2].value = plinth::logging::MakeTagValue("replaced by the empty source value");
  copy = *source;
  // Taken while the source still exists. The copy already holds its own string by then, so the two
  // addresses must differ, and the texts must outlive the reset below.
  const void* sourceText = &TextOf(source->tags[0].value);
  source.reset();

  EXPECT_EQ(copy.level, plinth::logging::kLogLevelError);
  EXPECT_EQ(copy.line, 42);
  EXPECT_STREQ(copy.message, "short message");
  EXPECT_STREQ(copy.tags[0].key, "name");
  EXPECT_NE(&TextOf(copy.tags[0].value), sourceText);
  EXPECT_EQ(TextOf(copy.tags[0].value), "first value");
  EXPECT_EQ(TextOf(copy.tags[1].value), "second value");
  EXPECT_TRUE(copy.tags[2].value.empty());

  // Self-assignment through a reference must not clear the tags before they are read.
  LogMessage& same = copy;
  copy = same;
  EXPECT_EQ(TextOf(copy.tags[1].value), "second value");
}

TEST(LogMessage, TextTagStopsAtFirstNul) {
  // The length 12 covers 6 characters, the NUL and 5 more; without it the constructor itself would
  // stop at the NUL.
  const std::string withNul("before\0after", 12);
  EXPECT_EQ(TextOf(plinth::logging::MakeTagValue(withNul)), "before");
  EXPECT_EQ(TextOf(plinth::logging::MakeTagValue("")), "");
}

}  // namespace
