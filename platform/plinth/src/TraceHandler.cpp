// The master trace handler: a stack of installed handlers whose top gets every line.
#include <plinth/debug/TraceHandler.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "MasterTraceHandler.h"
#include <plinth/debug/Trace.h>
#include "Published.h"

namespace plinth::debug {
namespace {

struct MasterTag;
using MasterSlot = detail::Published<boost::shared_ptr<TraceHandler>, MasterTag>;

// The handlers in order of installation; the last is master. Guarded by the slot's lock
// (changed only inside MasterSlot::Update).
struct Master {
  MasterSlot slot;
  std::vector<boost::shared_ptr<TraceHandler>> stack;
};

Master& TheMaster() {
  static Master* master = new Master;  // lines may be traced during exit
  return *master;
}

}  // namespace

bool MasterTraceHandler::Deliver(const char* line) {
  MasterSlot::Reader handler(TheMaster().slot);
  if (handler.get() == nullptr) return false;
  try {
    handler.get()->HandleTrace(UTF8String(line));
  } catch (...) {
    // A handler that fails loses the line; tracing never throws into the traced code.
  }
  return true;
}

boost::shared_ptr<TraceHandler> GetMasterTraceHandler() { return TheMaster().slot.Load(); }

boost::shared_ptr<TraceHandler> InstallMasterTraceHandler(
    const boost::shared_ptr<TraceHandler>& handler) {
  Master& master = TheMaster();
  boost::shared_ptr<TraceHandler> previous;
  master.slot.Update([&](boost::shared_ptr<TraceHandler>& current) {
    previous = current;
    master.stack.push_back(handler);
    current = handler;
  });
  return previous;
}

void RemoveMasterTraceHandler() {
  Master& master = TheMaster();
  master.slot.Update([&](boost::shared_ptr<TraceHandler>& current) {
    if (master.stack.empty()) return;
    master.stack.pop_back();
    current = master.stack.empty() ? boost::shared_ptr<TraceHandler>() : master.stack.back();
  });
}

void RemoveMasterTraceHandler(const boost::shared_ptr<TraceHandler>& handler) {
  Master& master = TheMaster();
  master.slot.Update([&](boost::shared_ptr<TraceHandler>& current) {
    const auto found = std::find(master.stack.rbegin(), master.stack.rend(), handler);
    if (found == master.stack.rend()) return;
    master.stack.erase(std::next(found).base());
    current = master.stack.empty() ? boost::shared_ptr<TraceHandler>() : master.stack.back();
  });
}

TraceHandlerInstaller::TraceHandlerInstaller() {
  // The default output (standard error when no handler is master) needs no set-up; making the
  // settings here applies PLINTH_TRACE before the first line.
  static_cast<void>(TraceChangeCount());
}

TraceHandlerInstaller::~TraceHandlerInstaller() = default;

}  // namespace plinth::debug
