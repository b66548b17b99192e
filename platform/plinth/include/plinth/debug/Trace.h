#pragma once
// The core library's trace output and its settings.
#include <plinth/Export.h>
#include <plinth/Strings.h>

namespace plinth::debug {

// Hands one finished trace line (ended by "\r\n") to the master trace handler, on the calling
// thread; with no handler installed, lines go to standard error.
PLINTH_EXPORT void Trace(const char* line);
// Whether lines of `category` at `level` are wanted. `inherit` lets a category without a setting
// of its own follow the settings of its parent ("a::b" follows "a").
PLINTH_EXPORT bool TraceEnabled(const char* category, int level, bool inherit);
// Incremented by every change of the trace settings, so that sites cache TraceEnabled's answer
// and ask again only when this changes.
PLINTH_EXPORT int TraceChangeCount() noexcept;

// The host's side: levels <= maxLevel of `category` are on. PLINTH_TRACE (e.g.
// "tessel:7,tessel::Server:4") applies the same settings at start-up.
PLINTH_EXPORT void SetTraceEnabled(const char* category, int maxLevel);
PLINTH_EXPORT void ClearTraceSettings();

}  // namespace plinth::debug
