// pion's logger, bridged into the core library: every message pion logs becomes a log record, a
// trace line in category "tessel" and, for errors, the core library's error dialog.
#include <pion/logger.hpp>

#include "core/LogSite.h"

namespace pion {

namespace {
constexpr const char* kCategory = "tessel";
constexpr const char* kMessage = "server";
constexpr const char* kFunction = "pion::logger::log";
}  // namespace

logger::logger() : name("pion") {}
logger::logger(const std::string& loggerName) : name(loggerName) {}
logger::logger(int) {}
logger::logger(const logger& other) = default;
logger& logger::operator=(const logger& other) = default;
logger::~logger() = default;

logger::operator bool() const { return true; }

void logger::shutdown() {}

void logger::log(plinth::logging::LogLevel level, const std::string& msg) {
  // Shared by every logger and every level: one cached trace answer, one flag per dialog.
  static tessel::core::TraceSwitch sTrace;
  static tessel::core::DialogSwitch sCriticalDialog;
  static tessel::core::DialogSwitch sErrorDialog;
  const tessel::core::SiteLocation where{kLoggerHeader, __LINE__, kFunction};

  tessel::core::WriteLogRecord(level, kCategory, kMessage, {{"name", name}, {"msg", msg}}, where);
  if (sTrace.IsOn(kCategory, level))
    tessel::core::WriteTraceLineWith(kCategory, level, [&](std::ostream& text) {
      text << kMessage << ", name: " << name << ", msg: " << msg;
    });
  tessel::core::RaiseLoggedErrorDialog(
      level < plinth::logging::kLogLevelError ? sCriticalDialog : sErrorDialog, level, kMessage,
      where);
}

}  // namespace pion
