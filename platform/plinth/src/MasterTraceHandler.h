#pragma once
// The master trace handler slot, shared by Trace and the install/remove functions.
namespace plinth::debug {

struct MasterTraceHandler {
  // Gives `line` to the master handler on the calling thread; false when none is installed.
  static bool Deliver(const char* line);
};

}  // namespace plinth::debug
