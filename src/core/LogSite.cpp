#include "core/LogSite.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>

#include <plinth/debug/Assert.h>
#include <plinth/debug/StackTrace.h>
#include <plinth/debug/Trace.h>
#include <plinth/logging/Logging.h>
#include <plinth/threads/Thread.h>

#include "core/MakeLogMessage.h"
#include "core/TraceLineEnd.h"

namespace tessel::core {

namespace {

// Copies at most size - 1 bytes of `text`, zero-fills the rest and ends with a NUL.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text) {
  std::memset(field, 0, N);
  if (text != nullptr) std::strncpy(field, text, N - 1);
}

constexpr std::size_t kTagCount =
    sizeof(plinth::logging::LogMessage::tags) / sizeof(plinth::logging::LogMessage::tags[0]);

}  // namespace

bool TraceSwitch::IsOn(const char* category, int level) {
  // The count first: the answer asked for afterwards reflects at least the settings it counts.
  const std::uint64_t stamp =
      kAnswered | std::uint64_t(static_cast<std::uint32_t>(plinth::debug::TraceChangeCount())) << 1;
  const std::uint64_t cached = mCachedAnswer.load(std::memory_order_acquire);
  if ((cached & ~std::uint64_t(1)) == stamp) return (cached & 1) != 0;
  const bool enabled = plinth::debug::TraceEnabled(category, level, true);
  mCachedAnswer.store(stamp | (enabled ? 1 : 0), std::memory_order_release);
  return enabled;
}

void DialogSwitch::Raise(const char* condition, const char* message, const SiteLocation& where,
                         bool isAssertion) {
  if (IsDisabled()) return;
  // The dialog may set the flag; it works on a copy so that concurrent dialogs of one site never
  // write the shared flag at the same time.
  bool disabled = false;
  const bool breakNow = plinth::debug::BreakAfterAssertDialog(
      disabled, condition, message, where.file, where.line, where.function, isAssertion);
  if (disabled) mDisabled.store(true, std::memory_order_relaxed);
  if (breakNow && plinth::debug::IsDebuggerAttached()) plinth::debug::BreakIntoDebugger();
}

LogSiteTag::LogSiteTag(const char* tagKey, const char* text)
    : key(tagKey), value(plinth::logging::MakeTagValue(text != nullptr ? text : "")) {}

LogSiteTag::LogSiteTag(const char* tagKey, const std::string& text)
    : key(tagKey), value(plinth::logging::MakeTagValue(text)) {}

LogSiteTag::LogSiteTag(const char* tagKey, const plinth::utility::ImmutableString& text)
    : key(tagKey), value(plinth::logging::MakeTagValue(text.ToString())) {}

void WriteLogRecord(plinth::logging::LogLevel level, const char* category, const char* message,
                    std::initializer_list<LogSiteTag> tags, const SiteLocation& where) {
  if (!plinth::logging::LoggingIsEnabled()) return;

  plinth::logging::LogMessage local;
  local.level = level;
  std::memset(local.stackFrames, 0, sizeof local.stackFrames);
  if (level <= plinth::logging::kLogLevelError)
    plinth::debug::GenerateStackTrace(local.stackFrames, 10, 0);
  local.line = where.line;
  std::memset(local.file, 0, sizeof local.file);
  std::memset(local.function, 0, sizeof local.function);
  CopyField(local.category, category);
  local.timestamp = boost::posix_time::microsec_clock::universal_time();
  local.threadID = plinth::threads::GetCurrentThreadID();
  std::memset(local.details, 0, sizeof local.details);
  std::memset(local.reserved, 0, sizeof local.reserved);
  // Used tags take the first slots; every slot behind them has an all-zero key and no value, so a
  // reader stops at the first empty key.
  std::size_t slot = 0;
  for (const LogSiteTag& tag : tags) {
    if (slot == kTagCount) break;
    CopyField(local.tags[slot].key, tag.key);
    local.tags[slot].value = tag.value;
    ++slot;
  }
  for (; slot < kTagCount; ++slot)
    std::memset(local.tags[slot].key, 0, sizeof local.tags[slot].key);
  CopyField(local.message, message);

  boost::shared_ptr<plinth::logging::LogMessage> record = plinth::logging::MakeLogMessage();
  if (!record) return;
  *record = local;
  CopyField(record->file, where.file);
  CopyField(record->function, where.function);
  plinth::logging::Log(record);
}

void RaiseLoggedErrorDialog(DialogSwitch& dialog, plinth::logging::LogLevel level,
                            const char* message, const SiteLocation& where) {
  if (level > plinth::logging::kLogLevelError || dialog.IsDisabled()) return;
  // The record's short message: what fits its field.
  std::ostringstream text;
  text << std::string_view(message != nullptr ? message : "")
              .substr(0, sizeof(plinth::logging::LogMessage::message) - 1)
       << plinth::debug::TraceLineEnd;
  dialog.Raise(
      level < plinth::logging::kLogLevelError ? "Logged a critical error." : "Logged an error.",
      text.str().c_str(), where, false);
}

void RaiseAssertion(DialogSwitch& dialog, const char* condition, const char* message,
                    const SiteLocation& where) {
  dialog.Raise(condition, message, where, true);
}

void BeginTraceLine(std::ostream& line, const char* category, int level) {
  line << '<' << plinth::threads::GetCurrentThreadID() << "> <" << category << "> <" << level
       << "> ";
}

void EndTraceLine(std::ostringstream& line) {
  line << plinth::debug::TraceLineEnd;
  plinth::debug::Trace(line.str().c_str());
}

void WriteTraceLine(const char* category, int level, std::string_view text) {
  WriteTraceLineWith(category, level, [text](std::ostream& line) { line << text; });
}

}  // namespace tessel::core
