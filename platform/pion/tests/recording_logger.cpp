/*
 * Defines pion::logger::log for the tests: a message goes with its level and logger name into one
 * process-wide list under a mutex, which tests search, copy or clear.
 */
#include "recording_logger.hpp"

#include <mutex>

#include <pion/logger.hpp>

namespace pion_test {
namespace {
std::mutex sMutex;
std::vector<log_entry>& entries() {
  static std::vector<log_entry> sEntries;
  return sEntries;
}
}  // namespace

std::vector<log_entry> logged() {
  std::lock_guard<std::mutex> lock(sMutex);
  // Copied while the lock is held, so the caller's list stays unchanged when other threads log.
  return entries();
}

void clear_logged() {
  std::lock_guard<std::mutex> lock(sMutex);
  entries().clear();
}

bool was_logged(plinth::logging::LogLevel level, const std::string& text) {
  std::lock_guard<std::mutex> lock(sMutex);
  for (const auto& e : entries()) {
    if (e.level == level && e.message.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace pion_test

namespace pion {

void logger::log(plinth::logging::LogLevel level, const std::string& msg) {
  std::lock_guard<std::mutex> lock(pion_test::sMutex);
  pion_test::entries().push_back({level, name, msg});
}

}  // namespace pion
