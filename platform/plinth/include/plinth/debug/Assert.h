#pragma once
// Assertion dialogs and the debugger.
#include <functional>

#include <plinth/Export.h>

namespace plinth::debug {

// Shows the assertion dialog through the installed handler and returns whether the caller should
// break into the debugger. `disabled` is the site's suppression flag, which the dialog may set;
// `isAssertion` is true at assertion sites and false for the dialogs of logged errors. The
// default handler writes one line to standard error and returns false.
PLINTH_EXPORT bool BreakAfterAssertDialog(bool& disabled, const char* condition,
                                          const char* message, const char* file, int line,
                                          const char* function, bool isAssertion);
// True when a tracer (debugger) is attached to the process.
PLINTH_EXPORT bool IsDebuggerAttached() noexcept;
// Stops in the attached debugger (SIGTRAP).
PLINTH_EXPORT void BreakIntoDebugger() noexcept;

// The host's side: replaces the dialog; returns the previous handler. An empty handler restores
// the default one.
using AssertDialogHandler =
    std::function<bool(bool& disabled, const char* condition, const char* message, const char* file,
                       int line, const char* function, bool isAssertion)>;
PLINTH_EXPORT AssertDialogHandler SetAssertDialogHandler(AssertDialogHandler handler);

}  // namespace plinth::debug
