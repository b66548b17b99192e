#pragma once
// The host's client name and version.
#include <plinth/Export.h>
#include <plinth/Strings.h>

namespace plinth::config {

// Set by the host before it uses the library.
PLINTH_EXPORT void SetClientName(const UTF16String& name);
PLINTH_EXPORT void SetClientVersion(const UTF16String& version);

PLINTH_EXPORT UTF16String GetClientName();
PLINTH_EXPORT UTF16String GetClientVersion();
PLINTH_EXPORT bool IsClientNameInitialized() noexcept;

}  // namespace plinth::config
