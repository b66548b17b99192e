// Assertion dialogs and the debugger.
#include <plinth/debug/Assert.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace plinth::debug {
namespace {

bool DefaultDialog(bool&, const char* condition, const char* message, const char* file, int line,
                   const char* function, bool isAssertion) {
  // The ": " appears only between a condition and a non-empty message: "x > 0" with "bad" prints
  // "assertion failed: x > 0: bad at ...".
  std::fprintf(stderr, "%s: %s%s%s at %s:%d (%s)\n", isAssertion ? "assertion failed" : "error",
               condition ? condition : "", condition && message && *message ? ": " : "",
               message ? message : "", file ? file : "?", line, function ? function : "?");
  return false;
}

struct DialogSlot {
  std::mutex mutex;
  // Null means the default dialog.
  std::shared_ptr<const AssertDialogHandler> handler;
};

DialogSlot& Slot() {
  static DialogSlot* slot = new DialogSlot;  // dialogs may come during exit
  return *slot;
}

}  // namespace

bool BreakAfterAssertDialog(bool& disabled, const char* condition, const char* message,
                            const char* file, int line, const char* function, bool isAssertion) {
  if (disabled) return false;
  std::shared_ptr<const AssertDialogHandler> handler;
  {
    DialogSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Copying the pointer keeps the handler alive if another thread replaces it, and lets it run
    // unlocked, so it may itself assert or install a handler.
    handler = slot.handler;
  }
  if (handler) return (*handler)(disabled, condition, message, file, line, function, isAssertion);
  return DefaultDialog(disabled, condition, message, file, line, function, isAssertion);
}

AssertDialogHandler SetAssertDialogHandler(AssertDialogHandler handler) {
  // Declared before the lock, so the old handler it receives in the swap is released only after
  // the mutex is unlocked.
  std::shared_ptr<const AssertDialogHandler> replacement;
  if (handler) replacement = std::make_shared<const AssertDialogHandler>(std::move(handler));
  DialogSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.handler.swap(replacement);
  // A null previous slot is reported as DefaultDialog, so the result is callable and can be passed
  // back in.
  return replacement ? *replacement : AssertDialogHandler(DefaultDialog);
}

bool IsDebuggerAttached() noexcept {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  bool attached = false;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      long pid = 0;
      // Skips the 10 characters of "TracerPid:"; "TracerPid:\t0" gives false, "TracerPid:\t4242"
      // true.
      attached = std::sscanf(line + 10, "%ld", &pid) == 1 && pid != 0;
      break;
    }
  }
  std::fclose(status);
  return attached;
}

// With no tracer and no SIGTRAP handler, the default action ends the process.
void BreakIntoDebugger() noexcept { std::raise(SIGTRAP); }

}  // namespace plinth::debug
