#pragma once
#include <string>

#include <plinth/logging/LogLevel.h>

// Marks what leaves a shared library that links pion in; everything else of pion stays hidden.
#define PION_API __attribute__((visibility("default")))

namespace pion {

// This header's own path: records and dialogs that pion's messages become name it as their file.
inline constexpr const char* kLoggerHeader = __FILE__;

// The sink of every message pion logs. pion only declares it: the library that embeds pion
// defines the members, so that pion's messages join that library's own logging.
struct PION_API logger {
  // Named "pion".
  logger();
  explicit logger(const std::string& name);
  // The number is ignored; the name is empty.
  explicit logger(int);
  logger(const logger& other);
  logger& operator=(const logger& other);
  ~logger();

  // Always true: a logger is always ready.
  explicit operator bool() const;

  // Nothing to release; kept so that callers can end logging explicitly.
  static void shutdown();

  void log(plinth::logging::LogLevel level, const std::string& msg);

  std::string name;
};

}  // namespace pion
