#pragma once
// How every site of the library reports: log records, trace lines, the error dialog of a log site
// and assertion dialogs. One implementation, called through the small macros at the end, so that
// every site fills records, builds lines and caches its switches the same way.
#include <atomic>
#include <boost/any.hpp>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include <plinth/logging/LogLevel.h>
#include <plinth/utility/ImmutableString.h>

namespace tessel::core {

// The site's own source position and the qualified function name it reports.
struct SiteLocation {
  const char* file;
  int line;
  const char* function;
};

// A site's cached answer of plinth::debug::TraceEnabled. The core library is asked again only
// when its TraceChangeCount has moved since this switch last asked, so a site that is off costs
// one call and one comparison. One switch serves a site whatever level it traces at: the answer
// is the one for the level of the call that last refreshed it.
//
// Shared by all threads without a lock. The answer and the change count it was asked at are one
// atomic word, so a thread that finds the current count finds the answer given at that count
// with it, never the answer of an earlier one. (A thread that refreshes with an older count than
// another may store it last; the next call then finds the count moved and asks again.)
class TraceSwitch {
 public:
  bool IsOn(const char* category, int level);

 private:
  // Bit 33: an answer is there; bits 1 to 32: the change count it was asked at; bit 0: on.
  static constexpr std::uint64_t kAnswered = std::uint64_t(1) << 33;
  std::atomic<std::uint64_t> mCachedAnswer{0};
};

// The suppression flag of one dialog. Once the dialog sets it, that dialog stays silent for the
// rest of the process.
class DialogSwitch {
 public:
  bool IsDisabled() const noexcept { return mDisabled.load(std::memory_order_relaxed); }
  // Shows the dialog unless suppressed; breaks into the debugger when the dialog asks for it and
  // one is attached. Execution goes on either way.
  void Raise(const char* condition, const char* message, const SiteLocation& where,
             bool isAssertion);

 private:
  std::atomic<bool> mDisabled{false};
};

// One named value of a log record. Texts are stored through plinth::logging::MakeTagValue; any
// other value (a port number, say) is stored as given.
struct LogSiteTag {
  LogSiteTag(const char* tagKey, const char* text);
  LogSiteTag(const char* tagKey, const std::string& text);
  LogSiteTag(const char* tagKey, const plinth::utility::ImmutableString& text);
  LogSiteTag(const char* tagKey, boost::any tagValue) : key(tagKey), value(std::move(tagValue)) {}

  const char* key;
  boost::any value;
};

// Writes one log record when core logging is enabled; otherwise does nothing at all (no record,
// no stack trace). Stack frames are taken for level 3 and below. Category, message, file and
// function are cut to their fields (63, 127, 255 and 511 bytes and a NUL); at most 16 tags are
// kept.
void WriteLogRecord(plinth::logging::LogLevel level, const char* category, const char* message,
                    std::initializer_list<LogSiteTag> tags, const SiteLocation& where);

// The dialog that goes with a record at level 3 and below: "Logged an error." at level 3,
// "Logged a critical error." below it, with the short message and "\r\n". Higher levels raise
// nothing. Raised whether or not logging or tracing is on.
void RaiseLoggedErrorDialog(DialogSwitch& dialog, plinth::logging::LogLevel level,
                            const char* message, const SiteLocation& where);

// The dialog of an assertion site: the condition text and the message as given.
void RaiseAssertion(DialogSwitch& dialog, const char* condition, const char* message,
                    const SiteLocation& where);

// Trace lines: "<thread id> <category> <level> " then the text and "\r\n", handed whole to
// plinth::debug::Trace. Call these only when the site's TraceSwitch is on.
void BeginTraceLine(std::ostream& line, const char* category, int level);
void EndTraceLine(std::ostringstream& line);
void WriteTraceLine(const char* category, int level, std::string_view text);

// Writes a trace line whose text `writeText(std::ostream&)` streams in, so that the text is built
// only for lines that are sent.
template <class Writer>
void WriteTraceLineWith(const char* category, int level, Writer&& writeText) {
  std::ostringstream line;
  BeginTraceLine(line, category, level);
  writeText(static_cast<std::ostream&>(line));
  EndTraceLine(line);
}

}  // namespace tessel::core

// This site's location, with the qualified function name it reports.
#define TESSEL_SITE_LOCATION(function) \
  (::tessel::core::SiteLocation{__FILE__, __LINE__, (function)})

// A trace site with its own cached switch; the text is a stream expression:
//   TESSEL_TRACE("tessel", 6, "boost::asio error: " << error.code().message());
#define TESSEL_TRACE(category, level, ...)                                                    \
  do {                                                                                        \
    static ::tessel::core::TraceSwitch tesselTraceSwitch;                                     \
    if (tesselTraceSwitch.IsOn((category), (level)))                                          \
      ::tessel::core::WriteTraceLineWith(                                                     \
          (category), (level), [&](std::ostream& tesselText) { tesselText << __VA_ARGS__; }); \
  } while (false)

// A log site: the record when logging is enabled and, at level 3 and below, the error dialog
// with its own suppression flag. Tags follow as braced pairs:
//   TESSEL_LOG(3, "tessel::Server", "tessel::http::server::Server::Start", "Unable ...",
//              {"port", std::uint64_t(port)});
#define TESSEL_LOG(level, category, function, message, ...)                                       \
  do {                                                                                            \
    static ::tessel::core::DialogSwitch tesselLogDialog;                                          \
    const ::tessel::core::SiteLocation tesselWhere = TESSEL_SITE_LOCATION(function);              \
    const ::plinth::logging::LogLevel tesselLevel =                                               \
        static_cast<::plinth::logging::LogLevel>(level);                                          \
    ::tessel::core::WriteLogRecord(tesselLevel, (category), (message), {__VA_ARGS__},             \
                                   tesselWhere);                                                  \
    ::tessel::core::RaiseLoggedErrorDialog(tesselLogDialog, tesselLevel, (message), tesselWhere); \
  } while (false)

// An assertion site with its own suppression flag; the message is passed as given (end it with
// plinth::debug::TraceLineEnd where the site's message is a line).
#define TESSEL_ASSERTION(condition, message, function)                         \
  do {                                                                         \
    static ::tessel::core::DialogSwitch tesselAssertDialog;                    \
    ::tessel::core::RaiseAssertion(tesselAssertDialog, (condition), (message), \
                                   TESSEL_SITE_LOCATION(function));            \
  } while (false)
