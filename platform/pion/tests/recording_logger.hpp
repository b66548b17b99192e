#pragma once
#include <string>
#include <vector>

#include <plinth/logging/LogLevel.h>

// The tests' own definition of pion::logger keeps every call, so that tests can check what
// pion logged.
namespace pion_test {

struct log_entry {
  plinth::logging::LogLevel level;
  std::string name;
  std::string message;
};

std::vector<log_entry> logged();
void clear_logged();
// True when some logged message contains the text at that level.
bool was_logged(plinth::logging::LogLevel level, const std::string& text);

}  // namespace pion_test
